// Where entities and find hits sit in a page's text. Offsets are UTF-16 code
// units, as the web view holds the text.

import type { ReviewPage, Span } from "./types";
import type { Entity } from "../jobs/types";

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

/**
 * The start of the occurrence of `needle` nearest to `at` (the earliest of
 * equally near ones), overlapping occurrences included; -1 when there is none.
 * Searched in windows around `at` that grow fourfold, so that an offset a
 * little off (a detector counting in other units) costs in proportion to how
 * far off it is, not to the length of the text.
 */
function nearestOccurrence(text: string, needle: string, at: number): number {
  for (let reach = 64; ; reach *= 4) {
    const lo = Math.max(0, Math.min(text.length, at - reach));
    const hi = Math.min(text.length, Math.max(0, at + reach) + needle.length);
    const stretch = text.slice(lo, hi);
    let best = -1;
    for (let i = stretch.indexOf(needle); i >= 0; i = stretch.indexOf(needle, i + 1)) {
      const p = lo + i;
      if (best < 0 || Math.abs(p - at) < Math.abs(best - at)) best = p;
      if (p >= at) break;
    }
    // Whatever lies outside the window is farther than `reach`.
    if (best >= 0 && Math.abs(best - at) <= reach) return best;
    if (lo === 0 && hi === text.length) return best;
  }
}

/**
 * The entity's span in `text`: its own offsets when they point at its text,
 * otherwise the occurrence of its text nearest to its start (the earliest of
 * equally near ones), otherwise none.
 */
export function resolveEntitySpan(text: string, entity: Pick<Entity, "text" | "start" | "end">): Span | null {
  const { start, end } = entity;
  const value = typeof entity.text === "string" ? entity.text : "";
  if (isInt(start) && isInt(end) && start >= 0 && start < end && end <= text.length) {
    if (value === "" || text.slice(start, end) === value) return { start, end };
  }
  if (value === "") return null;
  const at = isInt(start) ? nearestOccurrence(text, value, start) : text.indexOf(value);
  return at < 0 ? null : { start: at, end: at + value.length };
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
  entity?: Entity;
  /** Index into the find ranges when the segment lies inside a hit. */
  findIndex?: number;
}

/** A kept entity mark: its span in the page text. */
export type EntitySpan = Span & { entity: Entity };

/** The entities' spans in `text` (see `resolveEntitySpan`), sorted by start ascending and then end descending. */
export function sortedEntitySpans(text: string, entities: readonly Entity[]): EntitySpan[] {
  const spans: EntitySpan[] = [];
  const astray: Entity[] = [];
  for (const entity of entities) {
    const { start, end } = entity;
    const value = typeof entity.text === "string" ? entity.text : "";
    const own = isInt(start) && isInt(end) && start >= 0 && start < end && end <= text.length;
    if (own && (value === "" || text.slice(start, end) === value)) spans.push({ start, end, entity });
    else if (value !== "") astray.push(entity);
  }
  if (astray.length < MANY_ASTRAY) {
    for (const entity of astray) {
      const span = resolveEntitySpan(text, entity);
      if (span) spans.push({ ...span, entity });
    }
  } else {
    // Many offsets that miss (counted from a chunk's start, say): every
    // occurrence of their texts is found in one pass over the page per text
    // length, and each entity takes the one `resolveEntitySpan` would.
    const index = occurrencesOf(text, new Set(astray.map((e) => e.text)));
    for (const entity of astray) {
      const hits = index.get(entity.text) ?? [];
      const at = nearestIn(hits, isInt(entity.start) ? entity.start : undefined);
      if (at >= 0) spans.push({ start: at, end: at + entity.text.length, entity });
    }
  }
  return spans.sort(byStartThenLonger);
}

/** The occurrences found in the last page text searched, kept while the same text is searched again. */
let lastIndex: { text: string; hits: Map<string, number[]> } | undefined;

/** `occurrenceIndex` of the needles in `text`, reusing what an earlier search of the same text found. */
export function occurrencesOf(text: string, needles: ReadonlySet<string>): ReadonlyMap<string, readonly number[]> {
  if (!lastIndex || lastIndex.text !== text) lastIndex = { text, hits: new Map() };
  const known = lastIndex.hits;
  const missing = new Set<string>();
  for (const n of needles) if (!known.has(n)) missing.add(n);
  if (missing.size > 0) {
    const found = occurrenceIndex(text, missing);
    for (const n of missing) known.set(n, found.get(n) ?? []);
  }
  return known;
}

/** From this many entities whose offsets miss their text, they are placed through one index of the page. */
const MANY_ASTRAY = 64;

/** Of sorted positions, the nearest to `at` (the earliest of equally near), or the first without `at`; -1 for none. */
function nearestIn(hits: readonly number[], at: number | undefined): number {
  if (hits.length === 0) return -1;
  if (at === undefined) return hits[0];
  let lo = 0;
  let hi = hits.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (hits[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  const after = lo < hits.length ? hits[lo] : -1;
  const before = lo > 0 ? hits[lo - 1] : -1;
  if (before < 0) return after;
  if (after < 0) return before;
  return at - before <= after - at ? before : after;
}

/**
 * Every start of each needle in `text`, overlapping occurrences included, in
 * order: one pass over the text per distinct needle length, with a rolling
 * hash of the window and a check of the text on each hash hit.
 */
export function occurrenceIndex(text: string, needles: ReadonlySet<string>): Map<string, number[]> {
  const found = new Map<string, number[]>();
  const byLength = new Map<number, string[]>();
  for (const n of needles) {
    if (n.length === 0 || n.length > text.length) continue;
    found.set(n, []);
    const list = byLength.get(n.length);
    if (list) list.push(n);
    else byLength.set(n.length, [n]);
  }
  const BASE = 131;
  const hashOf = (s: string, from: number, length: number) => {
    let h = 0;
    for (let i = 0; i < length; i++) h = (Math.imul(h, BASE) + s.charCodeAt(from + i)) | 0;
    return h;
  };
  // A bit per hash value's low bits: most windows are turned away by it
  // without a look into the table.
  const seen = new Uint8Array(1 << 20);
  const MASK = (1 << 23) - 1;
  for (const [length, list] of byLength) {
    const table = new Map<number, string[]>();
    seen.fill(0);
    for (const n of list) {
      const h = hashOf(n, 0, length);
      const same = table.get(h);
      if (same) same.push(n);
      else table.set(h, [n]);
      seen[(h & MASK) >> 3] |= 1 << (h & 7);
    }
    let top = 1;
    for (let i = 1; i < length; i++) top = Math.imul(top, BASE);
    let h = hashOf(text, 0, length);
    for (let i = 0; ; i++) {
      if (seen[(h & MASK) >> 3] & (1 << (h & 7))) {
        const same = table.get(h);
        if (same) for (const n of same) if (text.startsWith(n, i)) found.get(n)!.push(i);
      }
      if (i + length >= text.length) break;
      h = (Math.imul(h - Math.imul(text.charCodeAt(i), top), BASE) + text.charCodeAt(i + length)) | 0;
    }
  }
  return found;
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
export function highlightSegments(text: string, entities: Entity[], findRanges: Span[]): Segment[] {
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
