// The review panel's entity list: a window of rows over a list of any length,
// one Tab stop whose rows Up and Down walk (a listbox with a roving tabindex).

import { useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { currentLocale, translate as t } from "../i18n/i18n";
import { labelColor, labelDisplayName } from "../labels/labels";
import { methodsOf, percent } from "./ReviewParts";
import type { Entity } from "../jobs/types";

/** Rows drawn beyond the ones in view, on each side. */
const LIST_OVERSCAN = 12;
/** The row height assumed until a row is measured, in pixels. */
const ROW_GUESS = 46;

/**
 * The entity list, drawn a window at a time: rows have one height, so only the
 * rows in view (and a few on each side) exist, between two spacers. The
 * selected row is scrolled into view whenever the selection changes.
 *
 * Keyboard: the list is one Tab stop, the selected row (or, while it is not
 * drawn, the first drawn row). The view's key map moves the selection with Up
 * and Down; while the focus is in the list it follows the selected row.
 */
export function EntityList({
  entities,
  selectedId,
  checkedIds,
  onRowClick,
}: {
  entities: readonly Entity[];
  selectedId: string | null;
  checkedIds: readonly string[];
  onRowClick: (id: string, event: MouseEvent) => void;
}) {
  const listRef = useRef<HTMLUListElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const [rowHeight, setRowHeight] = useState(ROW_GUESS);
  const checked = useMemo(() => new Set(checkedIds), [checkedIds]);
  // The row that last had the focus: when it scrolls out of the window it is
  // removed, and the focus it took along belongs to the newly selected row.
  const focusedRow = useRef<Element | null>(null);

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
  const selectedAt = entities.findIndex((e) => e.id === selectedId);
  const tabStop = selectedAt >= first && selectedAt < last ? selectedAt : first;

  // Drawn after the scrolling above, so the selected row exists when it takes the focus.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || selectedId === null) return;
    const active = document.activeElement;
    const lost = active === document.body && focusedRow.current !== null && !focusedRow.current.isConnected;
    if (!lost && !(active && list.contains(active))) return;
    const row = list.querySelector<HTMLElement>(`[data-entity-id="${CSS.escape(selectedId)}"]`);
    if (row && row !== active) row.focus({ preventScroll: true });
  });

  const rows = [];
  for (let i = first; i < last; i++) {
    const e = entities[i];
    rows.push(
      <EntityRow
        key={e.id}
        entity={e}
        position={i + 1}
        count={entities.length}
        selected={e.id === selectedId}
        checked={checked.has(e.id)}
        tabStop={i === tabStop}
        onClick={(ev) => onRowClick(e.id, ev)}
      />,
    );
  }
  return (
    <ul
      ref={listRef}
      className="review-list"
      role="listbox"
      aria-label={t("review.entities")}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      onFocus={(e) => (focusedRow.current = e.target)}
      onBlur={(e) => {
        // A row removed with the focus stays the list's; focus moved elsewhere does not.
        const row = e.target;
        queueMicrotask(() => {
          if (row.isConnected && focusedRow.current === row) focusedRow.current = null;
        });
      }}
    >
      {first > 0 ? <li className="review-list__spacer" role="none" style={{ height: first * rowHeight }} /> : null}
      {rows}
      {last < entities.length ? (
        <li className="review-list__spacer" role="none" style={{ height: (entities.length - last) * rowHeight }} />
      ) : null}
    </ul>
  );
}

function EntityRow({
  entity,
  position,
  count,
  selected,
  checked,
  tabStop,
  onClick,
}: {
  entity: Entity;
  /** The row's place in the whole list, from 1, and the list's length: most rows are not drawn. */
  position: number;
  count: number;
  selected: boolean;
  checked: boolean;
  /** The list's one Tab stop. */
  tabStop: boolean;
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
    <li
      data-row
      role="option"
      className={classes.filter(Boolean).join(" ")}
      aria-selected={selected}
      aria-posinset={position}
      aria-setsize={count}
      tabIndex={tabStop ? 0 : -1}
      data-entity-id={entity.id}
      onClick={onClick}
    >
      <span className="review-row__swatch" style={{ background: labelColor(entity.label) }} aria-hidden="true" />
      <span className="review-row__text" dir="auto">
        {entity.text}
      </span>
      <span className="review-row__meta">{meta}</span>
    </li>
  );
}
