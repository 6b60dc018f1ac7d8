// What every settings page shares: reading its section once, the page frame,
// and the form pattern (loading, save button, information and error lines).

import { useEffect, useState, type ReactNode } from "react";
import type { Exactly, SectionCalls } from "./api";
import { errorText } from "../bridge/errors";
import { Button, PageHeader, useAlive } from "../components";
import { translate as t } from "../i18n/i18n";
import "./settings.css";

/** Reads the section once when the page opens. */
export function useSection<Sec>(load: () => Promise<Sec>) {
  const alive = useAlive();
  const [section, setSection] = useState<Sec | undefined>(undefined);
  const [loadError, setLoadError] = useState("");
  useEffect(() => {
    load().then(
      (s) => alive.current && setSection(s),
      (e) => alive.current && setLoadError(errorText(e)),
    );
  }, [load, alive]);
  return { section, setSection, loadError, alive };
}

/** The section with one of its own keys set: a key the section does not have fails to compile. */
export function editedSection<Sec, K extends keyof Sec>(section: Sec, key: K, value: Sec[K]): Sec {
  return { ...section, [key]: value };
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
export function useFormPage<Sec, Args, R extends Args>(
  calls: SectionCalls<Sec, Args>,
  savedKey: string,
  toArgs: (form: Sec) => Exactly<Args, R>,
) {
  const { section, setSection, loadError, alive } = useSection(calls.load);
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState("");
  const [error, setError] = useState("");
  async function save(after?: (stored: Sec) => void | Promise<void>) {
    if (!section) return;
    setBusy(true);
    setInfo("");
    setError("");
    try {
      const stored = await calls.save(toArgs(section));
      if (!alive.current) return;
      setSection(stored);
      setInfo(t(savedKey));
      await after?.(stored);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }
  /** Sets one key of the page's copy. */
  const edit = <K extends keyof Sec>(key: K, value: Sec[K]) => setSection((s) => (s ? editedSection(s, key, value) : s));
  return { section, setSection, loadError, busy, setBusy, info, setInfo, error, setError, save, edit, alive };
}

/** What a settings form shows of its page's state: loaded once `section` is. */
export type FormState<Sec> = { section: Sec | undefined; loadError: string; busy: boolean; info: string; error: string };

/** The form, once the section is loaded: `children` draws the fields of the section as loaded or edited. */
export function FormBody<Sec>(props: { page: FormState<Sec>; onSave: () => void; children: (section: Sec) => ReactNode }) {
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
      {props.children(page.section)}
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

/** A value of an answer that has no record of its own (the engines' status answers), as text. */
export const asText = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
