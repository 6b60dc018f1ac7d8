// The review view: one document's entities over its page text, with decisions,
// edits, undo and redo, find in document and the keyboard map.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type MouseEvent } from "react";
import { Button, Spinner } from "../components";
import { translate as t } from "../i18n/i18n";
import { localText } from "../i18n/known";
import { canRedo, canUndo } from "./history";
import { filterEntities, labelFilterValues, reviewCounts } from "./model";
import { ShortcutsDialog, ToolButton } from "./ReviewParts";
import { ReviewPanel } from "./ReviewPanel";
import { ReviewViewer } from "./ReviewViewer";
import { initialReviewState, reviewReducer, type ReviewAction } from "./state";
import { useFind } from "./useFind";
import { useReviewKeys } from "./useReviewKeys";
import type { Entity } from "../jobs/types";
import type { ReviewPage } from "./types";
import "./review.css";

export interface ReviewViewProps {
  session: { document?: { pages?: ReviewPage[] } | undefined; filename: string; entities: Entity[] };
  onContinueExport: () => void;
  onEntitiesChange: (entities: Entity[]) => void;
}

const noPages: ReviewPage[] = [];

/** From this many entities on, a step over the whole list shows the busy line first and runs after it is drawn. */
export const LONG_LIST = 2000;

export function ReviewView({ session, onContinueExport, onEntitiesChange }: ReviewViewProps) {
  const pages: ReviewPage[] = session.document?.pages ?? noPages;
  const [state, dispatch] = useReducer(reviewReducer, undefined, () => initialReviewState(session.entities, pages));
  const { entities, selectedId } = state;
  const showPage = useCallback((index: number) => dispatch({ type: "page", index }), []);
  const find = useFind(state.pages, showPage);

  const selected = entities.find((e) => e.id === selectedId);
  const { filter: filterValue, search: searchValue } = state;
  const filtered = useMemo(() => filterEntities(entities, filterValue, searchValue), [entities, filterValue, searchValue]);
  const counts = useMemo(() => reviewCounts(entities), [entities]);
  const labels = useMemo(() => labelFilterValues(entities), [entities]);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  /**
   * A step over the whole list (bulk decisions, undo, redo): on a long list the
   * busy line is drawn first and the step runs right after that frame.
   */
  const heavy = (action: ReviewAction) => {
    if (entities.length < LONG_LIST) return dispatch(action);
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    let ran = false;
    const run = () => {
      if (ran) return;
      ran = true;
      dispatch(action);
      busyRef.current = false;
      setBusy(false);
    };
    // After the frame that draws the busy line, or soon in any case (a window
    // that draws no frames must not hold the step back).
    requestAnimationFrame(() => setTimeout(run, 0));
    setTimeout(run, 100);
  };

  useEffect(() => {
    if (pages !== state.pages) dispatch({ type: "pages", pages });
  }, [pages, state.pages]);

  // Every committed change, undo and redo hands the whole list to the shell.
  const publish = useRef(onEntitiesChange);
  publish.current = onEntitiesChange;
  useEffect(() => {
    if (state.revision > 0) publish.current(state.entities);
  }, [state.revision, state.entities]);

  const clickEntity = (id: string, event: MouseEvent) => dispatch({ type: "click", id, toggle: event.ctrlKey || event.metaKey });
  // What the viewer and the panel both draw from.
  const shared = { state, dispatch, selected, onEntityClick: clickEntity };

  useReviewKeys({ dispatch, heavy, find, shortcutsOpen: state.shortcutsOpen });

  const success = state.success ? t(state.success.key, state.success.params) : "";
  const error = state.error ? localText(state.error) : "";

  return (
    <div className="review-view">
      <div className="review-toolbar" role="toolbar">
        <div className="review-toolbar__group" role="group" aria-label={t("review.toolbarHistory")}>
          <ToolButton
            label={t("review.undo")}
            reason={!canUndo(state.history) && t("review.disabledUndo")}
            onClick={() => heavy({ type: "undo" })}
          />
          <ToolButton
            label={t("review.redo")}
            reason={!canRedo(state.history) && t("review.disabledRedo")}
            onClick={() => heavy({ type: "redo" })}
          />
        </div>
        <div className="review-toolbar__group" role="group" aria-label={t("review.toolbarBulk")}>
          <ToolButton
            label={t("review.acceptAllPending")}
            reason={counts.pending === 0 && t("review.disabledNoPending")}
            onClick={() => heavy({ type: "decideAll", status: "accepted" })}
          />
          <ToolButton
            label={t("review.rejectAllPending")}
            reason={counts.pending === 0 && t("review.disabledNoPending")}
            onClick={() => heavy({ type: "decideAll", status: "rejected" })}
          />
        </div>
        <div className="review-toolbar__group" role="group" aria-label={t("review.toolbarExport")}>
          <ToolButton
            variant="primary"
            label={t("review.continueExport")}
            reason={counts.accepted === 0 && t("review.disabledNoAccepted")}
            onClick={onContinueExport}
          />
        </div>
        {/* In the toolbar, so that it never lies over the list or the decision bar in a short window. */}
        <Button
          size="sm"
          className="review-toolbar__shortcuts"
          onClick={() => dispatch({ type: "shortcuts", open: true })}
          aria-label={t("review.shortcuts")}
          title={t("review.shortcuts")}
        >
          ?
        </Button>
      </div>
      {busy ? (
        <p className="review-busy" role="status">
          <Spinner />
          {t("review.working")}
        </p>
      ) : null}
      {success && !busy ? (
        <p className="review-success" role="status">
          {success}
        </p>
      ) : null}
      {error ? (
        <p className="review-error" role="alert">
          {error}
        </p>
      ) : null}

      <div className={state.panelHidden ? "review-body review-body--full" : "review-body"}>
        <ReviewViewer {...shared} find={find} showPage={showPage} />

        {!state.panelHidden ? <ReviewPanel {...shared} filtered={filtered} counts={counts} labels={labels} /> : null}
      </div>
      <ShortcutsDialog open={state.shortcutsOpen} onClose={() => dispatch({ type: "shortcuts", open: false })} />
    </div>
  );
}
