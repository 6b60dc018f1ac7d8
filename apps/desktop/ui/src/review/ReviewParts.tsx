// Drawing pieces of the review view: the page text with its marks, one entity
// row, the detail panel and the shortcuts dialog.

import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { Button, Dialog } from "../components";
import { currentLocale, translate as t } from "../i18n/i18n";
import { labelColor, labelDisplayName } from "../labels/labels";
import { detectionMethods, reviewActions } from "./model";
import { keptSpans, segmentsIn, textBlocks, type EntitySpan, type Segment } from "./spans";
import type { ReviewEntity, Span } from "./types";

export const methodsOf = (e: ReviewEntity) => detectionMethods(e.sources, t);
const percent = (c: unknown) => `${Math.round((typeof c === "number" ? c : 0) * 100)}%`;

/** A control that is disabled carries its reason as tooltip and in its accessible name. */
export function reasonProps(label: string, reason: string | false | undefined) {
  return reason ? { disabled: true, title: reason, "aria-label": `${label}: ${reason}` } : { disabled: false };
}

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

/** Rows drawn beyond the ones in view, on each side. */
const LIST_OVERSCAN = 12;
/** The row height assumed until a row is measured, in pixels. */
const ROW_GUESS = 46;

/**
 * The entity list, drawn a window at a time: rows have one height, so only the
 * rows in view (and a few on each side) exist, between two spacers. The
 * selected row is scrolled into view whenever the selection changes.
 */
export function EntityList({
  entities,
  selectedId,
  checkedIds,
  onRowClick,
}: {
  entities: readonly ReviewEntity[];
  selectedId: string | null;
  checkedIds: readonly string[];
  onRowClick: (id: string, event: MouseEvent) => void;
}) {
  const listRef = useRef<HTMLUListElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const [rowHeight, setRowHeight] = useState(ROW_GUESS);
  const checked = useMemo(() => new Set(checkedIds), [checkedIds]);

  // The row height and the list's own height are measured when they may change
  // (rows first drawn, the list resized), never on every drawing.
  const hasRows = entities.length > 0;
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !hasRows) return;
    const measure = () => {
      const row = list.querySelector<HTMLElement>("li[data-row]");
      if (row && row.offsetHeight > 0) setRowHeight(row.offsetHeight);
      if (list.clientHeight > 0) setHeight(list.clientHeight);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(list);
    return () => observer.disconnect();
  }, [hasRows]);

  useLayoutEffect(() => {
    const list = listRef.current;
    const at = entities.findIndex((e) => e.id === selectedId);
    if (!list || at < 0) return;
    // From the kept scroll position and height: reading them back from the list would lay the page out.
    const top = at * rowHeight;
    let next = scrollTop;
    if (top < scrollTop) next = top;
    else if (top + rowHeight > scrollTop + height) next = top + rowHeight - height;
    if (next === scrollTop) return;
    list.scrollTop = next;
    setScrollTop(next);
    // Only a new selection (or row height) moves the list; the user's own scrolling stays.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId, rowHeight]);

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - LIST_OVERSCAN);
  const last = Math.min(entities.length, Math.ceil((scrollTop + height) / rowHeight) + LIST_OVERSCAN);
  const rows = [];
  for (let i = first; i < last; i++) {
    const e = entities[i];
    rows.push(
      <EntityRow
        key={e.id}
        entity={e}
        selected={e.id === selectedId}
        checked={checked.has(e.id)}
        onClick={(ev) => onRowClick(e.id, ev)}
      />,
    );
  }
  return (
    <ul ref={listRef} className="review-list" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      {first > 0 ? <li className="review-list__spacer" aria-hidden="true" style={{ height: first * rowHeight }} /> : null}
      {rows}
      {last < entities.length ? (
        <li className="review-list__spacer" aria-hidden="true" style={{ height: (entities.length - last) * rowHeight }} />
      ) : null}
    </ul>
  );
}

export function EntityRow({
  entity,
  selected,
  checked,
  onClick,
}: {
  entity: ReviewEntity;
  selected: boolean;
  checked: boolean;
  onClick: (event: MouseEvent) => void;
}) {
  const parts = [labelDisplayName(entity.label, currentLocale()), percent(entity.confidence), methodsOf(entity)];
  let meta = parts.join(" · ");
  if (typeof entity.page === "number") meta += ` · p${entity.page}`;
  if (checked) meta += " · ✓";
  const classes = [
    "review-row",
    selected && "is-selected",
    checked && "is-checked",
    entity.status === "rejected" && "is-rejected",
    entity.status !== "accepted" && entity.status !== "rejected" && "is-pending",
  ];
  return (
    <li data-row>
      <button
        type="button"
        className={classes.filter(Boolean).join(" ")}
        aria-pressed={selected}
        data-entity-id={entity.id}
        onClick={onClick}
      >
        <span className="review-row__swatch" style={{ background: labelColor(entity.label) }} aria-hidden="true" />
        <span className="review-row__text" dir="auto">
          {entity.text}
        </span>
        <span className="review-row__meta">{meta}</span>
      </button>
    </li>
  );
}

export function statusText(status: unknown): string {
  if (status === "accepted") return t("review.accepted");
  if (status === "rejected") return t("review.rejected");
  return t("review.pending");
}

const shortcutRows: Array<[string, string]> = [
  ["A", "review.accept"],
  ["R", "review.reject"],
  ["M", "review.merge"],
  ["S", "review.split"],
  ["Del", "review.delete"],
  ["↑ / ↓", "review.selectEntity"],
  ["← / →", "review.pageNav"],
  ["⌘Z", "review.undo"],
  ["⌘F", "review.findOpen"],
  ["?", "review.shortcuts"],
];

export function ShortcutsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Dialog open={open} title={t("shortcuts.title")} onClose={onClose}>
      <table className="review-shortcuts">
        <tbody>
          {shortcutRows.map(([key, label]) => (
            <tr key={key}>
              <td>
                <kbd>{key}</kbd>
              </td>
              <td>{t(label)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}

export function SplitPreview({ text, offset }: { text: string; offset: number }) {
  const at = Math.min(Math.max(1, Math.floor(offset) || 1), Math.max(1, text.length - 1));
  return (
    <code className="review-split__preview" dir="auto">
      {text.slice(0, at)}
      <span className="review-split__caret">|</span>
      {text.slice(at)}
    </code>
  );
}

/** A history entry's action in the current language; an action the page does not know as it is. */
const actionText = (action: string) => (reviewActions.has(action) ? t(`review.action.${action}`) : action);

export function HistoryList({ entity }: { entity: ReviewEntity }) {
  const entries = (entity.history ?? []).slice(-6);
  if (entries.length === 0) return null;
  return (
    <ul className="review-history">
      {entries.map((h, i) => {
        const d = h.detail ?? {};
        const relabel = d.old_label !== undefined ? ` (${String(d.old_label)} → ${String(d.new_label)})` : "";
        return (
          <li key={`${h.at}-${i}`}>
            {actionText(h.action)}
            {relabel}
          </li>
        );
      })}
    </ul>
  );
}

export function ToolButton(props: {
  label: string;
  reason?: string | false;
  onClick: () => void;
  variant?: "primary" | "secondary" | "danger";
}) {
  return (
    <Button size="sm" variant={props.variant} onClick={props.onClick} {...reasonProps(props.label, props.reason)}>
      {props.label}
    </Button>
  );
}
