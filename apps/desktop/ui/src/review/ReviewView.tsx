// The review view: one document's entities over its page text, with decisions,
// edits, undo and redo, find in document and the keyboard map.

import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { Button } from "../components";
import { currentLocale, translate as t } from "../i18n/i18n";
import { localText } from "../i18n/known";
import { canonicalLabel, labelDisplayName } from "../labels/labels";
import { ReviewHistory } from "./history";
import {
  addManualEntity,
  decideAllPending,
  decideEntity,
  defaultSplitOffset,
  filterEntities,
  labelFilterValues,
  mergeCandidateIds,
  mergeEntities,
  relabelEntity,
  reviewCounts,
  splitEntity,
  statusFilters,
} from "./model";
import {
  EntityRow,
  HighlightedPageText,
  HistoryList,
  ShortcutsDialog,
  SplitPreview,
  ToolButton,
  methodsOf,
  reasonProps,
  statusText,
} from "./ReviewParts";
import { findInPages } from "./spans";
import type { Entity } from "../jobs/types";
import type { ReviewEntity, ReviewPage } from "./types";
import "./review.css";

export interface ReviewViewProps {
  session: { document?: { pages?: ReviewPage[] } | undefined; filename: string; entities: unknown[] };
  onContinueExport: () => void;
  onEntitiesChange: (entities: Entity[]) => void;
}

const isField = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");

export function ReviewView({ session, onContinueExport, onEntitiesChange: publish }: ReviewViewProps) {
  const onEntitiesChange = (list: ReviewEntity[]) => publish(list as unknown as Entity[]);
  const pages: ReviewPage[] = session.document?.pages ?? [];
  const [entities, setEntities] = useState<ReviewEntity[]>(() => session.entities as ReviewEntity[]);
  const [selectedId, setSelectedId] = useState<string | null>(
    () => (session.entities[0] as ReviewEntity | undefined)?.id ?? null,
  );
  const [checked, setChecked] = useState<string[]>([]);
  const [pageIndex, setPageIndex] = useState(0);
  const [zoom, setZoom] = useState(100);
  const [thumbsHidden, setThumbsHidden] = useState(false);
  const [panelHidden, setPanelHidden] = useState(false);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState("ALL");
  const [findOpen, setFindOpen] = useState(false);
  const [findQuery, setFindQuery] = useState("");
  const [findActive, setFindActive] = useState(0);
  const [addOpen, setAddOpen] = useState(false);
  const [addText, setAddText] = useState("");
  const [addLabel, setAddLabel] = useState("شخص");
  const [labelField, setLabelField] = useState("");
  const [splitOffset, setSplitOffset] = useState(1);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [success, setSuccess] = useState("");
  const [error, setError] = useState("");
  const history = useRef(new ReviewHistory());
  const viewerRef = useRef<HTMLDivElement>(null);
  const findRef = useRef<HTMLInputElement>(null);

  const selected = entities.find((e) => e.id === selectedId);
  const filtered = useMemo(() => filterEntities(entities, filter, search), [entities, filter, search]);
  const counts = reviewCounts(entities);
  const page = pages[pageIndex];
  const hits = useMemo(() => findInPages(pages, findQuery), [pages, findQuery]);
  const activeHit = hits.length ? Math.min(findActive, hits.length - 1) : 0;

  // ---------------------------------------------------------------- committing

  function commit(next: ReviewEntity[], nextSelected?: string | null) {
    history.current.push({ selectedId, entities });
    setEntities(next);
    if (nextSelected !== undefined) setSelectedId(nextSelected);
    onEntitiesChange(next);
  }

  function restore(which: "undo" | "redo") {
    const snap = history.current[which]({ selectedId, entities });
    if (!snap) return;
    setEntities(snap.entities);
    setSelectedId(snap.selectedId);
    onEntitiesChange(snap.entities);
  }

  function decide(status: "accepted" | "rejected") {
    if (!selectedId) return;
    const r = decideEntity(entities, selectedId, status);
    if (r) commit(r.entities, r.selectedId);
  }

  function decideAll(status: "accepted" | "rejected") {
    if (counts.pending === 0) return;
    commit(decideAllPending(entities, status));
    setSuccess(t(status === "accepted" ? "review.acceptedAllPending" : "review.rejectedAllPending"));
  }

  function saveLabel() {
    if (!selectedId) return;
    const next = relabelEntity(entities, selectedId, canonicalLabel(labelField));
    if (!next) return;
    commit(next);
    setSuccess(t("review.labelUpdated"));
  }

  function merge() {
    const r = mergeEntities(entities, pages, mergeCandidateIds(checked, selectedId, filtered));
    if (!r.ok) {
      setError(localText(r.error));
      setSuccess("");
      return;
    }
    commit(r.entities, r.selectedId);
    setChecked([]);
    setSuccess(t("review.merged", { count: r.count ?? 0 }));
    setError("");
  }

  function split() {
    if (!selectedId) return;
    const r = splitEntity(entities, pages, selectedId, splitOffset);
    if (!r.ok) {
      setError(localText(r.error));
      setSuccess("");
      return;
    }
    commit(r.entities, r.selectedId);
    setChecked([]);
    setSuccess(t("review.splitDone"));
    setError("");
  }

  function addEntity() {
    const r = addManualEntity(entities, page, addText, canonicalLabel(addLabel));
    if (!r) return;
    commit(r.entities, r.selectedId);
    setAddOpen(false);
    setAddText("");
    setSuccess(t("review.entityAdded"));
  }

  // ---------------------------------------------------------------- selection and paging

  function clickEntity(id: string, event: MouseEvent) {
    if (event.ctrlKey || event.metaKey) {
      setChecked((set) => {
        const base = set.length === 0 && selectedId && selectedId !== id ? [selectedId] : set;
        return base.includes(id) ? base.filter((x) => x !== id) : [...base, id];
      });
    } else {
      setChecked([]);
    }
    setSelectedId(id);
  }

  function stepEntity(delta: 1 | -1) {
    if (filtered.length === 0) return;
    const at = filtered.findIndex((e) => e.id === selectedId);
    if (at < 0) return setSelectedId(filtered[0].id);
    const next = at + delta;
    if (next >= 0 && next < filtered.length) setSelectedId(filtered[next].id);
  }

  const stepPage = (delta: 1 | -1) => setPageIndex((i) => Math.min(Math.max(0, i + delta), Math.max(0, pages.length - 1)));
  const zoomBy = (delta: number) => setZoom((z) => Math.min(200, Math.max(75, z + delta)));

  function moveFind(delta: 1 | -1) {
    if (hits.length === 0) return;
    setFindActive((activeHit + delta + hits.length) % hits.length);
  }

  function openFind() {
    setFindOpen(true);
    requestAnimationFrame(() => findRef.current?.focus());
  }

  function closeFind() {
    setFindOpen(false);
    setFindQuery("");
    setFindActive(0);
  }

  // The label field and the split offset follow the selected entity's record.
  useEffect(() => {
    setLabelField(selected?.label ?? "");
    setSplitOffset(defaultSplitOffset(selected?.text ?? ""));
  }, [selected]);

  // A selected entity on a known page brings that page into view.
  useEffect(() => {
    const e = entities.find((x) => x.id === selectedId);
    if (typeof e?.page !== "number") return;
    const at = pages.findIndex((p) => p.page_number === e.page);
    if (at >= 0) setPageIndex(at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId]);

  // The active find hit brings its page into view.
  useEffect(() => {
    if (findOpen && hits[activeHit]) setPageIndex(hits[activeHit].pageIndex);
  }, [findOpen, hits, activeHit]);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const root = viewerRef.current;
      const target = root?.querySelector("[data-find-active]") ?? root?.querySelector("[data-selected]");
      target?.scrollIntoView?.({ block: "center", behavior: "smooth" });
    });
    return () => cancelAnimationFrame(frame);
  }, [selectedId, pageIndex, activeHit, findQuery]);

  const thumbsRef = useRef<HTMLOListElement>(null);
  useEffect(() => {
    thumbsRef.current?.querySelector(".review-thumb.is-current")?.scrollIntoView?.({ block: "nearest" });
  }, [pageIndex, thumbsHidden]);

  // ---------------------------------------------------------------- keyboard

  const keys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keys.current = (e: KeyboardEvent) => {
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const active = document.activeElement;
    const inField = isField(active);
    const done = () => e.preventDefault();
    if (ctrl) {
      if (key === "z" && !e.shiftKey) return (done(), restore("undo"));
      if (key === "y" || (key === "z" && e.shiftKey)) return (done(), restore("redo"));
      if (key === "f") return (done(), openFind());
      if (key === "=" || key === "+") return (done(), zoomBy(25));
      if (key === "-") return (done(), zoomBy(-25));
      if (key === "0") return (done(), setZoom(100));
      return;
    }
    if (findOpen && key === "Escape") return (done(), closeFind());
    if (findOpen && key === "Enter" && (!inField || active === findRef.current)) return (done(), moveFind(e.shiftKey ? -1 : 1));
    if (inField || shortcutsOpen || e.altKey) return;
    switch (key) {
      case "?":
        return (done(), setShortcutsOpen(true));
      case "ArrowDown":
        return (done(), stepEntity(1));
      case "ArrowUp":
        return (done(), stepEntity(-1));
      case "Delete":
      case "Backspace":
        return (done(), decide("rejected"));
      case "a":
        return decide("accepted");
      case "r":
        return decide("rejected");
      case "m":
        return (done(), merge());
      case "s":
        return (done(), split());
      case "ArrowLeft":
        return stepPage(-1);
      case "ArrowRight":
        return stepPage(1);
    }
  };
  useEffect(() => {
    const handler = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);

  // ---------------------------------------------------------------- drawing

  const pageNumber = page?.page_number ?? 0;
  const pageEntities = entities.filter(
    (e) => (e.id === selectedId || e.status === "accepted") && (e.page === null || e.page === undefined || e.page === pageNumber),
  );
  const pageHits = hits.map((h, i) => ({ ...h, i })).filter((h) => h.pageIndex === pageIndex);
  const activeOnPage = pageHits.findIndex((h) => h.i === activeHit);
  const reviewed = counts.accepted + counts.rejected;
  const selectedInFiltered = filtered.findIndex((e) => e.id === selectedId);
  const findCount = !findQuery.trim()
    ? "—"
    : hits.length
      ? t("review.matches", { current: activeHit + 1, total: hits.length })
      : t("review.noMatches");

  return (
    <div className="review-view">
      <div className="review-toolbar" role="toolbar">
        <div className="review-toolbar__group" role="group" aria-label={t("review.toolbarHistory")}>
          <ToolButton
            label={t("review.undo")}
            reason={!history.current.canUndo && t("review.disabledUndo")}
            onClick={() => restore("undo")}
          />
          <ToolButton
            label={t("review.redo")}
            reason={!history.current.canRedo && t("review.disabledRedo")}
            onClick={() => restore("redo")}
          />
        </div>
        <div className="review-toolbar__group" role="group" aria-label={t("review.toolbarBulk")}>
          <ToolButton
            label={t("review.acceptAllPending")}
            reason={counts.pending === 0 && t("review.disabledNoPending")}
            onClick={() => decideAll("accepted")}
          />
          <ToolButton
            label={t("review.rejectAllPending")}
            reason={counts.pending === 0 && t("review.disabledNoPending")}
            onClick={() => decideAll("rejected")}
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
      {success ? (
        <p className="review-success" role="status">
          {success}
        </p>
      ) : null}
      {error ? (
        <p className="review-error" role="alert">
          {error}
        </p>
      ) : null}

      <div className={panelHidden ? "review-body review-body--full" : "review-body"}>
        <section className="review-viewer" aria-label={t("review.viewer")}>
          <div className="review-viewer__bar">
            <Button
              size="sm"
              aria-label={t("review.prevPage")}
              title={t("review.prevPage")}
              disabled={pageIndex <= 0}
              onClick={() => stepPage(-1)}
            >
              <span className="ui-dir-arrow" aria-hidden="true">
                ‹
              </span>
            </Button>
            <span className="review-viewer__page">{t("review.pageOf", { page: pageNumber, total: pages.length })}</span>
            <Button
              size="sm"
              aria-label={t("review.nextPage")}
              title={t("review.nextPage")}
              disabled={pageIndex >= pages.length - 1}
              onClick={() => stepPage(1)}
            >
              <span className="ui-dir-arrow" aria-hidden="true">
                ›
              </span>
            </Button>
            <span className="review-viewer__zoom" role="group" aria-label={t("review.zoom")}>
              <Button size="sm" aria-label={t("review.zoomOut")} disabled={zoom <= 75} onClick={() => zoomBy(-25)}>
                −
              </Button>
              <Button size="sm" aria-label={t("review.zoomReset")} onClick={() => setZoom(100)}>
                {zoom}%
              </Button>
              <Button size="sm" aria-label={t("review.zoomIn")} disabled={zoom >= 200} onClick={() => zoomBy(25)}>
                +
              </Button>
            </span>
            <span className="review-viewer__layout" role="group" aria-label={t("review.focusControls")}>
              {pages.length > 1 ? (
                <Button size="sm" onClick={() => setThumbsHidden((v) => !v)}>
                  {t(thumbsHidden ? "review.showThumbs" : "review.hideThumbs")}
                </Button>
              ) : null}
              <Button size="sm" onClick={() => setPanelHidden((v) => !v)}>
                {t(panelHidden ? "review.showSidebar" : "review.hideSidebar")}
              </Button>
            </span>
            {!findOpen ? (
              <Button size="sm" onClick={openFind}>
                {t("review.findOpen")}
              </Button>
            ) : null}
          </div>
          {findOpen ? (
            <div className="review-find-bar">
              <input
                ref={findRef}
                type="search"
                value={findQuery}
                placeholder={t("review.findPlaceholder")}
                aria-label={t("review.findOpen")}
                onChange={(e) => setFindQuery(e.target.value)}
              />
              <span className="review-find-bar__count" aria-live="polite">
                {findCount}
              </span>
              <Button size="sm" aria-label={t("review.findPrev")} onClick={() => moveFind(-1)}>
                <span className="ui-dir-arrow" aria-hidden="true">
                  ‹
                </span>
              </Button>
              <Button size="sm" aria-label={t("review.findNext")} onClick={() => moveFind(1)}>
                <span className="ui-dir-arrow" aria-hidden="true">
                  ›
                </span>
              </Button>
              <Button size="sm" aria-label={t("review.findClose")} onClick={closeFind}>
                ✕
              </Button>
            </div>
          ) : null}
          <div className="review-viewer__main">
            {pages.length > 1 && !thumbsHidden ? (
              <ol ref={thumbsRef} className="review-thumbs" aria-label={t("review.thumbnails")}>
                {pages.map((p, i) => {
                  const flat = (p.text ?? "").replace(/\s+/g, " ").trim();
                  const accepted = entities.filter(
                    (e) => e.status === "accepted" && (typeof e.page === "number" ? e.page : 1) === p.page_number,
                  ).length;
                  const hitCount = hits.filter((h) => h.pageIndex === i).length;
                  return (
                    <li key={p.page_number}>
                      <button
                        type="button"
                        className={i === pageIndex ? "review-thumb is-current" : "review-thumb"}
                        aria-current={i === pageIndex || undefined}
                        onClick={() => setPageIndex(i)}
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
                  entities={pageEntities}
                  findRanges={pageHits}
                  activeFindIndex={activeOnPage}
                  selectedId={selectedId}
                  checkedIds={checked}
                  onEntityClick={clickEntity}
                />
              ) : (
                <p className="review-page__empty">{t("review.emptyPage")}</p>
              )}
            </div>
          </div>
        </section>

        {!panelHidden ? (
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
                onChange={(e) => setSearch(e.target.value)}
              />
              <select value={filter} aria-label={t("review.filterAll")} onChange={(e) => setFilter(e.target.value)}>
                {statusFilters.map((f) => (
                  <option key={f} value={f}>
                    {t(`review.filter${f[0]}${f.slice(1).toLowerCase()}`)}
                  </option>
                ))}
                {labelFilterValues(entities).map((l) => (
                  <option key={`label:${l}`} value={l}>
                    {labelDisplayName(l, currentLocale())}
                  </option>
                ))}
              </select>
              <Button size="sm" onClick={() => setAddOpen((v) => !v)}>
                {t(addOpen ? "common.cancel" : "review.add")}
              </Button>
              <ToolButton
                label={checked.length >= 2 ? `${t("review.merge")} (${checked.length})` : t("review.merge")}
                reason={checked.length < 2 && t("review.disabledMerge")}
                onClick={merge}
              />
              <ToolButton
                label={t("review.clearCheck")}
                reason={checked.length === 0 && t("review.disabledClearCheck")}
                onClick={() => setChecked([])}
              />
              <span className="review-panel__hint">⌘/Ctrl</span>
            </div>
            {addOpen ? (
              <form
                className="review-add"
                onSubmit={(e) => {
                  e.preventDefault();
                  addEntity();
                }}
              >
                <label>
                  {t("review.addText")}
                  <input value={addText} dir="auto" onChange={(e) => setAddText(e.target.value)} />
                </label>
                <label>
                  {t("review.addLabel")}
                  <input value={addLabel} dir="auto" onChange={(e) => setAddLabel(e.target.value)} />
                </label>
                <Button size="sm" variant="primary" onClick={addEntity}>
                  {t("review.addConfirm")}
                </Button>
              </form>
            ) : null}
            {filtered.length ? (
              <ul className="review-list">
                {filtered.map((e) => (
                  <EntityRow
                    key={e.id}
                    entity={e}
                    selected={e.id === selectedId}
                    checked={checked.includes(e.id)}
                    onClick={(ev) => clickEntity(e.id, ev)}
                  />
                ))}
              </ul>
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
                  <Button size="sm" disabled={selectedInFiltered <= 0} onClick={() => stepEntity(-1)}>
                    {t("review.prevEntity")}
                  </Button>
                  <Button size="sm" variant="primary" onClick={() => decide("accepted")}>
                    {t("review.accept")}
                  </Button>
                  <Button size="sm" variant="danger" onClick={() => decide("rejected")}>
                    {t("review.reject")}
                  </Button>
                  <Button
                    size="sm"
                    disabled={selectedInFiltered < 0 || selectedInFiltered >= filtered.length - 1}
                    onClick={() => stepEntity(1)}
                  >
                    {t("review.nextEntity")}
                  </Button>
                </div>
                <div className="review-detail__label">
                  <label>
                    {t("review.label")}
                    <input value={labelField} dir="auto" onChange={(e) => setLabelField(e.target.value)} />
                  </label>
                  <Button size="sm" onClick={saveLabel}>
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
                          value={splitOffset}
                          onChange={(e) => setSplitOffset(e.target.value === "" ? Number.NaN : Number(e.target.value))}
                        />
                      </label>
                      <SplitPreview text={selected.text} offset={splitOffset} />
                      <Button size="sm" onClick={split}>
                        {t("review.split")}
                      </Button>
                    </div>
                  ) : null}
                  <HistoryList entity={selected} />
                </details>
              </div>
            ) : null}
            <Button size="sm" onClick={() => setShortcutsOpen(true)} {...reasonProps(t("review.shortcuts"), false)}>
              {t("review.shortcuts")}
            </Button>
          </aside>
        ) : null}
      </div>
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
    </div>
  );
}
