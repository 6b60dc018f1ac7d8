// The review model: status helpers shared with the import, job list and export
// views, and every review operation as a pure function over the entity list.

import { resolveEntitySpan } from "./spans";
import type { ReviewPage, Span } from "./types";
import type { HistoryEntry, MergeMember, Entity } from "../jobs/types";

/** Actions that count as a decision taken by the user. */
export const reviewActions: ReadonlySet<string> = new Set([
  "accepted",
  "rejected",
  "edited",
  "label_edited",
  "merged",
  "split",
  "added",
]);

/** `at`: the time of the change (now when not given), so that one step writes one time on every entity. */
export function withHistoryEntry(
  entity: Entity,
  action: string,
  detail: Record<string, unknown>,
  at: string = new Date().toISOString(),
): Entity {
  const entry: HistoryEntry = { action, at, detail };
  return { ...entity, history: [...(entity.history ?? []), entry] };
}

/**
 * Statuses the review can trust: fusion's own "accepted" (no user decision in
 * the history) falls back to "pending".
 */
export function normalizeReviewStatuses(list: Entity[]): Entity[] {
  return list.map((entity) => {
    const raw = typeof entity.status === "string" ? entity.status.toLowerCase() : "";
    let status = "pending";
    if (raw === "rejected") status = "rejected";
    else if (raw === "accepted" && (entity.history ?? []).some((h) => reviewActions.has(h?.action))) status = "accepted";
    return { ...entity, status };
  });
}

const normalizedLists = new WeakMap<readonly Entity[], Entity[]>();

/**
 * `normalizeReviewStatuses` of a list the page keeps as a value (a job's
 * findings): worked out once per list, as the job views ask for it on every
 * drawing. The result must not be changed.
 */
export function reviewedStatuses(list: readonly Entity[]): Entity[] {
  let out = normalizedLists.get(list);
  if (!out) {
    out = normalizeReviewStatuses(list as Entity[]);
    normalizedLists.set(list, out);
  }
  return out;
}

export const acceptedEntities = (list: Entity[]): Entity[] => list.filter((e) => e.status === "accepted");

export function reviewCounts(list: Entity[]) {
  let accepted = 0;
  let rejected = 0;
  for (const e of list) {
    if (e.status === "accepted") accepted++;
    else if (e.status === "rejected") rejected++;
  }
  return { pending: list.length - accepted - rejected, accepted, rejected, total: list.length };
}

export const hasReviewDecision = (list: Entity[]): boolean =>
  list.some((e) => e.status === "accepted" || e.status === "rejected");

export const entitiesForMasking = (list: Entity[]): Entity[] => (hasReviewDecision(list) ? acceptedEntities(list) : list);

/** The first pending entity after `id`, wrapping round; the first pending one when `id` is absent. */
export function nextPendingId(list: Entity[], id: string | null | undefined): string | undefined {
  const at = list.findIndex((e) => e.id === id);
  if (at < 0) return list.find((e) => e.status === "pending")?.id;
  for (let step = 1; step < list.length; step++) {
    const e = list[(at + step) % list.length];
    if (e.status === "pending") return e.id;
  }
  return undefined;
}

const methodKeys: Record<string, string> = {
  regex: "review.method.regex",
  gliner: "review.method.gliner",
  slm: "review.method.slm",
  manual: "review.method.manual",
};

export function detectionMethods(sources: string[] | null | undefined, t: (key: string) => string): string {
  if (!sources || sources.length === 0) return "—";
  return sources
    .map((s) => {
      const key = String(s).trim().toLowerCase();
      return methodKeys[key] ? t(methodKeys[key]) : key;
    })
    .join(", ");
}

/** "prefix_<ms>_<6 base-36 chars>" */
export function reviewEntityId(prefix: string): string {
  let tail = "";
  while (tail.length < 6) tail += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}_${Date.now()}_${tail}`;
}

// ---------------------------------------------------------------- decisions

export function decideEntity(
  list: Entity[],
  id: string,
  status: "accepted" | "rejected",
): { entities: Entity[]; selectedId: string } | null {
  if (!list.some((e) => e.id === id)) return null;
  const entities = list.map((e) => (e.id === id ? withHistoryEntry({ ...e, status }, status, { edited_by: "user" }) : e));
  return { entities, selectedId: nextPendingId(entities, id) ?? id };
}

export function decideAllPending(list: Entity[], status: "accepted" | "rejected"): Entity[] {
  const at = new Date().toISOString();
  return list.map((e) =>
    e.status === "pending" ? withHistoryEntry({ ...e, status }, status, { edited_by: "user", bulk: true }, at) : e,
  );
}

/** `label` is already canonical; null when nothing changes. */
export function relabelEntity(list: Entity[], id: string, label: string): Entity[] | null {
  const target = list.find((e) => e.id === id);
  if (!target || !label || label === target.label) return null;
  return list.map((e) => {
    if (e.id !== id) return e;
    const status = e.status === "rejected" ? "rejected" : "accepted";
    return withHistoryEntry({ ...e, label, status }, "label_edited", {
      edited_by: "user",
      old_label: e.label,
      new_label: label,
    });
  });
}

// ---------------------------------------------------------------- merge and split

export type EditResult = { ok: true; entities: Entity[]; selectedId: string; count?: number } | { ok: false; error: string };

const pageOf = (e: Entity): number => (typeof e.page === "number" ? e.page : 1);

function pageText(pages: ReviewPage[], pageNumber: number): string | undefined {
  return pages.find((p) => p.page_number === pageNumber)?.text;
}

/** The checked ids when two or more are checked, else the selected entity and the one after it. */
export function mergeCandidateIds(checked: string[], selectedId: string | null | undefined, filtered: Entity[]): string[] {
  if (checked.length >= 2) return checked;
  if (!selectedId) return [];
  const at = filtered.findIndex((e) => e.id === selectedId);
  const next = at < 0 ? filtered[0] : filtered[at + 1];
  return next ? [selectedId, next.id] : [selectedId];
}

export function mergeEntities(list: Entity[], pages: ReviewPage[], rawIds: string[]): EditResult {
  const ids = [...new Set(rawIds)];
  if (ids.length < 2) return { ok: false, error: "Select at least two entities to merge" };
  const picked = list.filter((e) => ids.includes(e.id));
  if (picked.length < 2) return { ok: false, error: "Could not find selected entities" };

  const pageNumbers = picked.map(pageOf);
  const singlePage = pageNumbers.every((p) => p === pageNumbers[0]);
  const text = singlePage ? pageText(pages, pageNumbers[0]) : undefined;
  // Offsets are trusted only where they point at the entity's text in the page.
  const spans = new Map<string, Span | null>();
  for (const e of picked) {
    const raw =
      typeof e.start === "number" && typeof e.end === "number" && e.end > e.start ? { start: e.start, end: e.end } : null;
    spans.set(e.id, text !== undefined && raw ? resolveEntitySpan(text, e) : raw);
  }
  const ordered = [...picked].sort((a, b) => {
    const sa = spans.get(a.id);
    const sb = spans.get(b.id);
    if (sa && sb && sa.start !== sb.start) return sa.start - sb.start;
    if (sa && !sb) return -1;
    if (!sa && sb) return 1;
    return String(a.text ?? "").localeCompare(String(b.text ?? ""));
  });

  let mergedText: string;
  let start: number | null = null;
  let end: number | null = null;
  if (text && ordered.every((e) => spans.get(e.id))) {
    start = Math.min(...ordered.map((e) => spans.get(e.id)!.start));
    end = Math.max(...ordered.map((e) => spans.get(e.id)!.end));
    mergedText = text.slice(start, end);
  } else {
    mergedText = ordered
      .map((e) => e.text ?? "")
      .join(" ")
      .replace(/\s+/g, " ")
      .trim();
  }
  if (!mergedText) return { ok: false, error: "Merged text would be empty" };

  const sources: string[] = [];
  for (const e of ordered) for (const s of e.sources ?? []) if (s && !sources.includes(s)) sources.push(s);
  if (!sources.includes("manual")) sources.push("manual");
  const confidence = Math.max(...ordered.map((e) => (typeof e.confidence === "number" ? e.confidence : 0)));
  const firstValue = (key: "chunk" | "rule") =>
    (ordered.find((e) => e[key] !== undefined && e[key] !== null && e[key] !== "")?.[key] as string | undefined) ?? null;
  // Joined texts are found nowhere in the page: what each entity masked is kept beside them.
  const members: MergeMember[] | undefined =
    start === null
      ? ordered.flatMap((e) =>
          Array.isArray(e.members) && e.members.length > 0
            ? e.members
            : [
                {
                  text: e.text ?? "",
                  start: spans.get(e.id)?.start ?? null,
                  end: spans.get(e.id)?.end ?? null,
                  page: typeof e.page === "number" ? e.page : null,
                  label: e.label,
                },
              ],
        )
      : undefined;
  const id = reviewEntityId("merged");
  const merged: Entity = withHistoryEntry(
    {
      id,
      label: ordered[0].label,
      text: mergedText,
      start,
      end,
      confidence,
      sources,
      status: "accepted",
      page: singlePage ? pageNumbers[0] : (ordered[0].page ?? null),
      chunk: firstValue("chunk"),
      rule: firstValue("rule"),
      history: [],
      ...(members ? { members } : {}),
      provenance: {
        sources,
        confidence,
        contributors: ordered.map((e) => ({
          id: e.id,
          source: e.sources?.[0] ?? "manual",
          confidence: e.confidence,
          rule: e.rule,
        })),
      },
    },
    "merged",
    { edited_by: "user", from_ids: ordered.map((e) => e.id), from_texts: ordered.map((e) => e.text) },
  );
  return { ok: true, entities: [...list.filter((e) => !ids.includes(e.id)), merged], selectedId: id, count: ids.length };
}

export const defaultSplitOffset = (text: string): number => Math.max(1, Math.floor((text ?? "").length / 2));

export function splitEntity(list: Entity[], pages: ReviewPage[], id: string, offset: number): EditResult {
  const at = list.findIndex((e) => e.id === id);
  if (at < 0) return { ok: false, error: "Entity not found" };
  const entity = list[at];
  const text = entity.text ?? "";
  if (text.length < 2) return { ok: false, error: "Entity text is too short to split" };
  if (!Number.isFinite(offset) || offset <= 0 || offset >= text.length)
    return { ok: false, error: `Split offset must be between 1 and ${text.length - 1}` };
  const cut = Math.floor(offset);
  const leftRaw = text.slice(0, cut);
  const rightRaw = text.slice(cut);
  const left = leftRaw.replace(/\s+$/u, "");
  const right = rightRaw.replace(/^\s+/u, "");
  if (!left || !right) return { ok: false, error: "Split would create an empty part — adjust the offset" };

  let leftSpan: [number | null, number | null];
  let rightSpan: [number | null, number | null];
  if (typeof entity.start === "number" && typeof entity.end === "number") {
    const page = pageText(pages, pageOf(entity));
    const span = page === undefined ? { start: entity.start, end: entity.end } : resolveEntitySpan(page, entity);
    if (span) {
      leftSpan = [span.start, span.start + left.length];
      rightSpan = [span.start + cut + (rightRaw.length - right.length), span.end];
    } else {
      // Offsets that do not point at the text are not carried into the halves.
      leftSpan = [null, null];
      rightSpan = [null, null];
    }
  } else {
    leftSpan = [typeof entity.start === "number" ? entity.start : null, null];
    rightSpan = [null, typeof entity.end === "number" ? entity.end : null];
  }

  const sources = [...new Set((entity.sources ?? []).filter(Boolean))];
  if (!sources.includes("manual")) sources.push("manual");
  const provenance = {
    sources: entity.sources ?? [],
    confidence: entity.confidence,
    contributors: [{ id: entity.id, source: "manual", confidence: entity.confidence, rule: entity.rule }],
  };
  const half = (prefix: string, side: string, part: string, span: [number | null, number | null]) =>
    withHistoryEntry(
      {
        ...entity,
        id: reviewEntityId(prefix),
        text: part,
        start: span[0],
        end: span[1],
        sources,
        status: "accepted",
        history: [],
        provenance,
      },
      "split",
      { edited_by: "user", side, from_id: entity.id, at: cut },
    );
  const l = half("split_l", "left", left, leftSpan);
  const r = half("split_r", "right", right, rightSpan);
  const entities = [...list.slice(0, at), l, r, ...list.slice(at + 1)];
  return { ok: true, entities, selectedId: l.id };
}

/** A hand-made entity on the current page; null when text, label or page is missing. */
export function addManualEntity(
  list: Entity[],
  page: ReviewPage | undefined,
  rawText: string,
  label: string,
): { entities: Entity[]; selectedId: string } | null {
  const text = rawText.trim();
  if (!text || !label || !page) return null;
  const at = (page.text ?? "").indexOf(text);
  const id = `manual_${Date.now()}`;
  const entity = withHistoryEntry(
    {
      id,
      label,
      text,
      start: at >= 0 ? at : null,
      end: at >= 0 ? at + text.length : null,
      confidence: 1,
      sources: ["manual"],
      status: "accepted",
      page: page.page_number,
      chunk: null,
      rule: null,
      history: [],
      provenance: { sources: ["manual"], confidence: 1, contributors: [{ id, source: "manual", confidence: 1 }] },
    },
    "added",
    { edited_by: "user" },
  );
  return { entities: [...list, entity], selectedId: id };
}

// ---------------------------------------------------------------- filtering

export const statusFilters = ["ALL", "PENDING", "ACCEPTED", "REJECTED"] as const;

export function labelFilterValues(list: Entity[]): string[] {
  const labels = [...new Set(list.map((e) => e.label).filter((l) => typeof l === "string" && l !== ""))];
  return labels.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function filterEntities(list: Entity[], filter: string, search: string): Entity[] {
  const q = search.trim().toLowerCase();
  if (filter === "ALL" && !q) return list;
  return list.filter((e) => {
    if (filter === "PENDING" || filter === "ACCEPTED" || filter === "REJECTED") {
      if (e.status !== filter.toLowerCase()) return false;
    } else if (filter !== "ALL" && e.label !== filter) return false;
    if (!q) return true;
    return [e.text ?? "", e.label ?? "", (e.sources ?? []).join(" ")].some((f) => f.toLowerCase().includes(q));
  });
}

export type ChunkSpan = { id: string; page_start: number; page_end: number };

/**
 * The page each entity is shown on. Detectors give an entity the first page of
 * its chunk; for a chunk that spans pages, the entity goes to the first page,
 * in order, whose text holds it, counting occurrences so that the second
 * entity with the same text in a chunk goes to the page of the second
 * occurrence. An entity whose chunk is unknown or single-page, or whose text is
 * on none of the pages, keeps its page. The input records are not changed.
 */
export function assignEntityPages<T extends Entity>(
  entities: T[],
  chunks: readonly ChunkSpan[],
  pages: readonly ReviewPage[],
): T[] {
  const byId = new Map(chunks.map((c) => [c.id, c]));
  const seen = new Map<string, number>();
  const order = entities
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (typeof a.e.start === "number" && typeof b.e.start === "number" ? a.e.start - b.e.start : 0) || a.i - b.i);
  const pageOf = new Map<number, number>();
  for (const { e, i } of order) {
    const chunk = typeof e.chunk === "string" ? byId.get(e.chunk) : undefined;
    const text = typeof e.text === "string" ? e.text : "";
    if (!chunk || chunk.page_end <= chunk.page_start || text === "") continue;
    const key = `${chunk.id}\u0000${text}`;
    const nth = seen.get(key) ?? 0;
    seen.set(key, nth + 1);
    let count = 0;
    for (const page of pages) {
      if (page.page_number < chunk.page_start || page.page_number > chunk.page_end) continue;
      let at = page.text.indexOf(text);
      while (at >= 0) {
        if (count === nth) break;
        count++;
        at = page.text.indexOf(text, at + text.length);
      }
      if (at >= 0) {
        pageOf.set(i, page.page_number);
        break;
      }
    }
  }
  return entities.map((e, i) => (pageOf.has(i) && pageOf.get(i) !== e.page ? { ...e, page: pageOf.get(i) } : e));
}
