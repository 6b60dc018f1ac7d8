// Small drawing pieces of the review view: status words, reasons of disabled
// controls, the tool buttons, the split preview, an entity's history and the
// shortcuts dialog.

import { Button, Dialog } from "../components";
import { translate as t } from "../i18n/i18n";
import { detectionMethods, reviewActions } from "./model";
import type { Entity } from "../jobs/types";

export const methodsOf = (e: Entity) => detectionMethods(e.sources, t);
/** A confidence between 0 and 1 as a whole percentage. */
export const percent = (c: unknown) => `${Math.round((typeof c === "number" ? c : 0) * 100)}%`;

/** A control that is disabled carries its reason as tooltip and in its accessible name. */
export function reasonProps(label: string, reason: string | false | undefined) {
  return reason ? { disabled: true, title: reason, "aria-label": `${label}: ${reason}` } : { disabled: false };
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
                <kbd dir="ltr">{key}</kbd>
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

export function HistoryList({ entity }: { entity: Entity }) {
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
