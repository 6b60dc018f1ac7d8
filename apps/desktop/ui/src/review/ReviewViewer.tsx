// The review viewer: the page thumbnails and one page's text with the
// entities' marks and the find matches, under the viewer's bars.

import { useEffect, useMemo, useRef, type Dispatch, type MouseEvent } from "react";
import { translate as t } from "../i18n/i18n";
import { textDirection } from "../i18n/direction";
import { HighlightedPageText } from "./HighlightedPageText";
import { FindBar, ViewerBar } from "./ReviewViewerBar";
import { resolveEntitySpan, sortedEntitySpans, withSpan } from "./spans";
import type { ReviewAction, ReviewState } from "./state";
import type { Find } from "./useFind";
import type { Entity } from "../jobs/types";

const onPage = (e: Entity, pageNumber: number) => e.page === null || e.page === undefined || e.page === pageNumber;

export interface ReviewViewerProps {
  state: ReviewState;
  dispatch: Dispatch<ReviewAction>;
  find: Find;
  selected: Entity | undefined;
  showPage: (index: number) => void;
  onEntityClick: (id: string, event: MouseEvent) => void;
}

/**
 * Scrolls `box` alone so that `target` is in its middle ("center", smoothly) or
 * just in view ("nearest"): scrolling into view would move the page around the
 * box as well, and with it the shell's header out of the window.
 */
function scrollWithin(box: Element, target: Element, place: "center" | "nearest") {
  const outer = box.getBoundingClientRect();
  const inner = target.getBoundingClientRect();
  let by = inner.top - outer.top - (box.clientHeight - inner.height) / 2;
  if (place === "nearest") {
    const below = inner.bottom - (outer.top + box.clientHeight);
    by = inner.top < outer.top ? inner.top - outer.top : below > 0 ? below : 0;
  }
  if (by !== 0) box.scrollBy?.({ top: by, behavior: place === "center" ? "smooth" : "auto" });
}

export function ReviewViewer({ state, dispatch, find, selected, showPage, onEntityClick }: ReviewViewerProps) {
  const { entities, selectedId, checked, pageIndex, zoom } = state;
  const page = state.pages[pageIndex];
  const viewerRef = useRef<HTMLDivElement>(null);
  const thumbsRef = useRef<HTMLOListElement>(null);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const root = viewerRef.current;
      const target = root?.querySelector("[data-find-active]") ?? root?.querySelector("[data-selected]");
      if (root && target) scrollWithin(root, target, "center");
    });
    return () => cancelAnimationFrame(frame);
  }, [selectedId, pageIndex, find.active, find.query]);

  useEffect(() => {
    const strip = thumbsRef.current;
    const current = strip?.querySelector(".review-thumb.is-current");
    if (strip && current) scrollWithin(strip, current, "nearest");
  }, [pageIndex, state.thumbsHidden]);

  const pageNumber = page?.page_number ?? 0;
  const pageText = page?.text ?? "";
  const pageDir = useMemo(() => textDirection(pageText), [pageText]);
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

  return (
    <section className="review-viewer" aria-label={t("review.viewer")}>
      <ViewerBar state={state} dispatch={dispatch} find={find} />
      <FindBar find={find} />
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
        <div ref={viewerRef} className="review-page" dir={pageDir} style={{ fontSize: `${zoom / 100}rem` }}>
          {page && page.text.trim() ? (
            <HighlightedPageText
              text={page.text}
              spans={pageSpans}
              findRanges={pageHits}
              activeFindIndex={activeOnPage}
              selectedId={selectedId}
              checkedIds={checked}
              onEntityClick={onEntityClick}
              scrollRoot={viewerRef}
            />
          ) : (
            <p className="review-page__empty">{t("review.emptyPage")}</p>
          )}
        </div>
      </div>
    </section>
  );
}
