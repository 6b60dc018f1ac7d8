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

/** A kept entity mark: its span in the page text. */
export type EntitySpan = Span & { entity: ReviewEntity };

/** The entities' spans in `text` (see `resolveEntitySpan`), sorted by start ascending and then end descending. */
export function sortedEntitySpans(text: string, entities: readonly ReviewEntity[]): EntitySpan[] {
  const spans: EntitySpan[] = [];
  for (const entity of entities) {
    const span = resolveEntitySpan(text, entity);
    if (span) spans.push({ ...span, entity });
  }
  return spans.sort(byStartThenLonger);
}

const byStartThenLonger = (a: Span, b: Span) => a.start - b.start || b.end - a.end;

/** `sorted` with one more span put in its place (a new list; `sorted` is not changed). */
export function withSpan(sorted: readonly EntitySpan[], span: EntitySpan): EntitySpan[] {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (byStartThenLonger(sorted[mid], span) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return [...sorted.slice(0, lo), span, ...sorted.slice(lo)];
}

/**
 * The marks that are drawn: walking sorted spans, a span starting before the
 * end of the last kept one is dropped, so marks never overlap and the
 * earlier, longer span wins.
 */
export function keptSpans(sorted: readonly EntitySpan[]): EntitySpan[] {
  const kept: EntitySpan[] = [];
  for (const span of sorted) {
    const last = kept[kept.length - 1];
    if (last && span.start < last.end) continue;
    kept.push(span);
  }
  return kept;
}

/** Index of the first span in `spans` (sorted by start) that ends after `at`; spans must not overlap. */
export function firstEndingAfter(spans: readonly Span[], at: number): number {
  let lo = 0;
  let hi = spans.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (spans[mid].end <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Cuts the stretch [from, to) of the page text into plain, entity and find
 * segments. `kept` are the marks (sorted, never overlapping, see `keptSpans`);
 * `findRanges` are hits that do not overlap one another, in any order. A mark
 * or hit that reaches past either end is cut there.
 */
export function segmentsIn(
  text: string,
  kept: readonly EntitySpan[],
  findRanges: readonly Span[],
  from = 0,
  to = text.length,
): Segment[] {
  const lo = Math.max(0, Math.min(from, text.length));
  const hi = Math.max(lo, Math.min(to, text.length));
  const marks: EntitySpan[] = [];
  for (let k = firstEndingAfter(kept, lo); k < kept.length && kept[k].start < hi; k++) marks.push(kept[k]);
  const hits = findRanges
    .map((r, index) => ({ start: Math.max(lo, r.start), end: Math.min(hi, r.end), index }))
    .filter((r) => r.start < r.end)
    .sort((a, b) => a.start - b.start);
  const cuts = new Set<number>([lo, hi]);
  for (const s of marks) cuts.add(Math.max(lo, s.start)).add(Math.min(hi, s.end));
  for (const r of hits) cuts.add(r.start).add(r.end);
  const points = [...cuts].sort((a, b) => a - b);
  const segments: Segment[] = [];
  let m = 0;
  let h = 0;
  for (let i = 0; i + 1 < points.length; i++) {
    const start = points[i];
    const end = points[i + 1];
    if (end <= start) continue;
    const segment: Segment = { start, end, text: text.slice(start, end) };
    while (m < marks.length && marks[m].end <= start) m++;
    if (m < marks.length && marks[m].start <= start && end <= marks[m].end) segment.entity = marks[m].entity;
    while (h < hits.length && hits[h].end <= start) h++;
    if (h < hits.length && hits[h].start <= start && end <= hits[h].end) segment.findIndex = hits[h].index;
    segments.push(segment);
  }
  return segments;
}

/**
 * Cuts the page text into plain, entity and find segments. Entity marks never
 * overlap: sorted by start, longer first, a span starting before the end of the
 * last kept one is dropped.
 */
export function highlightSegments(text: string, entities: ReviewEntity[], findRanges: Span[]): Segment[] {
  return segmentsIn(text, keptSpans(sortedEntitySpans(text, entities)), findRanges);
}

/**
 * Stretches of the page text, each about `size` code units long, drawn as one
 * block each so that a long text is laid out and marked a block at a time.
 * A stretch ends after a line break; a line longer than four stretches is cut
 * after a space, or anywhere but inside a surrogate pair.
 */
export function textBlocks(text: string, size = 2000): Span[] {
  const blocks: Span[] = [];
  let start = 0;
  while (start < text.length) {
    if (text.length - start <= size) {
      blocks.push({ start, end: text.length });
      break;
    }
    let end = text.indexOf("\n", start + size);
    if (end >= 0 && end - start <= 4 * size) end += 1;
    else {
      const limit = Math.min(text.length, start + 4 * size);
      if (end < 0 && limit === text.length) end = text.length;
      else {
        const space = text.lastIndexOf(" ", limit - 1);
        end = space >= start + size ? space + 1 : limit;
        const code = text.charCodeAt(end - 1);
        if (end < text.length && code >= 0xd800 && code <= 0xdbff) end -= 1;
      }
    }
    blocks.push({ start, end });
    start = end;
  }
  return blocks;
}
