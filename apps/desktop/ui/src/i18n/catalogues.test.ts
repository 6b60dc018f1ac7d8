import { describe, expect, it } from "vitest";
import { buildCatalogues } from "./catalogues";
import { EXTRA_KEYS, FAMILY_KEYS } from "./keys.fixture";

const { ar, en } = buildCatalogues();
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort();

// Families whose view area is built here; the others are checked once their file exists.
const REQUIRED = ["shell", "steps", "common", "home", "consent", "import", "project", "pipeline", "aiEngine", "setup"];

describe("message catalogues", () => {
  it("hold the same keys in the same order in both languages", () => {
    expect(Object.keys(ar)).toEqual(Object.keys(en));
  });

  it("hold every key of each family present, and nothing else", () => {
    const families = new Set(Object.keys(en).map((k) => k.split(".")[0]));
    for (const f of REQUIRED) expect(families, f).toContain(f);
    for (const f of families) {
      expect(FAMILY_KEYS, `unknown family ${f}`).toHaveProperty(f);
      const have = Object.keys(en).filter((k) => k.startsWith(`${f}.`) && !EXTRA_KEYS.includes(k));
      expect(have.sort(), f).toEqual(FAMILY_KEYS[f].map((n) => `${f}.${n}`).sort());
    }
  });

  it("give every key the same placeholders in both languages, from the known names", () => {
    const known = new Set(
      "count total name format label page percent categories size max pending accepted rejected strategy current elapsed version formats pages dropped limit reason ready running failed added validated dense time filename path applied skipped missing labels reviewed remaining engine id state maxKb model texts text part".split(
        " ",
      ),
    );
    for (const key of Object.keys(en)) {
      expect(placeholders(ar[key]), key).toEqual(placeholders(en[key]));
      for (const p of placeholders(en[key])) expect(known, `${key} {${p}}`).toContain(p);
    }
  });

  it("keep the texts that must read the same in both languages", () => {
    for (const key of ["shell.brand", "shell.version", "setup.status.percent", "home.visual.insight2Title"]) {
      expect(ar[key], key).toBe(en[key]);
    }
    expect(en["consent.brand"]).toBe("ORVEK");
    expect(ar["consent.brand"]).not.toBe("ORVEK");
  });

  it("refuse a key defined by two files", () => {
    const t = { default: { "x.a": ["a", "ب"] as const } };
    expect(() => buildCatalogues({ "./one.ts": t, "./two.ts": t })).toThrow("message key defined twice: x.a");
  });
});
