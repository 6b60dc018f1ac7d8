import type { DocumentPage } from "../jobs/types";

// Records the review works on besides the entity (`Entity` of jobs/types,
// which holds the review's fields too).

/** What the review reads of a page. */
export type ReviewPage = Pick<DocumentPage, "page_number" | "text">;

export interface Span {
  start: number;
  end: number;
}
