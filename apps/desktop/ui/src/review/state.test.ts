import { describe, expect, it } from "vitest";
import { canRedo, canUndo } from "./history";
import { initialReviewState, reviewReducer, type ReviewAction, type ReviewState } from "./state";
import type { ReviewPage } from "./types";
import type { Entity } from "../jobs/types";
import { clampHit, stepHit } from "./useFind";

const pages: ReviewPage[] = [
  { page_number: 1, text: "Ali Hassan met Sara" },
  { page_number: 2, text: "Mona lives in Jeddah" },
];

function entities(): Entity[] {
  return [
    { id: "a", label: "شخص", text: "Ali", start: 0, end: 3, status: "pending", page: 1 },
    { id: "b", label: "شخص", text: "Hassan", start: 4, end: 10, status: "pending", page: 1 },
    { id: "c", label: "مدينة", text: "Jeddah", start: 14, end: 20, status: "pending", page: 2 },
    { id: "d", label: "شخص", text: "Mona", start: 0, end: 4, status: "rejected", page: 9 },
  ];
}

const run = (actions: ReviewAction[], start: ReviewState = initialReviewState(entities(), pages)) =>
  actions.reduce(reviewReducer, start);
const click = (id: string, toggle = false): ReviewAction => ({ type: "click", id, toggle });

describe("review state", () => {
  it("starts on the first entity with its label, half-length split offset and page", () => {
    const s = initialReviewState([entities()[2], ...entities()], pages);
    expect(s).toMatchObject({ selectedId: "c", labelField: "مدينة", splitOffset: 3, pageIndex: 1, revision: 0 });
    expect(initialReviewState([], pages)).toMatchObject({ selectedId: null, labelField: "", splitOffset: 1, pageIndex: 0 });
  });

  it("resets the label field and split offset when the selected record changes, not otherwise", () => {
    const edited = run([
      { type: "field", field: "labelField", value: "typed" },
      { type: "splitOffset", value: 2 },
    ]);
    const kept = run([{ type: "field", field: "search", value: "a" }, { type: "zoom", delta: 25 }, click("a")], edited);
    expect(kept).toMatchObject({ labelField: "typed", splitOffset: 2 });
    // Another selection, a change of the selected entity, and undo (fresh copies) all reset.
    expect(run([click("b")], edited)).toMatchObject({ labelField: "شخص", splitOffset: 3 });
    const relabelled = run([{ type: "field", field: "labelField", value: "مدينة" }, { type: "saveLabel" }]);
    expect(relabelled).toMatchObject({ labelField: "مدينة", success: { key: "review.labelUpdated" } });
    expect(run([{ type: "field", field: "labelField", value: "typed" }, { type: "undo" }], relabelled).labelField).toBe("شخص");
  });

  it("brings a newly selected entity's page into view when that page exists", () => {
    expect(run([click("c")]).pageIndex).toBe(1);
    // An entity on an unknown page leaves the page as it is.
    expect(run([click("c"), click("d")]).pageIndex).toBe(1);
    // Paging away and then deciding something else keeps the page the user chose.
    expect(
      run([
        { type: "stepPage", delta: 1 },
        { type: "decideAll", status: "accepted" },
      ]).pageIndex,
    ).toBe(1);
  });

  it("commits through the history: each change, undo and redo counts once; nothing to undo changes nothing", () => {
    const s0 = initialReviewState(entities(), pages);
    expect(reviewReducer(s0, { type: "undo" })).toBe(s0);
    const decided = run([{ type: "decide", status: "accepted" }], s0);
    expect(decided).toMatchObject({ selectedId: "b", revision: 1 });
    expect(decided.entities[0].status).toBe("accepted");
    const undone = reviewReducer(decided, { type: "undo" });
    expect(undone).toMatchObject({ selectedId: "a", revision: 2 });
    expect(undone.entities[0].status).toBe("pending");
    expect([canUndo(undone.history), canRedo(undone.history)]).toEqual([false, true]);
    const redone = reviewReducer(undone, { type: "redo" });
    expect(redone).toMatchObject({ selectedId: "b", revision: 3 });
    expect(redone.entities[0].status).toBe("accepted");
  });

  it("bulk decisions with nothing pending, and add without text, change nothing", () => {
    const allDone = run([{ type: "decideAll", status: "rejected" }]);
    expect(allDone.success).toEqual({ key: "review.rejectedAllPending" });
    expect(reviewReducer(allDone, { type: "decideAll", status: "accepted" })).toBe(allDone);
    const noText = run([{ type: "toggle", what: "addOpen" }]);
    expect(reviewReducer(noText, { type: "add" })).toBe(noText);
  });

  it("merge and split: a refusal sets the error and clears the success line; success does the reverse", () => {
    const refused = run([{ type: "decideAll", status: "accepted" }, click("d"), { type: "merge" }]);
    expect(refused).toMatchObject({ error: "Select at least two entities to merge", success: null, revision: 1 });
    const merged = run([click("a"), click("b", true), { type: "merge" }], refused);
    expect(merged).toMatchObject({ error: "", checked: [], success: { key: "review.merged", params: { count: 2 } } });
    expect(merged.entities.find((e) => e.id === merged.selectedId)!.text).toBe("Ali Hassan");
    const badSplit = run([{ type: "splitOffset", value: Number.NaN }, { type: "split" }], merged);
    expect(badSplit.error).toBe("Split offset must be between 1 and 9");
    const split = run([{ type: "splitOffset", value: 3 }, { type: "split" }], badSplit);
    expect(split).toMatchObject({ error: "", success: { key: "review.splitDone" } });
    expect(split.entities.map((e) => e.text)).toEqual(["Jeddah", "Mona", "Ali", "Hassan"]);
  });

  it("adds by hand on the current page, closes the form and keeps the label", () => {
    const s = run([
      { type: "stepPage", delta: 1 },
      { type: "toggle", what: "addOpen" },
      { type: "field", field: "addText", value: " lives " },
      { type: "field", field: "addLabel", value: "other" },
      { type: "add" },
    ]);
    expect(s).toMatchObject({ addOpen: false, addText: "", addLabel: "other", success: { key: "review.entityAdded" } });
    expect(s.entities.at(-1)).toMatchObject({ text: "lives", page: 2, start: 5, end: 10, label: "OTHER" });
  });

  it("checks with Ctrl: the selected entity first, a second toggle unchecks; a plain click empties the set", () => {
    expect(run([click("b", true)]).checked).toEqual(["a", "b"]);
    expect(run([click("b", true), click("b", true)]).checked).toEqual(["a"]);
    expect(run([click("a", true)]).checked).toEqual(["a"]);
    expect(run([click("b", true), click("c")]).checked).toEqual([]);
  });

  it("steps within the filtered list, never past its ends, from outside it to its first entity", () => {
    const step = (delta: 1 | -1): ReviewAction => ({ type: "step", delta });
    expect(run([step(-1)]).selectedId).toBe("a");
    expect(run([step(1), step(1), step(1), step(1)]).selectedId).toBe("d");
    expect(run([{ type: "field", field: "filter", value: "مدينة" }, step(1)]).selectedId).toBe("c");
    expect(run([{ type: "field", field: "search", value: "nothing" }, step(1)]).selectedId).toBe("a");
  });

  it("limits paging to the document and zoom to 75-200 %", () => {
    const page = (delta: 1 | -1): ReviewAction => ({ type: "stepPage", delta });
    expect(run([page(-1)]).pageIndex).toBe(0);
    expect(run([page(1), page(1), page(1)]).pageIndex).toBe(1);
    expect(run(Array(8).fill({ type: "zoom", delta: 25 })).zoom).toBe(200);
    expect(run(Array(8).fill({ type: "zoom", delta: -25 })).zoom).toBe(75);
    expect(run([{ type: "zoom", delta: 25 }, { type: "zoomReset" }]).zoom).toBe(100);
  });
});

describe("find hits", () => {
  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [5, -1, 3, 1],
    [0, 1, 0, 0],
  ] as const)("from %i by %i among %i goes to %i", (active, delta, count, expected) => {
    expect(stepHit(active, delta, count)).toBe(expected);
  });

  it("keeps the active index when the hits change, limited to the last hit", () => {
    expect([clampHit(1, 4), clampHit(6, 4), clampHit(3, 0)]).toEqual([1, 3, 0]);
  });
});
