// The review view's state and its reducer: every change goes through the pure
// operations of the review model, with undo and redo over the history stacks.
// Find in document keeps its own state (useFind).

import { canonicalLabel } from "../labels/labels";
import { emptyHistory, pushHistory, stepHistory, type ReviewHistory } from "./history";
import {
  addManualEntity,
  decideAllPending,
  decideEntity,
  defaultSplitOffset,
  filterEntities,
  mergeCandidateIds,
  mergeEntities,
  relabelEntity,
  reviewCounts,
  splitEntity,
  type EditResult,
} from "./model";
import type { ReviewPage } from "./types";
import type { Entity } from "../jobs/types";

/** A success line as a catalogue key, rendered in the language current when shown. */
export interface ReviewNotice {
  key: string;
  params?: Record<string, number>;
}

export interface ReviewState {
  pages: ReviewPage[];
  entities: Entity[];
  selectedId: string | null;
  checked: string[];
  pageIndex: number;
  zoom: number;
  thumbsHidden: boolean;
  panelHidden: boolean;
  search: string;
  filter: string;
  addOpen: boolean;
  addText: string;
  addLabel: string;
  /** The label field: follows the selected entity's record. */
  labelField: string;
  /** The split offset: follows the selected entity's record. */
  splitOffset: number;
  shortcutsOpen: boolean;
  success: ReviewNotice | null;
  /** The model's error text as it gave it. */
  error: string;
  history: ReviewHistory;
  /** Counts the changes handed to the shell: committed edits, undo and redo. */
  revision: number;
}

export type ReviewAction =
  | { type: "decide"; status: "accepted" | "rejected" }
  | { type: "decideAll"; status: "accepted" | "rejected" }
  | { type: "saveLabel" }
  | { type: "merge" }
  | { type: "split" }
  | { type: "add" }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "click"; id: string; toggle: boolean }
  | { type: "step"; delta: 1 | -1 }
  | { type: "clearChecked" }
  | { type: "page"; index: number }
  | { type: "stepPage"; delta: 1 | -1 }
  | { type: "zoom"; delta: number }
  | { type: "zoomReset" }
  | { type: "toggle"; what: "thumbsHidden" | "panelHidden" | "addOpen" }
  | { type: "shortcuts"; open: boolean }
  | { type: "pages"; pages: ReviewPage[] }
  | { type: "field"; field: "search" | "filter" | "addText" | "addLabel" | "labelField"; value: string }
  | { type: "splitOffset"; value: number };

export const ZOOM_MIN = 75;
export const ZOOM_MAX = 200;

export function initialReviewState(entities: Entity[], pages: ReviewPage[]): ReviewState {
  const blank: ReviewState = {
    pages,
    entities,
    selectedId: null,
    checked: [],
    pageIndex: 0,
    zoom: 100,
    thumbsHidden: false,
    panelHidden: false,
    search: "",
    filter: "ALL",
    addOpen: false,
    addText: "",
    addLabel: "شخص",
    labelField: "",
    splitOffset: 1,
    shortcutsOpen: false,
    success: null,
    error: "",
    history: emptyHistory,
    revision: 0,
  };
  return follow(blank, { ...blank, selectedId: entities[0]?.id ?? null }, true);
}

export const filteredEntities = (s: ReviewState): Entity[] => filterEntities(s.entities, s.filter, s.search);

const selectedOf = (s: ReviewState) => s.entities.find((e) => e.id === s.selectedId);

/**
 * What follows a change of selection: the label field and the split offset are
 * reset whenever the selected entity's record changes (another selection, or
 * any change to that entity), and a newly selected entity on a known page
 * brings that page into view.
 */
function follow(prev: ReviewState, next: ReviewState, initial = false): ReviewState {
  const selected = selectedOf(next);
  let out = next;
  if (initial || selected !== selectedOf(prev)) {
    out = { ...out, labelField: selected?.label ?? "", splitOffset: defaultSplitOffset(selected?.text ?? "") };
  }
  if ((initial || next.selectedId !== prev.selectedId) && typeof selected?.page === "number") {
    const at = next.pages.findIndex((p) => p.page_number === selected.page);
    if (at >= 0 && at !== out.pageIndex) out = { ...out, pageIndex: at };
  }
  return out;
}

/** A change of the list: the current list and selection go onto the history first. */
function commit(s: ReviewState, entities: Entity[], selectedId?: string | null): ReviewState {
  return {
    ...s,
    history: pushHistory(s.history, { selectedId: s.selectedId, entities: s.entities }),
    entities,
    selectedId: selectedId === undefined ? s.selectedId : selectedId,
    revision: s.revision + 1,
  };
}

/** Merge and split: a refusal shows the model's error, a success clears it. */
function edit(s: ReviewState, r: EditResult, success: ReviewNotice): ReviewState {
  if (!r.ok) return { ...s, error: r.error, success: null };
  return { ...commit(s, r.entities, r.selectedId), checked: [], success, error: "" };
}

function change(s: ReviewState, a: ReviewAction): ReviewState {
  switch (a.type) {
    case "decide": {
      const r = s.selectedId ? decideEntity(s.entities, s.selectedId, a.status) : null;
      return r ? commit(s, r.entities, r.selectedId) : s;
    }
    case "decideAll":
      if (reviewCounts(s.entities).pending === 0) return s;
      return {
        ...commit(s, decideAllPending(s.entities, a.status)),
        success: { key: a.status === "accepted" ? "review.acceptedAllPending" : "review.rejectedAllPending" },
      };
    case "saveLabel": {
      const next = s.selectedId ? relabelEntity(s.entities, s.selectedId, canonicalLabel(s.labelField)) : null;
      return next ? { ...commit(s, next), success: { key: "review.labelUpdated" } } : s;
    }
    case "merge": {
      const r = mergeEntities(s.entities, s.pages, mergeCandidateIds(s.checked, s.selectedId, filteredEntities(s)));
      return edit(s, r, { key: "review.merged", params: { count: r.ok ? (r.count ?? 0) : 0 } });
    }
    case "split":
      if (!s.selectedId) return s;
      return edit(s, splitEntity(s.entities, s.pages, s.selectedId, s.splitOffset), { key: "review.splitDone" });
    case "add": {
      const r = addManualEntity(s.entities, s.pages[s.pageIndex], s.addText, canonicalLabel(s.addLabel));
      if (!r) return s;
      return { ...commit(s, r.entities, r.selectedId), addOpen: false, addText: "", success: { key: "review.entityAdded" } };
    }
    case "undo":
    case "redo": {
      const r = stepHistory(s.history, a.type, { selectedId: s.selectedId, entities: s.entities });
      if (!r) return s;
      return { ...s, history: r.stacks, ...r.snapshot, revision: s.revision + 1 };
    }
    case "click": {
      let checked: string[] = [];
      if (a.toggle) {
        const base = s.checked.length === 0 && s.selectedId && s.selectedId !== a.id ? [s.selectedId] : s.checked;
        checked = base.includes(a.id) ? base.filter((x) => x !== a.id) : [...base, a.id];
      }
      return { ...s, checked, selectedId: a.id };
    }
    case "step": {
      const list = filteredEntities(s);
      if (list.length === 0) return s;
      const at = list.findIndex((e) => e.id === s.selectedId);
      if (at < 0) return { ...s, selectedId: list[0].id };
      const next = list[at + a.delta];
      return next ? { ...s, selectedId: next.id } : s;
    }
    case "clearChecked":
      return { ...s, checked: [] };
    case "page":
      return { ...s, pageIndex: a.index };
    case "stepPage":
      return { ...s, pageIndex: Math.min(Math.max(0, s.pageIndex + a.delta), Math.max(0, s.pages.length - 1)) };
    case "zoom":
      return { ...s, zoom: Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, s.zoom + a.delta)) };
    case "zoomReset":
      return { ...s, zoom: 100 };
    case "toggle":
      return { ...s, [a.what]: !s[a.what] };
    case "shortcuts":
      return { ...s, shortcutsOpen: a.open };
    case "pages":
      return { ...s, pages: a.pages };
    case "field":
      return { ...s, [a.field]: a.value };
    case "splitOffset":
      return { ...s, splitOffset: a.value };
  }
}

export function reviewReducer(s: ReviewState, a: ReviewAction): ReviewState {
  const next = change(s, a);
  return next === s ? s : follow(s, next);
}
