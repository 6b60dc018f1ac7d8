// The review panel: progress, the search and filter of the entity list, adding
// and merging entities, the list itself and the selected entity's card.

import type { Dispatch, MouseEvent } from "react";
import { Button } from "../components";
import { currentLocale, translate as t } from "../i18n/i18n";
import { labelDisplayName } from "../labels/labels";
import { EntityDetail } from "./EntityDetail";
import { statusFilters, type reviewCounts } from "./model";
import { EntityList } from "./EntityList";
import { ToolButton } from "./ReviewParts";
import type { ReviewAction, ReviewState } from "./state";
import type { Entity } from "../jobs/types";

/** A text field's change handler that writes the named field of the review state. */
export type FieldChange = (name: Extract<ReviewAction, { type: "field" }>["field"]) => (e: { target: { value: string } }) => void;

export interface ReviewPanelProps {
  state: ReviewState;
  dispatch: Dispatch<ReviewAction>;
  filtered: Entity[];
  counts: ReturnType<typeof reviewCounts>;
  /** The labels the filter offers beside the statuses. */
  labels: string[];
  selected: Entity | undefined;
  onEntityClick: (id: string, event: MouseEvent) => void;
}

export function ReviewPanel({ state, dispatch, filtered, counts, labels, selected, onEntityClick }: ReviewPanelProps) {
  const { entities, selectedId, checked, filter, search } = state;
  const field: FieldChange = (name) => (e) => dispatch({ type: "field", field: name, value: e.target.value });
  const reviewed = counts.accepted + counts.rejected;
  return (
    <aside className="review-panel" aria-label={t("review.entities")}>
      <h2>{t("review.entities")}</h2>
      {entities.length ? (
        <div className="review-progress">
          <progress max={100} value={Math.round((reviewed / counts.total) * 100)} />
          <span>
            {counts.pending === 0
              ? t("review.progressComplete")
              : t("review.progressLabel", { reviewed, total: counts.total, remaining: counts.pending })}
          </span>
        </div>
      ) : null}
      <div className="review-panel__tools">
        <input
          type="search"
          value={search}
          placeholder={t("review.searchEntities")}
          aria-label={t("review.searchEntities")}
          onChange={field("search")}
        />
        <select value={filter} aria-label={t("review.filterAll")} onChange={field("filter")}>
          {statusFilters.map((f) => (
            <option key={f} value={f}>
              {t(`review.filter${f[0]}${f.slice(1).toLowerCase()}`)}
            </option>
          ))}
          {labels.map((l) => (
            <option key={`label:${l}`} value={l}>
              {labelDisplayName(l, currentLocale())}
            </option>
          ))}
        </select>
        <Button size="sm" onClick={() => dispatch({ type: "toggle", what: "addOpen" })}>
          {t(state.addOpen ? "common.cancel" : "review.add")}
        </Button>
        <ToolButton
          label={checked.length >= 2 ? `${t("review.merge")} (${checked.length})` : t("review.merge")}
          reason={checked.length < 2 && t("review.disabledMerge")}
          onClick={() => dispatch({ type: "merge" })}
        />
        <ToolButton
          label={t("review.clearCheck")}
          reason={checked.length === 0 && t("review.disabledClearCheck")}
          onClick={() => dispatch({ type: "clearChecked" })}
        />
        <span className="review-panel__hint" dir="ltr">
          ⌘/Ctrl
        </span>
      </div>
      {state.addOpen ? (
        <form
          className="review-add"
          onSubmit={(e) => {
            e.preventDefault();
            dispatch({ type: "add" });
          }}
        >
          <label>
            {t("review.addText")}
            <input value={state.addText} dir="auto" onChange={field("addText")} />
          </label>
          <label>
            {t("review.addLabel")}
            <input value={state.addLabel} dir="auto" onChange={field("addLabel")} />
          </label>
          <Button size="sm" variant="primary" onClick={() => dispatch({ type: "add" })}>
            {t("review.addConfirm")}
          </Button>
        </form>
      ) : null}
      {filtered.length ? (
        <EntityList entities={filtered} selectedId={selectedId} checkedIds={checked} onRowClick={onEntityClick} />
      ) : (
        <p className="review-list__empty">{t("review.noMatches")}</p>
      )}
      {selected ? <EntityDetail state={state} dispatch={dispatch} selected={selected} filtered={filtered} field={field} /> : null}
    </aside>
  );
}
