import { describe, expect, it } from "vitest";
import {
  highlightSegments,
  keptSpans,
  resolveEntitySpan,
  segmentsIn,
  sortedEntitySpans,
  textBlocks,
  withSpan,
  type EntitySpan,
  type Segment,
} from "./spans";
import type { Entity } from "../jobs/types";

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
      const entities: Entity[] = Array.from({ length: 25 }, (_, i) => {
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
    const e = (id: string): Entity => ({ id, label: "X", text: "" });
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

describe("resolveEntitySpan on offsets that are off", () => {
  /** The rule itself, by brute force: every occurrence, the nearest to the start, the earliest of equally near. */
  function naive(text: string, value: string, start: number): number | null {
    const hits: number[] = [];
    for (let i = text.indexOf(value); i >= 0; i = text.indexOf(value, i + 1)) hits.push(i);
    if (hits.length === 0) return null;
    let best = hits[0];
    for (const h of hits) if (Math.abs(h - start) < Math.abs(best - start)) best = h;
    return best;
  }

  it("finds the occurrence the rule names, near and far, on both sides and past the end", () => {
    for (let seed = 1; seed <= 300; seed++) {
      const next = random(seed);
      const alphabet = seed % 3 === 0 ? "ab" : "abcdefgh ";
      const length = 1 + next(seed % 5 === 0 ? 5000 : 300);
      let text = "";
      for (let i = 0; i < length; i++) text += alphabet[next(alphabet.length)];
      const from = next(text.length);
      const value = text.slice(from, Math.min(text.length, from + 1 + next(4)));
      const start = next(3 * text.length + 10) - text.length;
      const span = resolveEntitySpan(text, { text: value, start, end: start + value.length + 1 });
      expect(span?.start ?? null, `seed ${seed}`).toBe(naive(text, value, start));
    }
  });

  it("stays quick on a long text with 50,000 entities whose offsets all miss", () => {
    const lines = Array.from(
      { length: 25000 },
      (_, i) => `سطر ${i}: الجوال 055${String(i).padStart(7, "0")} البريد user${i}@example.com`,
    );
    const text = lines.join("\n");
    const entities: Entity[] = [];
    lines.forEach((line, i) => {
      for (const value of [`055${String(i).padStart(7, "0")}`, `user${i}@example.com`]) {
        // Offsets counted from the start of a chunk of 400 lines, not of the page.
        const start = (i % 400) * (line.length + 1) + line.indexOf(value);
        entities.push({ id: value, label: "X", text: value, start, end: start + value.length });
      }
    });
    const t = performance.now();
    const spans = sortedEntitySpans(text, entities);
    expect(performance.now() - t).toBeLessThan(5000);
    expect(spans).toHaveLength(50000);
    expect(spans.every((s) => text.slice(s.start, s.end) === s.entity.text)).toBe(true);
    // The index gives what the rule gives, entity by entity.
    for (const e of entities.filter((_, k) => k % 997 === 0)) {
      const one = resolveEntitySpan(text, e);
      expect(spans.find((s) => s.entity === e)).toMatchObject(one!);
    }
  });

  it("placed through the index, many entities with offsets that miss land where the rule puts them", () => {
    for (let seed = 1; seed <= 30; seed++) {
      const next = random(seed);
      let text = "";
      for (let i = 0; i < 2000; i++) text += "abcab "[next(6)];
      const entities: Entity[] = Array.from({ length: 100 }, (_, k) => {
        const from = next(text.length - 3);
        const value = text.slice(from, from + 1 + next(3));
        const start = next(text.length);
        return { id: `e${k}`, label: "X", text: value, start, end: start };
      });
      const spans = sortedEntitySpans(text, entities);
      for (const e of entities) {
        const expected = resolveEntitySpan(text, e);
        const got = spans.find((s) => s.entity === e);
        expect(got ? { start: got.start, end: got.end } : null, `seed ${seed} ${e.id}`).toEqual(expected);
      }
    }
  });
});
