import type { DocumentPage, Entity } from "../jobs/types";

// Records the review works on: entity records as fusion produced them, plus the
// review fields (`status`, `history`, a new `provenance` on edited entities).

export interface HistoryEntry {
  action: string;
  at: string;
  detail: Record<string, unknown>;
}

/** An entity with the review's fields. */
export type ReviewEntity = Entity & {
  status?: string;
  history?: HistoryEntry[];
  provenance?: unknown;
  /**
   * Set by a merge whose text is not one stretch of the page (entities on two
   * pages, or one without a span): the merged entities' own texts and spans,
   * each masked on its own.
   */
  members?: MergeMember[];
};

/** One entity a merge took in, as it stood in the page. */
export interface MergeMember {
  text: string;
  start: number | null;
  end: number | null;
  page: number | null;
  label: string;
}

/** What the review reads of a page. */
export type ReviewPage = Pick<DocumentPage, "page_number" | "text">;

export interface Span {
  start: number;
  end: number;
}
