// Undo and redo for one review view instance: two unbounded stacks of deep-enough
// copies of {selection, entity list}.

import type { ReviewEntity } from "./types";

export interface ReviewSnapshot {
  selectedId: string | null;
  entities: ReviewEntity[];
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

export class ReviewHistory {
  private past: ReviewSnapshot[] = [];
  private future: ReviewSnapshot[] = [];

  push(state: ReviewSnapshot): void {
    this.past.push(reviewSnapshot(state));
    this.future = [];
  }

  undo(current: ReviewSnapshot): ReviewSnapshot | undefined {
    const previous = this.past.pop();
    if (previous) this.future.push(reviewSnapshot(current));
    return previous;
  }

  redo(current: ReviewSnapshot): ReviewSnapshot | undefined {
    const next = this.future.pop();
    if (next) this.past.push(reviewSnapshot(current));
    return next;
  }

  get canUndo(): boolean {
    return this.past.length > 0;
  }

  get canRedo(): boolean {
    return this.future.length > 0;
  }
}
