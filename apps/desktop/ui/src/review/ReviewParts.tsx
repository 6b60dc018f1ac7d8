// Drawing pieces of the review view: the page text with its marks, one entity
// row, the detail panel and the shortcuts dialog.

import { type MouseEvent, type ReactNode } from "react";
import { Button, Dialog } from "../components";
import { currentLocale, translate as t } from "../i18n/i18n";
import { labelColor, labelDisplayName } from "../labels/labels";
import { detectionMethods, reviewActions } from "./model";
import { highlightSegments } from "./spans";
import type { ReviewEntity, Span } from "./types";

export const methodsOf = (e: ReviewEntity) => detectionMethods(e.sources, t);
const percent = (c: unknown) => `${Math.round((typeof c === "number" ? c : 0) * 100)}%`;

/** A control that is disabled carries its reason as tooltip and in its accessible name. */
export function reasonProps(label: string, reason: string | false | undefined) {
  return reason ? { disabled: true, title: reason, "aria-label": `${label}: ${reason}` } : { disabled: false };
}

export function HighlightedPageText({
  text,
  entities,
  findRanges,
  activeFindIndex,
  selectedId,
  checkedIds,
  onEntityClick,
}: {
  text: string;
  entities: ReviewEntity[];
  findRanges: Span[];
  activeFindIndex: number;
  selectedId: string | null;
  checkedIds: readonly string[];
  onEntityClick: (id: string, event: MouseEvent) => void;
}) {
  const segments = highlightSegments(text, entities, findRanges);
  return (
    <>
      {segments.map((s) => {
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
          const checked = checkedIds.includes(e.id);
          const classes = [
            "review-mark",
            selected && "is-selected",
            checked && "is-checked",
            (selected || checked) && "is-active",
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
      })}
    </>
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
    <li>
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
