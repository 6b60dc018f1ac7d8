// Settings pages that also drive rule files and models: pattern rules, the
// span model and the language model.

import { useEffect, useRef, useState } from "react";
import { listen, type Unlisten } from "../bridge/bridge";
import type { ReplyEnvelope } from "../bridge/commands.gen";
import { errorText } from "../bridge/errors";
import { openDialog, readTextFile, saveDialog, writeTextFile } from "../bridge/framework";
import { Button, useAlive, useConfirm } from "../components";
import { translate as t } from "../i18n/i18n";
import { Check, Field, FormBody, Lines, SettingsFrame, asBool, asList, asNum, asText, useFormPage, type Section } from "./common";
import {
  SECTIONS,
  exportRegexRules,
  fetchLanguageModel,
  importRegexCustomRules,
  languageModelInfo,
  languageModelReload,
  regexConfig,
  reloadRegexRules,
  setRegexRuleEnabled,
  spanModelInfo,
  spanModelReload,
} from "./api";
import { chipLabels, countField, defaultEntityLabels, maxCustomRulesBytes, toggleLabel, utf8Length } from "./fields";

// ---------------------------------------------------------------- pattern rules

export interface RuleRow {
  id: string;
  category: string;
  description: string;
  enabled: boolean;
  priority: number;
}

const yamlFilter = [{ name: "YAML", extensions: ["yaml", "yml"] }];

export function filterRules(rules: RuleRow[], search: string): RuleRow[] {
  const q = search.trim().toLowerCase();
  if (!q) return rules;
  return rules.filter((r) =>
    [r.id, r.category, r.description].some((f) =>
      String(f ?? "")
        .toLowerCase()
        .includes(q),
    ),
  );
}

export function RegexRulesPage({ onBack }: { onBack: () => void }) {
  const alive = useAlive();
  const [rules, setRules] = useState<RuleRow[]>([]);
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState("");
  const [error, setError] = useState("");

  useEffect(() => {
    regexConfig().then(
      (c) => alive.current && setRules(Array.isArray(c?.rules) ? c.rules : []),
      (e) => alive.current && setError(errorText(e)),
    );
  }, []);

  async function action(run: () => Promise<string | undefined>) {
    setBusy(true);
    setInfo("");
    setError("");
    try {
      const message = await run();
      if (message !== undefined && alive.current) setInfo(message);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  const toggle = (rule: RuleRow) =>
    action(async () => {
      const list = await setRegexRuleEnabled(rule.id, !rule.enabled);
      if (alive.current) setRules(Array.isArray(list) ? list : []);
      return t("regex.toggled", { id: rule.id, state: t(rule.enabled ? "regex.disabled" : "regex.enabled") });
    });

  const reload = () =>
    action(async () => {
      const list = await reloadRegexRules();
      if (alive.current) setRules(Array.isArray(list) ? list : []);
      return t("regex.reloaded");
    });

  const importCustom = () =>
    action(async () => {
      const picked = await openDialog({ multiple: false, filters: yamlFilter });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return undefined;
      const yaml = await readTextFile(path);
      if (utf8Length(yaml) > maxCustomRulesBytes)
        throw new Error(t("regex.importTooLarge", { maxKb: maxCustomRulesBytes / 1024 }));
      const count = await importRegexCustomRules(yaml);
      const config = await regexConfig();
      if (alive.current) setRules(Array.isArray(config?.rules) ? config.rules : []);
      return t("regex.imported", { count: Number(count) || 0 });
    });

  const exportRules = () =>
    action(async () => {
      const text = await exportRegexRules();
      const path = await saveDialog({ defaultPath: "ORVEK-regex-rules.yaml", filters: yamlFilter });
      if (!path) return undefined;
      await writeTextFile(path, typeof text === "string" ? text : String(text ?? ""));
      return t("regex.exported");
    });

  const shown = filterRules(rules, search);
  return (
    <SettingsFrame titleKey="regex.title" leadKey="regex.lead" onBack={onBack}>
      <div className="settings-toolbar">
        <input
          type="search"
          value={search}
          placeholder={t("regex.search")}
          aria-label={t("regex.search")}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Button size="sm" disabled={busy} onClick={() => void reload()}>
          {t("regex.reload")}
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void importCustom()}>
          {t("regex.importCustom")}
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void exportRules()}>
          {t("regex.export")}
        </Button>
      </div>
      <Lines info={info} error={error} />
      {shown.length ? (
        <ul className="settings-rules">
          {shown.map((r) => (
            <li key={r.id} className="settings-rule" data-rule-id={r.id}>
              <code>{r.id}</code>
              <span className="settings-rule__category">{r.category}</span>
              <span className="settings-rule__priority">P{r.priority}</span>
              <span className="settings-rule__description">{r.description || "—"}</span>
              <Check
                label={t(r.enabled ? "regex.enabled" : "regex.disabled")}
                checked={r.enabled}
                disabled={busy}
                onChange={() => void toggle(r)}
              />
            </li>
          ))}
        </ul>
      ) : (
        <p className="settings-empty">{t("regex.empty")}</p>
      )}
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- label chips

function LabelChips(props: { legend: string; selected: string[]; onChange: (labels: string[]) => void; clearAlways: boolean }) {
  const [custom, setCustom] = useState("");
  function add() {
    const label = custom.trim();
    const appended = label !== "" && !props.selected.includes(label);
    if (appended) props.onChange([...props.selected, label]);
    if (props.clearAlways || appended) setCustom("");
  }
  return (
    <fieldset className="settings-group settings-chips">
      <legend>{props.legend}</legend>
      {chipLabels(defaultEntityLabels, props.selected).map((label) => (
        <label key={label} className="settings-chip">
          <input
            type="checkbox"
            checked={props.selected.includes(label)}
            onChange={() => props.onChange(toggleLabel(props.selected, label))}
          />
          <span dir="auto">{label}</span>
        </label>
      ))}
      <div className="settings-chips__add">
        <input
          value={custom}
          dir="auto"
          placeholder={t("gliner.customPlaceholder")}
          aria-label={t("gliner.customPlaceholder")}
          onChange={(e) => setCustom(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <Button size="sm" onClick={add}>
          {t("common.add")}
        </Button>
      </div>
    </fieldset>
  );
}

// ---------------------------------------------------------------- span model

const modelStateKeys: Readonly<Record<string, string>> = {
  NOT_LOADED: "gliner.stateNotLoaded",
  LOADING: "gliner.stateLoading",
  READY: "gliner.stateReady",
  FAILED: "gliner.stateFailed",
};

/** A model's state word in the current language; a word the page does not know as it is. */
export const modelStateText = (state: string): string => (modelStateKeys[state] ? t(modelStateKeys[state]) : state);

export function GlinerPage({ onBack }: { onBack: () => void }) {
  const [state, setState] = useState("NOT_LOADED");
  const [device, setDevice] = useState("cpu");
  const page = useFormPage(SECTIONS.gliner, "gliner.saved", (s) => ({
    enabled: asBool(s.enabled),
    model: asText(s.model),
    batchSize: countField(asNum(s.batch_size, 1)),
    confidenceThreshold: asNum(s.confidence_threshold, 0),
    device: asText(s.device) || "auto",
    labels: asList(s.labels),
  }));
  const started = useRef(false);

  async function refresh(): Promise<string | undefined> {
    try {
      const reply = await spanModelInfo();
      if (!reply?.success || !reply.data || !page.alive.current) return undefined;
      const d = reply.data;
      const next = d.state !== undefined && d.state !== null ? String(d.state) : "NOT_LOADED";
      setState(next);
      setDevice(asText(d.resolved_device) || asText(d.device) || "cpu");
      const loadError = asText(d.load_error);
      page.setError(loadError.trim() ? errorText(loadError) : "");
      return next;
    } catch {
      return undefined;
    }
  }

  async function reloadModel(): Promise<void> {
    const reply = await spanModelReload();
    if (!reply?.success) throw new Error(reply?.error?.message || t("gliner.reloadFailed"));
  }

  // After the section has loaded: a status refresh, and one reload when the
  // model is switched on but not loaded.
  useEffect(() => {
    if (!page.section || started.current) return;
    started.current = true;
    const enabled = page.section.enabled === true;
    void (async () => {
      const first = await refresh();
      if (!enabled || (first ?? state) === "READY" || !["NOT_LOADED", "FAILED"].includes(first ?? state)) return;
      page.setBusy(true);
      try {
        const reply = await spanModelReload();
        if (!reply?.success && page.alive.current) {
          page.setError(reply?.error?.message ? errorText(reply.error.message) : t("gliner.reloadFailed"));
        }
        const after = await refresh();
        if (after === "READY" && page.alive.current) page.setInfo(t("gliner.reloaded"));
      } catch (e) {
        if (page.alive.current) page.setError(errorText(e));
      } finally {
        if (page.alive.current) page.setBusy(false);
      }
    })();
  }, [page.section]);

  async function reloadButton() {
    page.setBusy(true);
    page.setInfo("");
    page.setError("");
    try {
      await reloadModel();
      if (page.alive.current) page.setInfo(t("gliner.reloaded"));
      await refresh();
    } catch (e) {
      if (page.alive.current) page.setError(errorText(e));
    } finally {
      if (page.alive.current) page.setBusy(false);
    }
  }

  const s = page.section ?? {};
  const threshold = asNum(s.confidence_threshold, 0);
  return (
    <SettingsFrame titleKey="gliner.title" leadKey="gliner.lead" onBack={onBack}>
      {page.section ? (
        <section className="settings-card settings-status">
          <h2>{t("common.status")}</h2>
          <dl className="settings-values">
            <dt>{t("gliner.state")}</dt>
            <dd data-value="state">{modelStateText(state)}</dd>
            <dt>{t("gliner.model")}</dt>
            <dd>{asText(s.model)}</dd>
            <dt>{t("gliner.device")}</dt>
            <dd>{device.toUpperCase()}</dd>
          </dl>
          <Button size="sm" disabled={page.busy} onClick={() => void reloadButton()}>
            {t("gliner.reload")}
          </Button>
        </section>
      ) : null}
      <FormBody page={page} onSave={() => void page.save(async () => void (await refresh()))}>
        <Check label={t("gliner.enabled")} checked={asBool(s.enabled)} onChange={(v) => page.edit("enabled", v)} />
        <Field label={t("gliner.model")}>
          <input value={asText(s.model)} onChange={(e) => page.edit("model", e.target.value)} />
        </Field>
        <Field label={`${t("gliner.threshold")} (${threshold.toFixed(2)})`}>
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            value={threshold}
            onChange={(e) => page.edit("confidence_threshold", Number(e.target.value))}
          />
        </Field>
        <Field label={t("gliner.batch")}>
          <input
            type="number"
            min={1}
            value={asNum(s.batch_size, 1)}
            onChange={(e) => page.edit("batch_size", countField(e.target.value))}
          />
        </Field>
        <Field label={t("gliner.device")}>
          <select value={asText(s.device) || "auto"} onChange={(e) => page.edit("device", e.target.value)}>
            {["auto", "cpu", "cuda", "mps"].map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        </Field>
        <LabelChips
          legend={t("gliner.labels")}
          selected={asList(s.labels)}
          onChange={(l) => page.edit("labels", l)}
          clearAlways
        />
      </FormBody>
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- language model

const slmModes = [
  ["completion", "slm.modeCompletion", "slm.modeHelpCompletion"],
  ["review", "slm.modeReview", "slm.modeHelpReview"],
  ["both", "slm.modeBoth", "slm.modeHelpBoth"],
] as const;

type SlmStatus = { state: string; device: string; model: string; runtime: string; available: boolean };

/** Why a download did not give a usable model file, or undefined when it did. */
export function slmDownloadFailure(reply: ReplyEnvelope<Section> | undefined): string | undefined {
  if (!reply?.success) return reply?.error?.message || t("slm.downloadFailed");
  const models = Array.isArray(reply.data?.models) ? (reply.data!.models as Array<Record<string, unknown>>) : [];
  const entry = models.find((m) => m?.name === "slm");
  if (entry && entry.state === "AVAILABLE") return undefined;
  const detail = asText(entry?.detail).trim();
  if (detail.toLowerCase().includes("sha256")) return t("slm.integrityFailed");
  return detail || t("slm.downloadFailed");
}

export function SlmPage({ onBack }: { onBack: () => void }) {
  const confirm = useConfirm();
  const alive = useAlive();
  const page = useFormPage(SECTIONS.slm, "slm.saved", () => ({}));
  const [status, setStatus] = useState<SlmStatus>({
    state: "NOT_LOADED",
    device: "cpu",
    model: "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
    runtime: "llama-cpp",
    available: false,
  });
  const [percent, setPercent] = useState<number | undefined>(undefined);
  const [startedAt, setStartedAt] = useState<number | undefined>(undefined);
  const [now, setNow] = useState(Date.now());

  useEffect(() => {
    if (startedAt === undefined) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [startedAt]);

  async function refresh() {
    try {
      const reply = await languageModelInfo();
      if (!reply?.success || !reply.data || !alive.current) return;
      const d = reply.data;
      setStatus({
        state: d.state !== undefined && d.state !== null ? String(d.state) : "NOT_LOADED",
        device: asText(d.resolved_device) || asText(d.device) || "cpu",
        model: asText(d.display_model) || "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
        runtime: asText(d.runtime) || "llama-cpp",
        available: d.unavailable !== true,
      });
    } catch {
      /* a failed refresh changes nothing */
    }
  }

  const loaded = !!page.section;
  useEffect(() => {
    if (loaded) void refresh();
  }, [loaded]);

  const s = page.section ?? {};
  const args = (form: Section, enabled = asBool(form.enabled)) => ({
    enabled,
    mode: asText(form.mode) || "completion",
    model: asText(form.model),
    temperature: asNum(form.temperature, 0),
    maxTokens: countField(asNum(form.max_tokens, 1)),
    batchSize: countField(asNum(form.batch_size, 1)),
    device: "cpu",
    skipDenseChunks: asBool(form.skip_dense_chunks),
    targetEntities: asList(form.target_entities),
  });

  async function save() {
    const form = page.section;
    if (!form) return;
    const enabling = form.enabled === true;
    if (
      enabling &&
      !status.available &&
      !(await confirm({
        title: t("slm.enabled"),
        message: t("slm.downloadConfirm"),
        confirmLabel: t("common.confirm"),
        cancelLabel: t("common.cancel"),
      }))
    )
      return;
    page.setBusy(true);
    page.setInfo("");
    page.setError("");
    setPercent(undefined);
    setStartedAt(undefined);
    let unlisten: Unlisten | undefined;
    try {
      if (enabling) {
        page.setInfo(t("slm.downloading"));
        setStartedAt(Date.now());
        setNow(Date.now());
        unlisten = await listen<Section>("models_download_progress", (e) => {
          const p = e.payload ?? {};
          if (!alive.current) return;
          if (typeof p.percent === "number" && Number.isFinite(p.percent)) setPercent(p.percent);
          if (typeof p.message === "string" && p.message) page.setInfo(p.message);
          else if (p.stage === "downloading" || p.stage === "starting") page.setInfo(t("slm.downloading"));
        }).catch(() => undefined);
        const reply = await fetchLanguageModel();
        const failure = slmDownloadFailure(reply);
        if (failure) throw new Error(failure);
      }
      const stored = await SECTIONS.slm.save(args(form));
      if (alive.current) {
        page.setSection({ ...(stored ?? {}), device: "cpu" });
        page.setInfo(t("slm.saved"));
      }
      if (enabling) {
        let reload: ReplyEnvelope<Section> | undefined;
        try {
          reload = await languageModelReload();
        } catch {
          reload = undefined;
        }
        if (!reload?.success) {
          // The model came but does not load: switch the language model off again.
          const reverted = await SECTIONS.slm.save(args(form, false));
          if (alive.current) page.setSection({ ...(reverted ?? {}), device: "cpu" });
          throw new Error(reload?.error?.message || t("slm.loadFailed"));
        }
      }
      await refresh();
    } catch (e) {
      if (alive.current) page.setError(errorText(e));
    } finally {
      unlisten?.();
      if (alive.current) {
        setStartedAt(undefined);
        page.setBusy(false);
      }
    }
  }

  async function reloadButton() {
    page.setBusy(true);
    page.setInfo("");
    page.setError("");
    try {
      const reply = await languageModelReload();
      if (!reply?.success) throw new Error(reply?.error?.message || t("gliner.reloadFailed"));
      if (alive.current) page.setInfo(t("slm.reloaded"));
      await refresh();
    } catch (e) {
      if (alive.current) page.setError(errorText(e));
    } finally {
      if (alive.current) page.setBusy(false);
    }
  }

  const mode = asText(s.mode) || "completion";
  const help = slmModes.find(([m]) => m === mode)?.[2] ?? "slm.modeHelpCompletion";
  const elapsed = startedAt === undefined ? 0 : Math.max(0, Math.floor((now - startedAt) / 1000));
  const temperature = asNum(s.temperature, 0);
  return (
    <SettingsFrame titleKey="slm.title" leadKey="slm.lead" onBack={onBack}>
      <p className="settings-note">{t("slm.downloadHint")}</p>
      {page.section ? (
        <section className="settings-card settings-status">
          <h2>{t("common.status")}</h2>
          <dl className="settings-values">
            <dt>{t("gliner.state")}</dt>
            <dd data-value="state">{modelStateText(status.state)}</dd>
            <dt>{t("slm.model")}</dt>
            <dd>{status.model}</dd>
            <dt>{t("slm.device")}</dt>
            <dd>
              {status.device.toLowerCase() === "cpu" && status.runtime === "llama-cpp"
                ? t("slm.deviceCpuOnly")
                : `${status.device.toUpperCase()} (${status.runtime})`}
            </dd>
          </dl>
          <Button size="sm" disabled={page.busy || !status.available || s.enabled !== true} onClick={() => void reloadButton()}>
            {t("slm.reload")}
          </Button>
        </section>
      ) : null}
      {startedAt !== undefined ? (
        <div className="settings-download">
          {percent === undefined ? <progress /> : <progress max={100} value={Math.min(100, Math.max(0, percent))} />}
          <span>
            {percent === undefined
              ? t("slm.downloadElapsed", { elapsed })
              : t("slm.downloadPercent", { percent: Math.round(percent), elapsed })}
          </span>
        </div>
      ) : null}
      <FormBody page={page} onSave={() => void save()}>
        <Check
          label={t("slm.enabled")}
          checked={asBool(s.enabled)}
          disabled={page.busy}
          onChange={(v) => page.edit("enabled", v)}
        />
        <Field label={t("slm.mode")} hint={t(help)}>
          <select value={mode} onChange={(e) => page.edit("mode", e.target.value)}>
            {slmModes.map(([m, label]) => (
              <option key={m} value={m}>
                {t(label)}
              </option>
            ))}
          </select>
        </Field>
        <Check
          label={t("slm.skipDense")}
          checked={asBool(s.skip_dense_chunks)}
          onChange={(v) => page.edit("skip_dense_chunks", v)}
        />
        <p className="settings-field__hint">{t("slm.skipDenseHelp")}</p>
        <Field label={t("slm.model")} hint={t("slm.modelInternalHint")}>
          <input value={asText(s.model)} onChange={(e) => page.edit("model", e.target.value)} />
        </Field>
        <Field label={`${t("slm.temperature")} (${temperature.toFixed(2)})`}>
          <input
            type="range"
            min={0}
            max={2}
            step={0.05}
            value={temperature}
            onChange={(e) => page.edit("temperature", Number(e.target.value))}
          />
        </Field>
        <Field label={t("slm.maxTokens")}>
          <input
            type="number"
            min={1}
            value={asNum(s.max_tokens, 1)}
            onChange={(e) => page.edit("max_tokens", countField(e.target.value))}
          />
        </Field>
        <Field label={t("gliner.batch")}>
          <input
            type="number"
            min={1}
            value={asNum(s.batch_size, 1)}
            onChange={(e) => page.edit("batch_size", countField(e.target.value))}
          />
        </Field>
        <Field label={t("slm.device")} hint={t("slm.deviceHelp")}>
          <span className="settings-readonly">{t("slm.deviceCpuOnly")}</span>
        </Field>
        <LabelChips
          legend={t("slm.targets")}
          selected={asList(s.target_entities)}
          onChange={(l) => page.edit("target_entities", l)}
          clearAlways={false}
        />
      </FormBody>
    </SettingsFrame>
  );
}
