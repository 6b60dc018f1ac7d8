// Where entities and find hits sit in a page's text. Offsets are UTF-16 code
// units, as the web view holds the text.

import type { ReviewEntity, ReviewPage, Span } from "./types";

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

/** Every start of `needle` in `text`, overlapping occurrences included. */
function occurrences(text: string, needle: string): number[] {
  const found: number[] = [];
  let from = 0;
  for (;;) {
    const at = text.indexOf(needle, from);
    if (at < 0) return found;
    found.push(at);
    from = at + 1;
  }
}

/**
 * The entity's span in `text`: its own offsets when they point at its text,
 * otherwise the occurrence of its text nearest to its start (the earliest of
 * equally near ones), otherwise none.
 */
export function resolveEntitySpan(text: string, entity: Pick<ReviewEntity, "text" | "start" | "end">): Span | null {
  const { start, end } = entity;
  const value = typeof entity.text === "string" ? entity.text : "";
  if (isInt(start) && isInt(end) && start >= 0 && start < end && end <= text.length) {
    if (value === "" || text.slice(start, end) === value) return { start, end };
  }
  if (value === "") return null;
  const hits = occurrences(text, value);
  if (hits.length === 0) return null;
  if (hits.length === 1 || !isInt(start)) return { start: hits[0], end: hits[0] + value.length };
  let best = hits[0];
  for (const at of hits) {
    if (Math.abs(at - start) < Math.abs(best - start)) best = at;
  }
  return { start: best, end: best + value.length };
}

export interface FindHit {
  pageIndex: number;
  pageNumber: number;
  start: number;
  end: number;
}

/** Case-insensitive, non-overlapping hits of the trimmed query in every page. */
export function findInPages(pages: ReviewPage[], query: string): FindHit[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [];
  const hits: FindHit[] = [];
  pages.forEach((page, pageIndex) => {
    const hay = (page.text ?? "").toLowerCase();
    let from = 0;
    for (;;) {
      const at = hay.indexOf(needle, from);
      if (at < 0) break;
      hits.push({ pageIndex, pageNumber: page.page_number, start: at, end: at + needle.length });
      from = at + needle.length;
    }
  });
  return hits;
}

export interface Segment {
  start: number;
  end: number;
  text: string;
  /** The kept entity whose mark covers this segment. */
  entity?: ReviewEntity;
  /** Index into the find ranges when the segment lies inside a hit. */
  findIndex?: number;
}

/**
 * Cuts the page text into plain, entity and find segments. Entity marks never
 * overlap: sorted by start, longer first, a span starting before the end of the
 * last kept one is dropped.
 */
export function highlightSegments(text: string, entities: ReviewEntity[], findRanges: Span[]): Segment[] {
  const spans: Array<Span & { entity: ReviewEntity }> = [];
  for (const entity of entities) {
    const span = resolveEntitySpan(text, entity);
    if (span) spans.push({ ...span, entity });
  }
  spans.sort((a, b) => a.start - b.start || b.end - a.end);
  const kept: typeof spans = [];
  for (const span of spans) {
    const last = kept[kept.length - 1];
    if (last && span.start < last.end) continue;
    kept.push(span);
  }
  const cuts = new Set<number>([0, text.length]);
  for (const s of kept) cuts.add(s.start).add(s.end);
  for (const r of findRanges) {
    cuts.add(Math.max(0, Math.min(text.length, r.start)));
    cuts.add(Math.max(0, Math.min(text.length, r.end)));
  }
  const points = [...cuts].sort((a, b) => a - b);
  const segments: Segment[] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const start = points[i];
    const end = points[i + 1];
    if (end <= start) continue;
    const segment: Segment = { start, end, text: text.slice(start, end) };
    const owner = kept.find((s) => s.start <= start && end <= s.end);
    if (owner) segment.entity = owner.entity;
    const findIndex = findRanges.findIndex((r) => r.start <= start && end <= r.end);
    if (findIndex >= 0) segment.findIndex = findIndex;
    segments.push(segment);
  }
  return segments;
}
