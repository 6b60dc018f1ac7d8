import { describe, expect, it } from "vitest";
import { addManualEntity, mergeEntities } from "../review/model";
import type { ReviewPage } from "../review/types";
import type { Entity } from "../jobs/types";
import { entitiesToMask, maskingReach } from "./masking";

const pages: ReviewPage[] = [
  { page_number: 1, text: "الجوال: 0509876543 والهوية 1098765439" },
  { page_number: 2, text: "Ali Hassan signed." },
];
const phone: Entity = { id: "p", label: "PHONE", text: "0509876543", start: 8, end: 18, page: 1, status: "accepted" };
const nid: Entity = { id: "n", label: "NATIONAL_ID", text: "1098765439", start: 27, end: 37, page: 1, status: "accepted" };
const ali: Entity = { id: "a", label: "PERSON", text: "Ali Hassan", start: 0, end: 10, page: 2, status: "accepted" };

/** The entity the user adds with a text the page does not hold: no span. */
function added(text: string): Entity[] {
  const r = addManualEntity([phone, nid, ali], pages[0], text, "PERSON");
  if (!r) throw new Error("not added");
  return r.entities;
}

function merged(list: Entity[], ids: string[]): Entity {
  const r = mergeEntities(list, pages, ids);
  if (!r.ok) throw new Error(r.error);
  return r.entities[r.entities.length - 1];
}

describe("masking after a merge", () => {
  it("a merge with an entity that has no span masks each member where it stands", () => {
    const list = added("XYZ");
    const m = merged(list, ["p", list[list.length - 1].id]);
    expect([m.text, m.start, m.end]).toEqual(["0509876543 XYZ", null, null]);
    const parts = entitiesToMask([m]);
    expect(parts.map((e) => [e.text, e.start, e.end, e.page, e.label])).toEqual([
      ["0509876543", 8, 18, 1, "PHONE"],
      ["XYZ", null, null, 1, "PHONE"],
    ]);
    expect(parts.every((e) => !("members" in e) && e.id.startsWith(`${m.id}#`))).toBe(true);
    expect(maskingReach([m], pages)).toEqual({ masked: 1, unfound: ["XYZ"] });
  });

  it("a merge across pages keeps both members, and merging that again keeps all three", () => {
    const first = merged([phone, nid, ali], ["p", "a"]);
    const again = merged([nid, first], ["n", first.id]);
    expect(entitiesToMask([again]).map((e) => e.text)).toEqual(["1098765439", "Ali Hassan", "0509876543"]);
    expect(maskingReach([again], pages)).toEqual({ masked: 1, unfound: [] });
  });

  it("a merge that is one stretch of the page is masked as that stretch", () => {
    const m = merged([phone, nid], ["p", "n"]);
    expect(m.members).toBeUndefined();
    expect(entitiesToMask([m])).toEqual([m]);
  });

  it.each<[string, Entity, { masked: number; unfound: string[] }]>([
    ["own span", phone, { masked: 1, unfound: [] }],
    ["stale span, text elsewhere in the document", { ...phone, start: 0, end: 10, page: 2 }, { masked: 1, unfound: [] }],
    ["text nowhere", { ...phone, text: "0550000000", start: null, end: null }, { masked: 0, unfound: ["0550000000"] }],
  ])("reach: %s", (_name, entity, expected) => {
    expect(maskingReach([entity], pages)).toEqual(expected);
  });
});
