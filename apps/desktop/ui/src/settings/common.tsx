// What every settings page shares: reading its section once, the page frame,
// and the form pattern (loading, save button, information and error lines).

import { useEffect, useState, type ReactNode } from "react";
import type { Exactly, Section, SectionCalls } from "./api";
import { errorText } from "../bridge/errors";
import { Button, PageHeader, useAlive } from "../components";
import { translate as t } from "../i18n/i18n";
import "./settings.css";

export type { Section };

/** Reads the section once when the page opens. */
export function useSection(load: () => Promise<Section>) {
  const alive = useAlive();
  const [section, setSection] = useState<Section | undefined>(undefined);
  const [loadError, setLoadError] = useState("");
  useEffect(() => {
    load().then(
      (s) => alive.current && setSection(s ?? {}),
      (e) => alive.current && setLoadError(errorText(e)),
    );
  }, [load]);
  return { section, setSection, loadError, alive };
}

export function SettingsFrame(props: { titleKey: string; leadKey?: string; onBack: () => void; children?: ReactNode }) {
  return (
    <div className="settings-page">
      <PageHeader
        breadcrumb={t("settings.breadcrumb")}
        title={t(props.titleKey)}
        subtitle={props.leadKey ? t(props.leadKey) : undefined}
        onBack={props.onBack}
      />
      {props.children}
    </div>
  );
}

export function Lines({ info, error }: { info: string; error: string }) {
  return (
    <>
      {info ? (
        <p className="settings-info" role="status">
          {info}
        </p>
      ) : null}
      {error ? (
        <p className="settings-error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}

/**
 * The form pattern: "Loading…" until the getter answers, its failure instead
 * of the form, then the fields and a save button that sends the whole copy.
 */
export function useFormPage<Args, R extends Args>(
  calls: SectionCalls<Args>,
  savedKey: string,
  toArgs: (form: Section) => Exactly<Args, R>,
) {
  const { section, setSection, loadError, alive } = useSection(calls.load);
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState("");
  const [error, setError] = useState("");
  async function save(after?: (stored: Section) => void | Promise<void>) {
    if (!section) return;
    setBusy(true);
    setInfo("");
    setError("");
    try {
      const stored = await calls.save(toArgs(section));
      if (!alive.current) return;
      setSection(stored ?? {});
      setInfo(t(savedKey));
      await after?.(stored ?? {});
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }
  const edit = (key: string, value: unknown) => setSection((s) => (s ? { ...s, [key]: value } : s));
  return { section, setSection, loadError, busy, setBusy, info, setInfo, error, setError, save, edit, alive };
}

// What a settings form shows of its page's state: loaded once `section` is.
export type FormState = { section: unknown; loadError: string; busy: boolean; info: string; error: string };

export function FormBody(props: { page: FormState; onSave: () => void; children: ReactNode }) {
  const { page } = props;
  if (!page.section) {
    return page.loadError ? (
      <p className="settings-error" role="alert">
        {page.loadError}
      </p>
    ) : (
      <p className="settings-loading">{t("common.loading")}</p>
    );
  }
  return (
    <form
      className="settings-form"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      {props.children}
      {/* The save button and the answer lines stay in view however long the form is. */}
      <div className="settings-footer">
        <div className="settings-actions">
          <Button variant="primary" disabled={page.busy} onClick={props.onSave}>
            {page.busy ? t("common.saving") : t("common.save")}
          </Button>
        </div>
        <Lines info={page.info} error={page.error} />
      </div>
    </form>
  );
}

export function Check(props: { label: string; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <label className="settings-check">
      <input
        type="checkbox"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      {props.label}
    </label>
  );
}

export function Field(props: { label: string; children: ReactNode; hint?: string }) {
  return (
    <label className="settings-field">
      <span className="settings-field__label">{props.label}</span>
      {props.children}
      {props.hint ? <span className="settings-field__hint">{props.hint}</span> : null}
    </label>
  );
}

/** A number field (or a slider): the input's text as typed goes to `onChange`, for the page to read. */
export function NumberField(props: {
  label: string;
  value: number;
  onChange: (text: string) => void;
  type?: "number" | "range";
  min?: number;
  max?: number;
  step?: number;
}) {
  return (
    <Field label={props.label}>
      <input
        type={props.type ?? "number"}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </Field>
  );
}

export const asBool = (v: unknown) => v === true;
export const asText = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
export const asNum = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const asList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
