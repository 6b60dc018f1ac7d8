// The review view: one document's entities over its page text, with decisions,
// edits, undo and redo, find in document and the keyboard map.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type MouseEvent } from "react";
import { Button, Spinner } from "../components";
import { currentLocale, translate as t } from "../i18n/i18n";
import { localText } from "../i18n/known";
import { labelDisplayName } from "../labels/labels";
import { canRedo, canUndo } from "./history";
import { filterEntities, labelFilterValues, reviewCounts, statusFilters } from "./model";
import {
  EntityList,
  HighlightedPageText,
  HistoryList,
  ShortcutsDialog,
  SplitPreview,
  ToolButton,
  methodsOf,
  reasonProps,
  statusText,
} from "./ReviewParts";
import { ZOOM_MAX, ZOOM_MIN, initialReviewState, reviewReducer, type ReviewAction } from "./state";
import { resolveEntitySpan, sortedEntitySpans, withSpan } from "./spans";
import { useFind } from "./useFind";
import type { Entity } from "../jobs/types";
import type { ReviewEntity, ReviewPage } from "./types";
import "./review.css";

export interface ReviewViewProps {
  session: { document?: { pages?: ReviewPage[] } | undefined; filename: string; entities: ReviewEntity[] };
  onContinueExport: () => void;
  onEntitiesChange: (entities: Entity[]) => void;
}

const isField = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");
const noPages: ReviewPage[] = [];

/** From this many entities on, a step over the whole list shows the busy line first and runs after it is drawn. */
export const LONG_LIST = 2000;

const onPage = (e: ReviewEntity, pageNumber: number) => e.page === null || e.page === undefined || e.page === pageNumber;

export function ReviewView({ session, onContinueExport, onEntitiesChange }: ReviewViewProps) {
  const pages: ReviewPage[] = session.document?.pages ?? noPages;
  const [state, dispatch] = useReducer(reviewReducer, undefined, () => initialReviewState(session.entities, pages));
  const { entities, selectedId, checked, pageIndex, zoom, filter, search } = state;
  const showPage = useCallback((index: number) => dispatch({ type: "page", index }), []);
  const find = useFind(state.pages, showPage);
  const viewerRef = useRef<HTMLDivElement>(null);
  const thumbsRef = useRef<HTMLOListElement>(null);

  const selected = entities.find((e) => e.id === selectedId);
  const { filter: filterValue, search: searchValue } = state;
  const filtered = useMemo(() => filterEntities(entities, filterValue, searchValue), [entities, filterValue, searchValue]);
  const counts = useMemo(() => reviewCounts(entities), [entities]);
  const labels = useMemo(() => labelFilterValues(entities), [entities]);
  const page = state.pages[pageIndex];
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
  const field = (name: Extract<ReviewAction, { type: "field" }>["field"]) => (e: { target: { value: string } }) =>
    dispatch({ type: "field", field: name, value: e.target.value });

  useEffect(() => {
    if (pages !== state.pages) dispatch({ type: "pages", pages });
  }, [pages, state.pages]);

  // Every committed change, undo and redo hands the whole list to the shell.
  const publish = useRef(onEntitiesChange);
  publish.current = onEntitiesChange;
  useEffect(() => {
    if (state.revision > 0) publish.current(state.entities);
  }, [state.revision, state.entities]);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const root = viewerRef.current;
      const target = root?.querySelector("[data-find-active]") ?? root?.querySelector("[data-selected]");
      target?.scrollIntoView?.({ block: "center", behavior: "smooth" });
    });
    return () => cancelAnimationFrame(frame);
  }, [selectedId, pageIndex, find.active, find.query]);

  useEffect(() => {
    thumbsRef.current?.querySelector(".review-thumb.is-current")?.scrollIntoView?.({ block: "nearest" });
  }, [pageIndex, state.thumbsHidden]);

  const clickEntity = (id: string, event: MouseEvent) => dispatch({ type: "click", id, toggle: event.ctrlKey || event.metaKey });

  // ---------------------------------------------------------------- keyboard

  const keys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keys.current = (e: KeyboardEvent) => {
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const active = document.activeElement;
    const inField = isField(active);
    const done = () => e.preventDefault();
    const act = (action: ReviewAction, suppress = true) => {
      if (suppress) done();
      dispatch(action);
    };
    if (ctrl) {
      if (key === "z" && !e.shiftKey) return (done(), heavy({ type: "undo" }));
      if (key === "y" || (key === "z" && e.shiftKey)) return (done(), heavy({ type: "redo" }));
      if (key === "f") return (done(), find.openBar());
      if (key === "=" || key === "+") return act({ type: "zoom", delta: 25 });
      if (key === "-") return act({ type: "zoom", delta: -25 });
      if (key === "0") return act({ type: "zoomReset" });
      return;
    }
    if (find.open && key === "Escape") return (done(), find.close());
    if (find.open && key === "Enter" && (!inField || active === find.inputRef.current))
      return (done(), find.move(e.shiftKey ? -1 : 1));
    if (inField || state.shortcutsOpen || e.altKey) return;
    switch (key) {
      case "?":
        return act({ type: "shortcuts", open: true });
      case "ArrowDown":
        return act({ type: "step", delta: 1 });
      case "ArrowUp":
        return act({ type: "step", delta: -1 });
      case "Delete":
      case "Backspace":
        return act({ type: "decide", status: "rejected" });
      case "a":
        return act({ type: "decide", status: "accepted" }, false);
      case "r":
        return act({ type: "decide", status: "rejected" }, false);
      case "m":
        return act({ type: "merge" });
      case "s":
        return act({ type: "split" });
      case "ArrowLeft":
        return act({ type: "stepPage", delta: -1 }, false);
      case "ArrowRight":
        return act({ type: "stepPage", delta: 1 }, false);
    }
  };
  useEffect(() => {
    const handler = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);

  // ---------------------------------------------------------------- drawing

  const pageNumber = page?.page_number ?? 0;
  const pageText = page?.text ?? "";
  // The accepted entities' marks on this page, sorted once per list; the
  // selected entity joins them while it is selected.
  const acceptedSpans = useMemo(
    () =>
      sortedEntitySpans(
        pageText,
        entities.filter((e) => e.status === "accepted" && onPage(e, pageNumber)),
      ),
    [entities, pageText, pageNumber],
  );
  // The spans of every entity on the page are found once, after the page is
  // drawn, so that a later step (accept all) finds them ready.
  const warmFor = useRef<string | null>(null);
  useEffect(() => {
    if (warmFor.current === pageText) return;
    warmFor.current = pageText;
    const timer = setTimeout(
      () =>
        sortedEntitySpans(
          pageText,
          entities.filter((e) => onPage(e, pageNumber)),
        ),
      50,
    );
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageText]);
  let pageSpans = acceptedSpans;
  if (selected && selected.status !== "accepted" && onPage(selected, pageNumber)) {
    const span = resolveEntitySpan(pageText, selected);
    if (span) pageSpans = withSpan(acceptedSpans, { ...span, entity: selected });
  }
  const pageHits = useMemo(
    () => find.hits.map((h, i) => ({ ...h, i })).filter((h) => h.pageIndex === pageIndex),
    [find.hits, pageIndex],
  );
  const activeOnPage = pageHits.findIndex((h) => h.i === find.active);
  const acceptedByPage = useMemo(() => {
    const byPage = new Map<number, number>();
    for (const e of entities) {
      if (e.status !== "accepted") continue;
      const p = typeof e.page === "number" ? e.page : 1;
      byPage.set(p, (byPage.get(p) ?? 0) + 1);
    }
    return byPage;
  }, [entities]);
  const hitsByPage = useMemo(() => {
    const byIndex = new Map<number, number>();
    for (const h of find.hits) byIndex.set(h.pageIndex, (byIndex.get(h.pageIndex) ?? 0) + 1);
    return byIndex;
  }, [find.hits]);
  const reviewed = counts.accepted + counts.rejected;
  const selectedInFiltered = filtered.findIndex((e) => e.id === selectedId);
  const findCount = !find.query.trim()
    ? "—"
    : find.hits.length
      ? t("review.matches", { current: find.active + 1, total: find.hits.length })
      : t("review.noMatches");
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
        <section className="review-viewer" aria-label={t("review.viewer")}>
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
          {find.open ? (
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
          ) : null}
          <div className="review-viewer__main">
            {state.pages.length > 1 && !state.thumbsHidden ? (
              <ol ref={thumbsRef} className="review-thumbs" aria-label={t("review.thumbnails")}>
                {state.pages.map((p, i) => {
                  const flat = (p.text ?? "").replace(/\s+/g, " ").trim();
                  const accepted = acceptedByPage.get(p.page_number) ?? 0;
                  const hitCount = hitsByPage.get(i) ?? 0;
                  return (
                    <li key={p.page_number}>
                      <button
                        type="button"
                        className={i === pageIndex ? "review-thumb is-current" : "review-thumb"}
                        aria-current={i === pageIndex || undefined}
                        onClick={() => showPage(i)}
                      >
                        <span className="review-thumb__number">{p.page_number}</span>
                        <span className="review-thumb__text" dir="auto">
                          {flat ? (flat.length > 80 ? `${flat.slice(0, 80)}…` : flat) : t("review.emptyPage")}
                        </span>
                        <span className="review-thumb__badge">{accepted}</span>
                        {hitCount ? <span className="review-thumb__badge review-thumb__badge--find">{hitCount}</span> : null}
                      </button>
                    </li>
                  );
                })}
              </ol>
            ) : null}
            <div ref={viewerRef} className="review-page" dir="auto" style={{ fontSize: `${zoom / 100}rem` }}>
              {page && page.text.trim() ? (
                <HighlightedPageText
                  text={page.text}
                  spans={pageSpans}
                  findRanges={pageHits}
                  activeFindIndex={activeOnPage}
                  selectedId={selectedId}
                  checkedIds={checked}
                  onEntityClick={clickEntity}
                  scrollRoot={viewerRef}
                />
              ) : (
                <p className="review-page__empty">{t("review.emptyPage")}</p>
              )}
            </div>
          </div>
        </section>

        {!state.panelHidden ? (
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
              <span className="review-panel__hint">⌘/Ctrl</span>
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
              <EntityList entities={filtered} selectedId={selectedId} checkedIds={checked} onRowClick={clickEntity} />
            ) : (
              <p className="review-list__empty">{t("review.noMatches")}</p>
            )}
            {selected ? (
              <div className="review-detail">
                <p className="review-detail__text" dir="auto">
                  {selected.text}
                </p>
                <span className={`review-badge review-badge--${selected.status ?? "pending"}`}>
                  {statusText(selected.status)}
                </span>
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
            ) : null}
            <Button
              size="sm"
              onClick={() => dispatch({ type: "shortcuts", open: true })}
              {...reasonProps(t("review.shortcuts"), false)}
            >
              {t("review.shortcuts")}
            </Button>
          </aside>
        ) : null}
      </div>
      <ShortcutsDialog open={state.shortcutsOpen} onClose={() => dispatch({ type: "shortcuts", open: false })} />
    </div>
  );
}
