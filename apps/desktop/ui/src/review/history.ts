// Undo and redo for one review view instance: two unbounded stacks of deep-enough
// copies of {selection, entity list}, kept as an immutable value in the view's
// state.

import type { Entity } from "../jobs/types";

export interface ReviewSnapshot {
  selectedId: string | null;
  entities: Entity[];
}

export function reviewSnapshot(state: ReviewSnapshot): ReviewSnapshot {
  return {
    selectedId: state.selectedId,
    entities: state.entities.map((e) => ({
      ...e,
      sources: [...(e.sources ?? [])],
      history: (e.history ?? []).map((h) => ({ ...h, detail: { ...h.detail } })),
    })),
  };
}

export interface ReviewHistory {
  readonly past: readonly ReviewSnapshot[];
  readonly future: readonly ReviewSnapshot[];
}

export const emptyHistory: ReviewHistory = { past: [], future: [] };

/** The stacks after a change made from `state`: a copy of it on `past`, `future` emptied. */
export const pushHistory = (stacks: ReviewHistory, state: ReviewSnapshot): ReviewHistory => ({
  past: [...stacks.past, reviewSnapshot(state)],
  future: [],
});

/**
 * Undo or redo from `current`: the snapshot to restore and the stacks after
 * it (a copy of `current` on the other stack); undefined when there is none.
 */
export function stepHistory(
  stacks: ReviewHistory,
  which: "undo" | "redo",
  current: ReviewSnapshot,
): { stacks: ReviewHistory; snapshot: ReviewSnapshot } | undefined {
  const from = which === "undo" ? stacks.past : stacks.future;
  const to = which === "undo" ? stacks.future : stacks.past;
  if (from.length === 0) return undefined;
  const snapshot = from[from.length - 1];
  const rest = from.slice(0, -1);
  const other = [...to, reviewSnapshot(current)];
  return { snapshot, stacks: which === "undo" ? { past: rest, future: other } : { past: other, future: rest } };
}

export const canUndo = (stacks: ReviewHistory): boolean => stacks.past.length > 0;
export const canRedo = (stacks: ReviewHistory): boolean => stacks.future.length > 0;
