// The entity labels a model looks for: the default chips, the chosen ones
// beyond them, and a field to add one more.

import { useState } from "react";
import { Button } from "../components";
import { translate as t } from "../i18n/i18n";
import { chipLabels, defaultEntityLabels, toggleLabel } from "./fields";

export function LabelChips(props: {
  legend: string;
  selected: string[];
  onChange: (labels: string[]) => void;
  clearAlways: boolean;
}) {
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
