// The review page's text with the entities' marks and the find matches,
// drawn in blocks so that a long page stays quick.

import { memo, useEffect, useMemo, useState, type MouseEvent, type ReactNode, type RefObject } from "react";
import { currentLocale } from "../i18n/i18n";
import { labelColor, labelDisplayName } from "../labels/labels";
import { methodsOf, percent } from "./ReviewParts";
import { keptSpans, segmentsIn, textBlocks, type EntitySpan, type Segment } from "./spans";
import type { Span } from "./types";

/** Blocks drawn with their marks besides the ones in view: the first two, until the observer reports. */
const FIRST_BLOCKS = [0, 1];

/** Index of the block holding position `at` (blocks cover the text in order). */
function blockAt(blocks: readonly Span[], at: number): number {
  let lo = 0;
  let hi = blocks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (blocks[mid].start <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The page text with its marks. A long text is drawn in blocks (`textBlocks`):
 * only the blocks in or near the view of `scrollRoot`, and the ones holding the
 * selected mark and the active find hit, carry marks; the others are plain text.
 * `spans` are the entities' spans sorted as `sortedEntitySpans` gives them.
 */
export function HighlightedPageText({
  text,
  spans,
  findRanges,
  activeFindIndex,
  selectedId,
  checkedIds,
  onEntityClick,
  scrollRoot,
}: {
  text: string;
  spans: readonly EntitySpan[];
  findRanges: Span[];
  activeFindIndex: number;
  selectedId: string | null;
  checkedIds: readonly string[];
  onEntityClick: (id: string, event: MouseEvent) => void;
  scrollRoot: RefObject<HTMLElement | null>;
}) {
  const blocks = useMemo(() => textBlocks(text), [text]);
  const kept = useMemo(() => keptSpans(spans), [spans]);
  const checked = useMemo(() => new Set(checkedIds), [checkedIds]);
  const blockTexts = useMemo(() => blocks.map((b) => text.slice(b.start, b.end)), [blocks, text]);
  const [inView, setInView] = useState<ReadonlySet<number>>(() => new Set(FIRST_BLOCKS));

  useEffect(() => {
    if (blocks.length < 2 || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) =>
        setInView((prev) => {
          const next = new Set(prev);
          for (const e of entries) {
            const index = Number((e.target as HTMLElement).dataset.block);
            if (e.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next;
        }),
      { root: scrollRoot.current, rootMargin: "100% 0px" },
    );
    for (const node of scrollRoot.current?.querySelectorAll("[data-block]") ?? []) observer.observe(node);
    return () => observer.disconnect();
  }, [blocks, scrollRoot]);

  const drawn = new Set(blocks.length < 2 ? [0] : inView);
  const selectedMark = kept.find((s) => s.entity.id === selectedId);
  if (selectedMark) drawn.add(blockAt(blocks, selectedMark.start));
  const activeHit = findRanges[activeFindIndex];
  if (activeHit) drawn.add(blockAt(blocks, activeHit.start));

  const segmentNode = (s: Segment) => {
    let node: ReactNode = s.text;
    if (s.findIndex !== undefined) {
      const active = s.findIndex === activeFindIndex;
      node = (
        <mark className={active ? "review-find review-find--active" : "review-find"} data-find-active={active || undefined}>
          {node}
        </mark>
      );
    }
    if (s.entity) {
      const e = s.entity;
      const color = labelColor(e.label);
      const selected = e.id === selectedId;
      const isChecked = checked.has(e.id);
      const classes = [
        "review-mark",
        selected && "is-selected",
        isChecked && "is-checked",
        (selected || isChecked) && "is-active",
      ];
      node = (
        <mark
          className={classes.filter(Boolean).join(" ")}
          style={{ background: `${color}55`, ["--mark-accent" as string]: color }}
          title={`${labelDisplayName(e.label, currentLocale())} · ${percent(e.confidence)} · ${methodsOf(e)}`}
          data-entity-id={e.id}
          data-selected={selected || undefined}
          onClick={(ev) => {
            ev.stopPropagation();
            onEntityClick(e.id, ev);
          }}
        >
          {node}
        </mark>
      );
    }
    return <span key={s.start}>{node}</span>;
  };

  return (
    <>
      {blocks.map((b, i) => (
        <TextBlock
          key={b.start}
          index={i}
          text={blockTexts[i]}
          marked={drawn.has(i) ? segmentsIn(text, kept, findRanges, b.start, b.end).map(segmentNode) : undefined}
        />
      ))}
    </>
  );
}

/** One block of the page text: plain, or with its marks; a plain block is drawn again only when its text changes. */
const TextBlock = memo(function TextBlock({ index, text, marked }: { index: number; text: string; marked?: ReactNode[] }) {
  return (
    <div className="review-page__block" data-block={index}>
      {marked ?? text}
    </div>
  );
});
