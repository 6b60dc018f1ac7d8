// Records the review works on: entity records as fusion produced them, plus the
// review fields (`status`, `history`, a new `provenance` on edited entities).

export interface HistoryEntry {
  action: string;
  at: string;
  detail: Record<string, unknown>;
}

export interface ReviewEntity {
  id: string;
  label: string;
  text: string;
  start?: number | null;
  end?: number | null;
  confidence?: number;
  sources?: string[];
  status?: string;
  page?: number | null;
  chunk?: string | null;
  rule?: string | null;
  history?: HistoryEntry[];
  provenance?: unknown;
  /**
   * Set by a merge whose text is not one stretch of the page (entities on two
   * pages, or one without a span): the merged entities' own texts and spans,
   * each masked on its own.
   */
  members?: MergeMember[];
  [key: string]: unknown;
}

/** One entity a merge took in, as it stood in the page. */
export interface MergeMember {
  text: string;
  start: number | null;
  end: number | null;
  page: number | null;
  label: string;
}

export interface ReviewPage {
  page_number: number;
  text: string;
}

export interface ReviewDocument {
  document_id?: string;
  pages: ReviewPage[];
  [key: string]: unknown;
}

export interface ReviewSession {
  document: ReviewDocument;
  filename: string;
  path: string;
  sourceTrusted?: boolean;
  sourceMissing?: boolean;
  entities: ReviewEntity[];
}

export interface Span {
  start: number;
  end: number;
}
