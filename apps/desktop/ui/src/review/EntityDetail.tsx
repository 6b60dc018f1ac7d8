// The selected entity's card: its decision bar, its label, what found it,
// and splitting it in two with the entity's history.

import type { Dispatch } from "react";
import { Button } from "../components";
import { translate as t } from "../i18n/i18n";
import { HistoryList, SplitPreview, methodsOf, statusText } from "./ReviewParts";
import type { ReviewAction, ReviewState } from "./state";
import type { Entity } from "../jobs/types";
import type { FieldChange } from "./ReviewPanel";

export interface EntityDetailProps {
  state: ReviewState;
  dispatch: Dispatch<ReviewAction>;
  selected: Entity;
  /** The list as filtered: the steps go to the entity before and after the selected one in it. */
  filtered: Entity[];
  field: FieldChange;
}

export function EntityDetail({ state, dispatch, selected, filtered, field }: EntityDetailProps) {
  const selectedInFiltered = filtered.findIndex((e) => e.id === state.selectedId);
  return (
    <div className="review-detail">
      <div className="review-detail__head">
        <p className="review-detail__text" dir="auto">
          {selected.text}
        </p>
        <span className={`review-badge review-badge--${selected.status ?? "pending"}`}>{statusText(selected.status)}</span>
      </div>
      <div className="review-decision" role="group" aria-label={t("review.decisionBar")}>
        <Button size="sm" disabled={selectedInFiltered <= 0} onClick={() => dispatch({ type: "step", delta: -1 })}>
          {t("review.prevEntity")}
        </Button>
        <Button size="sm" variant="primary" onClick={() => dispatch({ type: "decide", status: "accepted" })}>
          {t("review.accept")}
        </Button>
        <Button size="sm" variant="danger" onClick={() => dispatch({ type: "decide", status: "rejected" })}>
          {t("review.reject")}
        </Button>
        <Button
          size="sm"
          disabled={selectedInFiltered < 0 || selectedInFiltered >= filtered.length - 1}
          onClick={() => dispatch({ type: "step", delta: 1 })}
        >
          {t("review.nextEntity")}
        </Button>
      </div>
      {/* What follows the decision bar scrolls on its own when the panel is short. */}
      <div className="review-detail__more">
        <div className="review-detail__label">
          <label>
            {t("review.label")}
            <input value={state.labelField} dir="auto" onChange={field("labelField")} />
          </label>
          <Button size="sm" onClick={() => dispatch({ type: "saveLabel" })}>
            {t("review.saveLabel")}
          </Button>
        </div>
        <dl className="review-detail__facts">
          <dt>{t("review.confidence")}</dt>
          <dd>{((typeof selected.confidence === "number" ? selected.confidence : 0) * 100).toFixed(1)}%</dd>
          <dt>{t("review.detectionMethod")}</dt>
          <dd>{methodsOf(selected)}</dd>
          <dt>{t("review.page")}</dt>
          <dd>{selected.page ?? "—"}</dd>
        </dl>
        <details>
          <summary>{t("common.details")}</summary>
          <dl>
            <dt>{t("review.sources")}</dt>
            <dd>{(selected.sources ?? []).length ? (selected.sources ?? []).join(", ") : "—"}</dd>
            {selected.rule ? (
              <>
                <dt>{t("review.rule")}</dt>
                <dd>{selected.rule}</dd>
              </>
            ) : null}
            <dt>{t("review.pageChunk")}</dt>
            <dd>{`${selected.page ?? "—"} / ${selected.chunk ?? "—"}`}</dd>
          </dl>
        </details>
        <details>
          <summary>{t("review.moreDetail")}</summary>
          {(selected.text ?? "").length >= 2 ? (
            <div className="review-split">
              <label>
                {t("review.splitAt")}
                <input
                  type="number"
                  min={1}
                  max={Math.max(1, selected.text.length - 1)}
                  value={state.splitOffset}
                  onChange={(e) =>
                    dispatch({ type: "splitOffset", value: e.target.value === "" ? Number.NaN : Number(e.target.value) })
                  }
                />
              </label>
              <SplitPreview text={selected.text} offset={state.splitOffset} />
              <Button size="sm" onClick={() => dispatch({ type: "split" })}>
                {t("review.split")}
              </Button>
            </div>
          ) : null}
          <HistoryList entity={selected} />
        </details>
      </div>
    </div>
  );
}
