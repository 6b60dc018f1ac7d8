// The viewer's bars: page steps, zoom, the layout switches and the find bar.

import type { Dispatch } from "react";
import { Button } from "../components";
import { translate as t } from "../i18n/i18n";
import { ZOOM_MAX, ZOOM_MIN, type ReviewAction, type ReviewState } from "./state";
import type { Find } from "./useFind";

export function ViewerBar({ state, dispatch, find }: { state: ReviewState; dispatch: Dispatch<ReviewAction>; find: Find }) {
  const { pageIndex, zoom } = state;
  const pageNumber = state.pages[pageIndex]?.page_number ?? 0;
  return (
    <div className="review-viewer__bar">
      <Button
        size="sm"
        aria-label={t("review.prevPage")}
        title={t("review.prevPage")}
        disabled={pageIndex <= 0}
        onClick={() => dispatch({ type: "stepPage", delta: -1 })}
      >
        <span className="ui-dir-arrow" aria-hidden="true">
          ‹
        </span>
      </Button>
      <span className="review-viewer__page">{t("review.pageOf", { page: pageNumber, total: state.pages.length })}</span>
      <Button
        size="sm"
        aria-label={t("review.nextPage")}
        title={t("review.nextPage")}
        disabled={pageIndex >= state.pages.length - 1}
        onClick={() => dispatch({ type: "stepPage", delta: 1 })}
      >
        <span className="ui-dir-arrow" aria-hidden="true">
          ›
        </span>
      </Button>
      <span className="review-viewer__zoom" role="group" aria-label={t("review.zoom")}>
        <Button
          size="sm"
          aria-label={t("review.zoomOut")}
          disabled={zoom <= ZOOM_MIN}
          onClick={() => dispatch({ type: "zoom", delta: -25 })}
        >
          −
        </Button>
        <Button size="sm" aria-label={t("review.zoomReset")} onClick={() => dispatch({ type: "zoomReset" })}>
          {zoom}%
        </Button>
        <Button
          size="sm"
          aria-label={t("review.zoomIn")}
          disabled={zoom >= ZOOM_MAX}
          onClick={() => dispatch({ type: "zoom", delta: 25 })}
        >
          +
        </Button>
      </span>
      <span className="review-viewer__layout" role="group" aria-label={t("review.focusControls")}>
        {state.pages.length > 1 ? (
          <Button size="sm" onClick={() => dispatch({ type: "toggle", what: "thumbsHidden" })}>
            {t(state.thumbsHidden ? "review.showThumbs" : "review.hideThumbs")}
          </Button>
        ) : null}
        <Button size="sm" onClick={() => dispatch({ type: "toggle", what: "panelHidden" })}>
          {t(state.panelHidden ? "review.showSidebar" : "review.hideSidebar")}
        </Button>
      </span>
      {!find.open ? (
        <Button size="sm" onClick={find.openBar}>
          {t("review.findOpen")}
        </Button>
      ) : null}
    </div>
  );
}

/** The find in document bar while it is open: the query, the match count and the steps between matches. */
export function FindBar({ find }: { find: Find }) {
  if (!find.open) return null;
  const findCount = !find.query.trim()
    ? "—"
    : find.hits.length
      ? t("review.matches", { current: find.active + 1, total: find.hits.length })
      : t("review.noMatches");
  return (
    <div className="review-find-bar">
      <input
        ref={find.inputRef}
        type="search"
        value={find.query}
        placeholder={t("review.findPlaceholder")}
        aria-label={t("review.findOpen")}
        onChange={(e) => find.setQuery(e.target.value)}
      />
      <span className="review-find-bar__count" aria-live="polite">
        {findCount}
      </span>
      <Button size="sm" aria-label={t("review.findPrev")} onClick={() => find.move(-1)}>
        <span className="ui-dir-arrow" aria-hidden="true">
          ‹
        </span>
      </Button>
      <Button size="sm" aria-label={t("review.findNext")} onClick={() => find.move(1)}>
        <span className="ui-dir-arrow" aria-hidden="true">
          ›
        </span>
      </Button>
      <Button size="sm" aria-label={t("review.findClose")} onClick={find.close}>
        ✕
      </Button>
    </div>
  );
}
