import { describe, expect, it } from "vitest";
import { canRedo, canUndo, emptyHistory, pushHistory, reviewSnapshot, stepHistory, type ReviewSnapshot } from "./history";
import {
  assignEntityPages,
  addManualEntity,
  decideAllPending,
  decideEntity,
  detectionMethods,
  entitiesForMasking,
  filterEntities,
  labelFilterValues,
  mergeCandidateIds,
  mergeEntities,
  nextPendingId,
  normalizeReviewStatuses,
  relabelEntity,
  reviewCounts,
  splitEntity,
} from "./model";
import { findInPages, highlightSegments, resolveEntitySpan } from "./spans";
import type { ReviewPage } from "./types";
import type { Entity } from "../jobs/types";

const page1 = "Ali Hassan met Sara at Riyadh. abc def";
const pages: ReviewPage[] = [
  { page_number: 1, text: page1 },
  { page_number: 2, text: "Second page mentions Sara again." },
];

function fixture(): Entity[] {
  return [
    { id: "a", label: "شخص", text: "Ali", start: 0, end: 3, confidence: 0.9, sources: ["gliner"], status: "pending", page: 1 },
    {
      id: "b",
      label: "شخص",
      text: "Hassan",
      start: 4,
      end: 10,
      confidence: 0.8,
      sources: ["regex"],
      status: "pending",
      page: 1,
      rule: "r1",
    },
    {
      id: "c",
      label: "مدينة",
      text: "Riyadh",
      start: 23,
      end: 29,
      confidence: 0.7,
      sources: ["slm"],
      status: "rejected",
      page: 1,
    },
    {
      id: "d",
      label: "شخص",
      text: "Sara",
      start: 21,
      end: 25,
      confidence: 0.6,
      sources: ["gliner", "regex"],
      status: "pending",
      page: 2,
      chunk: "c2",
    },
  ];
}

describe("status helpers", () => {
  it("normalises statuses: fusion's accepted falls back to pending, a user decision stays", () => {
    const decided = { action: "accepted", at: "x", detail: {} };
    const list = normalizeReviewStatuses([
      { id: "1", label: "L", text: "t", status: "accepted" },
      { id: "2", label: "L", text: "t", status: "ACCEPTED", history: [decided] },
      { id: "3", label: "L", text: "t", status: "Rejected" },
      { id: "4", label: "L", text: "t", status: "accepted", history: [{ action: "edited", at: "x", detail: {} }] },
      { id: "5", label: "L", text: "t" },
      { id: "6", label: "L", text: "t", status: "weird" },
    ]);
    expect(list.map((e) => e.status)).toEqual(["pending", "accepted", "rejected", "accepted", "pending", "pending"]);
    expect(reviewCounts(list)).toEqual({ pending: 3, accepted: 2, rejected: 1, total: 6 });
    expect(entitiesForMasking(list).map((e) => e.id)).toEqual(["2", "4"]);
    const undecided = normalizeReviewStatuses([{ id: "x", label: "L", text: "t", status: "accepted" }]);
    expect(entitiesForMasking(undecided)).toHaveLength(1);
  });

  it.each([
    ["after the id, wrapping round", "d", "a"],
    ["skips decided entities", "a", "b"],
    ["unknown id gives the first pending", "zz", "a"],
  ])("nextPendingId %s", (_name, from, expected) => {
    expect(nextPendingId(fixture(), from)).toBe(expected);
  });

  it("nextPendingId gives nothing when only the entity itself is pending", () => {
    const list = fixture().map((e) => ({ ...e, status: e.id === "a" ? "pending" : "accepted" }));
    expect(nextPendingId(list, "a")).toBeUndefined();
  });

  it("names detection methods", () => {
    const t = (k: string) => `<${k}>`;
    expect(detectionMethods([" Regex", "gliner", "ocr"], t)).toBe("<review.method.regex>, <review.method.gliner>, ocr");
    expect(detectionMethods([], t)).toBe("—");
    expect(detectionMethods(undefined, t)).toBe("—");
  });

  it("filters by status, label and search; label values sorted by code unit", () => {
    const list = fixture();
    expect(filterEntities(list, "PENDING", "").map((e) => e.id)).toEqual(["a", "b", "d"]);
    expect(filterEntities(list, "مدينة", "").map((e) => e.id)).toEqual(["c"]);
    expect(filterEntities(list, "ALL", "  REGEX ").map((e) => e.id)).toEqual(["b", "d"]);
    expect(filterEntities(list, "ALL", "   ").length).toBe(4);
    expect(labelFilterValues(list)).toEqual(["شخص", "مدينة"]);
  });
});

describe("merge", () => {
  it("merges on one page with page text between the outermost offsets", () => {
    const r = mergeEntities(fixture(), pages, ["b", "a"]);
    if (!r.ok) throw new Error(r.error);
    const merged = r.entities[r.entities.length - 1];
    expect(merged).toMatchObject({
      text: "Ali Hassan",
      start: 0,
      end: 10,
      label: "شخص",
      confidence: 0.9,
      status: "accepted",
      page: 1,
      sources: ["gliner", "regex", "manual"],
      rule: "r1",
      chunk: null,
    });
    expect(merged.id).toMatch(/^merged_\d+_[0-9a-z]{6}$/);
    expect(merged.history?.[0].detail).toEqual({ edited_by: "user", from_ids: ["a", "b"], from_texts: ["Ali", "Hassan"] });
    expect(r.entities.map((e) => e.id)).toEqual(["c", "d", merged.id]);
    expect(r.selectedId).toBe(merged.id);
  });

  it("merges across pages by joining texts, null offsets, first entity's page", () => {
    const r = mergeEntities(fixture(), pages, ["d", "a"]);
    if (!r.ok) throw new Error(r.error);
    const merged = r.entities[r.entities.length - 1];
    expect(merged).toMatchObject({ text: "Ali Sara", start: null, end: null, page: 1, chunk: "c2" });
  });

  it("trusts offsets only where they point at the text", () => {
    const list = fixture();
    list[1] = { ...list[1], start: 30, end: 36 }; // stale offsets: "Hassan" really sits at 4
    const r = mergeEntities(list, pages, ["a", "b"]);
    if (!r.ok) throw new Error(r.error);
    expect(r.entities[r.entities.length - 1]).toMatchObject({ text: "Ali Hassan", start: 0, end: 10 });
  });

  it.each([
    [["a"], "Select at least two entities to merge"],
    [["a", "a"], "Select at least two entities to merge"],
    [["a", "zz"], "Could not find selected entities"],
  ])("refuses %j", (ids, error) => {
    expect(mergeEntities(fixture(), pages, ids)).toEqual({ ok: false, error });
  });

  it("refuses an empty merged text", () => {
    const list: Entity[] = [
      { id: "x", label: "L", text: " ", page: 1 },
      { id: "y", label: "L", text: "", page: 3 },
    ];
    expect(mergeEntities(list, pages, ["x", "y"])).toEqual({ ok: false, error: "Merged text would be empty" });
  });

  it("picks the selected entity and the next one of the filtered list when fewer than two are checked", () => {
    const filtered = fixture();
    expect(mergeCandidateIds(["c", "d"], "a", filtered)).toEqual(["c", "d"]);
    expect(mergeCandidateIds([], "b", filtered)).toEqual(["b", "c"]);
    expect(mergeCandidateIds([], "d", filtered)).toEqual(["d"]);
    expect(mergeCandidateIds([], "zz", filtered)).toEqual(["zz", "a"]);
  });
});

describe("split", () => {
  // A key of the engine's own travels along with each half.
  const entity = {
    id: "s",
    label: "L",
    text: "abc def",
    start: 31,
    end: 38,
    sources: ["regex"],
    confidence: 0.5,
    page: 1,
    extra: 7,
  };

  it.each([3, 4])("splits abc def at %i on either side of the space", (offset) => {
    const r = splitEntity([entity], pages, "s", offset);
    if (!r.ok) throw new Error(r.error);
    const [l, rt] = r.entities;
    expect(l).toMatchObject({ text: "abc", start: 31, end: 34, status: "accepted", sources: ["regex", "manual"], extra: 7 });
    expect(rt).toMatchObject({ text: "def", start: 35, end: 38 });
    expect(l.id).toMatch(/^split_l_/);
    expect(rt.id).toMatch(/^split_r_/);
    expect(l.history?.[0].detail).toEqual({ edited_by: "user", side: "left", from_id: "s", at: offset });
    expect(r.selectedId).toBe(l.id);
  });

  it("keeps the place of the split entity and handles missing offsets", () => {
    const list = [...fixture().slice(0, 1), { ...entity, start: null }, ...fixture().slice(1, 2)];
    const r = splitEntity(list, pages, "s", 3);
    if (!r.ok) throw new Error(r.error);
    expect(r.entities.map((e) => e.text)).toEqual(["Ali", "abc", "def", "Hassan"]);
    expect([r.entities[1].start, r.entities[1].end, r.entities[2].start, r.entities[2].end]).toEqual([null, null, null, 38]);
  });

  it.each([
    [{ ...entity, text: "a" }, 1, "Entity text is too short to split"],
    [entity, 0, "Split offset must be between 1 and 6"],
    [entity, 7, "Split offset must be between 1 and 6"],
    [entity, Number.NaN, "Split offset must be between 1 and 6"],
    [{ ...entity, text: "  ab", end: 35 }, 2, "Split would create an empty part — adjust the offset"],
  ])("refuses %#", (e, offset, error) => {
    expect(splitEntity([e as Entity], pages, "s", offset as number)).toEqual({ ok: false, error });
  });

  it("reports an unknown entity", () => {
    expect(splitEntity([entity], pages, "zz", 2)).toEqual({ ok: false, error: "Entity not found" });
  });
});

describe("history", () => {
  type Op = (s: ReviewSnapshot) => ReviewSnapshot | null;
  const ops: Array<[string, Op]> = [
    ["accept", (s) => decideEntity(s.entities, "a", "accepted")],
    ["reject", (s) => decideEntity(s.entities, "a", "rejected")],
    ["accept all pending", (s) => ({ ...s, entities: decideAllPending(s.entities, "accepted") })],
    ["reject all pending", (s) => ({ ...s, entities: decideAllPending(s.entities, "rejected") })],
    ["relabel", (s) => ({ ...s, entities: relabelEntity(s.entities, "a", "مدينة")! })],
    [
      "merge",
      (s) => {
        const r = mergeEntities(s.entities, pages, ["a", "b"]);
        return r.ok ? r : null;
      },
    ],
    [
      "split",
      (s) => {
        const r = splitEntity(s.entities, pages, "b", 3);
        return r.ok ? r : null;
      },
    ],
    ["add", (s) => addManualEntity(s.entities, pages[0], "met", "شخص")],
  ];

  it.each(ops)("undo and redo of %s restore both states exactly", (_name, op) => {
    const before: ReviewSnapshot = { selectedId: "a", entities: fixture() };
    const changed = op(before);
    expect(changed).not.toBeNull();
    const after = { selectedId: changed!.selectedId ?? before.selectedId, entities: changed!.entities };
    const history = pushHistory(emptyHistory, before);
    expect(after.entities).not.toEqual(before.entities);
    const undone = stepHistory(history, "undo", after)!;
    expect(undone.snapshot).toEqual(reviewSnapshot(before));
    expect(canUndo(undone.stacks)).toBe(false);
    expect(canRedo(undone.stacks)).toBe(true);
    const redone = stepHistory(undone.stacks, "redo", undone.snapshot)!;
    expect(redone.snapshot).toEqual(reviewSnapshot(after));
    expect(canRedo(redone.stacks)).toBe(false);
    expect(canUndo(redone.stacks)).toBe(true);
  });

  it("snapshots are copies: later edits of history details do not leak back", () => {
    const state = { selectedId: "a", entities: decideEntity(fixture(), "a", "accepted")!.entities };
    const history = pushHistory(emptyHistory, state);
    (state.entities[0].history![0].detail as Record<string, unknown>).edited_by = "someone";
    state.entities[0].sources!.push("x");
    const back = stepHistory(history, "undo", state)!.snapshot;
    expect(back.entities[0].history![0].detail.edited_by).toBe("user");
    expect(back.entities[0].sources).toEqual(["gliner"]);
  });

  it("a new change after undo empties the redo stack; empty stacks give nothing; stacks are not changed in place", () => {
    const s0 = { selectedId: "a", entities: fixture() };
    expect(stepHistory(emptyHistory, "undo", s0)).toBeUndefined();
    expect(stepHistory(emptyHistory, "redo", s0)).toBeUndefined();
    const pushed = pushHistory(emptyHistory, s0);
    const undone = stepHistory(pushed, "undo", s0)!.stacks;
    expect(canRedo(pushed)).toBe(false);
    expect(canUndo(pushed)).toBe(true);
    expect(canRedo(pushHistory(undone, s0))).toBe(false);
    expect(canRedo(undone)).toBe(true);
    expect(emptyHistory).toEqual({ past: [], future: [] });
  });

  it("accept all pending then one undo restores every pending status without bulk entries", () => {
    const s0 = { selectedId: "a", entities: fixture() };
    const history = pushHistory(emptyHistory, s0);
    const bulk = decideAllPending(s0.entities, "accepted");
    expect(bulk.filter((e) => e.history?.[0]?.detail.bulk === true).map((e) => e.id)).toEqual(["a", "b", "d"]);
    expect(bulk.find((e) => e.id === "c")!.history).toBeUndefined();
    const back = stepHistory(history, "undo", { selectedId: "a", entities: bulk })!.snapshot;
    expect(back.entities.map((e) => e.status)).toEqual(["pending", "pending", "rejected", "pending"]);
    expect(back.entities.every((e) => (e.history ?? []).length === 0)).toBe(true);
  });
});

describe("single-entity operations", () => {
  it("deciding moves to the next pending entity, deciding again still records an entry", () => {
    const first = decideEntity(fixture(), "a", "accepted")!;
    expect(first.selectedId).toBe("b");
    const again = decideEntity(first.entities, "a", "accepted")!;
    expect(again.entities[0].history).toHaveLength(2);
  });

  it("relabel accepts a pending entity, keeps a rejected one rejected, ignores no-ops", () => {
    const list = fixture();
    expect(relabelEntity(list, "a", "مدينة")![0]).toMatchObject({ label: "مدينة", status: "accepted" });
    const rejected = relabelEntity(list, "c", "شخص")!.find((e) => e.id === "c")!;
    expect(rejected).toMatchObject({ status: "rejected", label: "شخص" });
    expect(rejected.history![0].detail).toEqual({ edited_by: "user", old_label: "مدينة", new_label: "شخص" });
    expect(relabelEntity(list, "a", "شخص")).toBeNull();
    expect(relabelEntity(list, "a", "")).toBeNull();
  });

  it("manual add finds the first exact occurrence on the current page", () => {
    const r = addManualEntity([], pages[1], "  Sara ", "شخص")!;
    expect(r.entities[0]).toMatchObject({ text: "Sara", start: 21, end: 25, page: 2, sources: ["manual"], confidence: 1 });
    expect(r.entities[0].id).toMatch(/^manual_\d+$/);
    expect(addManualEntity([], pages[1], "nowhere", "شخص")!.entities[0]).toMatchObject({ start: null, end: null });
    expect(addManualEntity([], undefined, "Sara", "شخص")).toBeNull();
    expect(addManualEntity([], pages[1], "  ", "شخص")).toBeNull();
  });
});

describe("span resolution and marks", () => {
  it.each([
    ["offsets that match", "Ali met x here Sara.", { text: "Sara", start: 15, end: 19 }, { start: 15, end: 19 }],
    ["stale offsets take the nearest occurrence", "ab ab ab ab", { text: "ab", start: 7, end: 8 }, { start: 6, end: 8 }],
    ["equally near occurrences take the earlier", "xaxxxa", { text: "a", start: 3, end: 4 }, { start: 1, end: 2 }],
    ["overlapping occurrences count", "aaaa", { text: "aa", start: 2, end: 3 }, { start: 2, end: 4 }],
    ["no start takes the first", "aaaa", { text: "aa", start: null, end: null }, { start: 0, end: 2 }],
    ["empty text keeps valid offsets", "aaaa", { text: "", start: 1, end: 2 }, { start: 1, end: 2 }],
    ["text not on the page gives none", "aaaa", { text: "zzz", start: 1, end: 4 }, null],
    ["out-of-range offsets fall back", "Ali met x here Sara.", { text: "Sara", start: 30, end: 90 }, { start: 15, end: 19 }],
  ])("%s", (_name, text, entity, expected) => {
    expect(resolveEntitySpan(text, entity)).toEqual(expected);
  });

  it("drops overlapping marks so the earlier, longer one wins, and cuts find ranges in", () => {
    const text = "Ali Hassan Sara";
    const ents: Entity[] = [
      { id: "1", label: "L", text: "Hassan", start: 4, end: 10 },
      { id: "2", label: "L", text: "Ali Hassan", start: 0, end: 10 },
      { id: "3", label: "L", text: "Ali", start: 0, end: 3 },
      { id: "4", label: "L", text: "Sara", start: 11, end: 15 },
    ];
    const segs = highlightSegments(text, ents, [{ start: 8, end: 13 }]);
    expect(segs.map((s) => [s.text, s.entity?.id ?? null, s.findIndex ?? null])).toEqual([
      ["Ali Hass", "2", null],
      ["an", "2", 0],
      [" ", null, 0],
      ["Sa", "4", 0],
      ["ra", "4", null],
    ]);
  });

  it("finds case-insensitively without overlaps across pages", () => {
    expect(findInPages([{ page_number: 1, text: "aaaa" }], "aa").map((h) => h.start)).toEqual([0, 2]);
    const hits = findInPages(pages, " SARA ");
    expect(hits).toEqual([
      { pageIndex: 0, pageNumber: 1, start: 15, end: 19 },
      { pageIndex: 1, pageNumber: 2, start: 21, end: 25 },
    ]);
    expect(findInPages(pages, "   ")).toEqual([]);
  });
});

describe("entity pages within a chunk that spans pages", () => {
  const pages = [
    { page_number: 1, text: "Name: Ali. Phone below." },
    { page_number: 2, text: "Call 0501234567 or Ali." },
    { page_number: 3, text: "Again 0501234567." },
  ];
  const chunks = [
    { id: "c1", page_start: 1, page_end: 3 },
    { id: "c2", page_start: 3, page_end: 3 },
  ];
  const e = (id: string, text: string, start: number, chunk = "c1") => ({
    id,
    label: "X",
    text,
    start,
    end: start + text.length,
    page: 1,
    chunk,
  });

  it("gives each entity the page whose text holds it, counting repeated values in order", () => {
    const list = [
      e("p2", "0501234567", 60),
      e("p1", "0501234567", 30),
      e("a1", "Ali", 6),
      e("a2", "Ali", 45),
      e("n", "Nobody", 3),
      e("s", "Again", 0, "c2"),
    ];
    const out = assignEntityPages(list, chunks, pages);
    expect(Object.fromEntries(out.map((x) => [x.id, x.page]))).toEqual({ p1: 2, p2: 3, a1: 1, a2: 2, n: 1, s: 1 });
    // The given records stay as they are; unchanged ones are the same objects.
    expect(list[0].page).toBe(1);
    expect(out[2]).toBe(list[2]);
  });
});
