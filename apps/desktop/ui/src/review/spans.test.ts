import { describe, expect, it } from "vitest";
import {
  highlightSegments,
  keptSpans,
  segmentsIn,
  sortedEntitySpans,
  textBlocks,
  withSpan,
  type EntitySpan,
  type Segment,
} from "./spans";
import type { ReviewEntity } from "./types";

/** A small seeded generator, so that a failing case can be run again. */
function random(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

/** Adjacent segments with the same entity and find hit joined: the marks as the reader sees them. */
function joined(segments: Segment[]) {
  const out: { text: string; entity?: string; find?: number }[] = [];
  for (const s of segments) {
    const last = out[out.length - 1];
    if (last && last.entity === s.entity?.id && last.find === s.findIndex) last.text += s.text;
    else out.push({ text: s.text, entity: s.entity?.id, find: s.findIndex });
  }
  return out;
}

describe("textBlocks", () => {
  it.each([
    ["empty text", "", 4, []],
    ["a text within one block", "abc\ndef", 10, ["abc\ndef"]],
    ["lines: each block ends after a line break", "aaaa\nbb\ncccccc\nd", 4, ["aaaa\n", "bb\ncccccc\n", "d"]],
    [
      "one long line: cut after a space",
      "aaaa bbbb cccc dddd eeee ffff gggg hhhh",
      4,
      ["aaaa bbbb cccc ", "dddd eeee ffff ", "gggg hhhh"],
    ],
    ["no space: a pair of surrogates stays whole", "a😀😀😀😀😀😀", 2, ["a😀😀😀", "😀😀😀"]],
  ])("%s", (_name, text, size, expected) => {
    const blocks = textBlocks(text, size);
    expect(blocks.map((b) => text.slice(b.start, b.end))).toEqual(expected);
  });

  it("covers a long text end to end, in order, without gaps", () => {
    const next = random(7);
    let text = "";
    while (text.length < 50000) text += "x".repeat(next(300)) + (next(4) === 0 ? "\n" : " ");
    const blocks = textBlocks(text, 2000);
    expect(blocks[0].start).toBe(0);
    expect(blocks[blocks.length - 1].end).toBe(text.length);
    for (let i = 1; i < blocks.length; i++) expect(blocks[i].start).toBe(blocks[i - 1].end);
    for (const b of blocks) expect(b.end - b.start).toBeLessThanOrEqual(8000);
  });
});

describe("segmentsIn", () => {
  it("drawn block by block, gives the marks of the whole text, a mark across a cut in both blocks", () => {
    for (let seed = 1; seed <= 40; seed++) {
      const next = random(seed);
      const words = Array.from({ length: 60 }, (_, i) => `w${i}`);
      const text = words.map((w) => w + (next(5) === 0 ? "\n" : " ")).join("");
      const entities: ReviewEntity[] = Array.from({ length: 25 }, (_, i) => {
        const start = next(text.length - 1);
        const end = Math.min(text.length, start + 1 + next(12));
        return { id: `e${i}`, label: "X", text: text.slice(start, end), start, end };
      });
      const find = [3, 40, 90, 140]
        .filter((at) => at < text.length)
        .map((at) => ({ start: at, end: Math.min(text.length, at + 7) }));
      const whole = highlightSegments(text, entities, find);
      const kept = keptSpans(sortedEntitySpans(text, entities));
      const blocks = textBlocks(text, 16);
      expect(blocks.length).toBeGreaterThan(3);
      const pieces = blocks.flatMap((b) => segmentsIn(text, kept, find, b.start, b.end));
      expect(joined(pieces), `seed ${seed}`).toEqual(joined(whole));
    }
  });

  it("keeps find indices of hits given out of order", () => {
    const text = "one two three";
    const segs = segmentsIn(
      text,
      [],
      [
        { start: 8, end: 13 },
        { start: 0, end: 3 },
      ],
      0,
      text.length,
    );
    expect(segs.map((s) => [s.text, s.findIndex])).toEqual([
      ["one", 1],
      [" two ", undefined],
      ["three", 0],
    ]);
  });
});

describe("withSpan", () => {
  it("puts a span where sorting would", () => {
    const e = (id: string): ReviewEntity => ({ id, label: "X", text: "" });
    const sorted: EntitySpan[] = [
      { start: 0, end: 4, entity: e("a") },
      { start: 5, end: 9, entity: e("b") },
      { start: 5, end: 6, entity: e("c") },
      { start: 12, end: 14, entity: e("d") },
    ];
    for (const span of [
      { start: 5, end: 7, entity: e("x") },
      { start: 0, end: 9, entity: e("x") },
      { start: 20, end: 21, entity: e("x") },
    ]) {
      const expected = [...sorted, span].sort((p, q) => p.start - q.start || q.end - p.end);
      expect(withSpan(sorted, span)).toEqual(expected);
    }
    expect(sorted).toHaveLength(4);
  });
});
