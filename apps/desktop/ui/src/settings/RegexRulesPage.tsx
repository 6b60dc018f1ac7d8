// The pattern rules page: the rule list with a search, a switch per rule, and
// reloading, importing and exporting the rule files.

import { useEffect, useState } from "react";
import type { RuleSummary } from "../bridge/commands.gen";
import { errorText } from "../bridge/errors";
import { openDialog, readTextFile, saveDialog, writeTextFile } from "../bridge/framework";
import { Button, useAlive } from "../components";
import { translate as t } from "../i18n/i18n";
import { Check, Lines, SettingsFrame } from "./common";
import { exportRegexRules, importRegexCustomRules, regexConfig, reloadRegexRules, setRegexRuleEnabled } from "./api";
import { maxCustomRulesBytes, utf8Length } from "./fields";

const yamlFilter = [{ name: "YAML", extensions: ["yaml", "yml"] }];

export function filterRules(rules: RuleSummary[], search: string): RuleSummary[] {
  const q = search.trim().toLowerCase();
  if (!q) return rules;
  return rules.filter((r) => [r.id, r.category, r.description].some((f) => f.toLowerCase().includes(q)));
}

/** The rule list and the page's actions on it, each with its answer line. */
function useRegexRules() {
  const alive = useAlive();
  const [rules, setRules] = useState<RuleSummary[]>([]);
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState("");
  const [error, setError] = useState("");

  useEffect(() => {
    regexConfig().then(
      (c) => alive.current && setRules(c.rules),
      (e) => alive.current && setError(errorText(e)),
    );
  }, [alive]);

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

  const toggle = (rule: RuleSummary) =>
    action(async () => {
      const list = await setRegexRuleEnabled(rule.id, !rule.enabled);
      if (alive.current) setRules(list);
      return t("regex.toggled", { id: rule.id, state: t(rule.enabled ? "regex.disabled" : "regex.enabled") });
    });

  const reload = () =>
    action(async () => {
      const list = await reloadRegexRules();
      if (alive.current) setRules(list);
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
      if (alive.current) setRules(config.rules);
      return t("regex.imported", { count });
    });

  const exportRules = () =>
    action(async () => {
      const text = await exportRegexRules();
      const path = await saveDialog({ defaultPath: "ORVEK-regex-rules.yaml", filters: yamlFilter });
      if (!path) return undefined;
      await writeTextFile(path, text);
      return t("regex.exported");
    });
  return { rules, busy, info, error, toggle, reload, importCustom, exportRules };
}

export function RegexRulesPage({ onBack }: { onBack: () => void }) {
  const { rules, busy, info, error, toggle, reload, importCustom, exportRules } = useRegexRules();
  const [search, setSearch] = useState("");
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
