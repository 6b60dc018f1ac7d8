import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { canonicalLabel, labelColor, labelDisplayName, labelNames, labelNamesReverse } from "./labels";

// The rows of one table of packages/protocol/LABELS.md, which lists every label
// list of the tree side by side: [first cell, ..., last cell] without back-quotes.
function documentedTable(heading: string): string[][] {
  const text = readFileSync(new URL("../../../../../packages/protocol/LABELS.md", import.meta.url), "utf8");
  const section = text.split(/^## /m).find((s) => s.startsWith(heading));
  if (section === undefined) throw new Error(`LABELS.md has no section "${heading}"`);
  return section
    .split("\n")
    .filter((line) => line.startsWith("| ") && !line.startsWith("|---"))
    .slice(1)
    .map((line) =>
      line
        .split("|")
        .slice(1, -1)
        .map((cell) => cell.trim().replace(/^`(.*)`$/, "$1")),
    );
}

describe("labels", () => {
  it("holds the keys LABELS.md lists for the page, every rule category among them", () => {
    const page = documentedTable("The page's label table");
    expect(Object.fromEntries(labelNames)).toEqual(Object.fromEntries(page));
    expect(labelNames.size).toBe(page.length);
    // A rule entity's label is its category's Arabic label, which the page names the same way.
    const categories = documentedTable("Rule categories");
    expect(categories.length).toBeGreaterThan(0);
    for (const [, word, label] of categories) expect([word, labelNames.get(word)]).toEqual([word, label]);
  });

  it("reads shared names back as the last key", () => {
    expect(
      Object.fromEntries(
        ["رقم طبي", "منظمة", "شركة", "حساب بنكي", "لوحة مركبة", "بطاقة دفع", "تأمين صحي", "عنوان IP", "معرّف جهاز"].map((n) => [
          n,
          labelNamesReverse.get(n),
        ]),
      ),
    ).toEqual({
      "رقم طبي": "MEDICAL RECORD",
      منظمة: "ORG",
      شركة: "LAW FIRM",
      "حساب بنكي": "BANK ACCOUNT",
      "لوحة مركبة": "LICENSE PLATE",
      "بطاقة دفع": "CREDIT CARD",
      "تأمين صحي": "INSURANCE ID",
      "عنوان IP": "IPV6",
      "معرّف جهاز": "IMEI",
    });
    // Diacritics stored exactly.
    expect(labelNames.get("JUDGE")).toBe("قا\u0636\u064d");
    expect(labelNames.get("DEVICE_ID")).toBe("معر\u0651ف جهاز");
  });

  it.each([
    // label, canonical, Arabic display, English display, colour
    ["  national-id ", "هوية وطنية", "هوية وطنية", "national-id", "#ff7b72"],
    ["ORG", "منظمة", "منظمة", "ORG", "#ffa657"],
    ["ORGANIZATION", "منظمة", "منظمة", "ORGANIZATION", "#ffa657"],
    ["منظمة", "منظمة", "منظمة", "ORG", "#ffa657"],
    ["foo bar", "FOO_BAR", "FOO_BAR", "foo bar", "#8b949e"],
    ["phone", "رقم هاتف", "رقم هاتف", "phone", "#3dd68c"],
    ["phone number", "PHONE_NUMBER", "PHONE_NUMBER", "phone number", "#8b949e"],
    ["NATIONAL_ID", "هوية وطنية", "هوية وطنية", "NATIONAL ID", "#ff7b72"],
    ["IP", "عنوان IP", "عنوان IP", "IP", "#8b949e"],
    ["شخص", "شخص", "شخص", "PERSON", "#3d8bfd"],
    [" تصنيف   آخر ", "تصنيف آخر", "تصنيف آخر", "تصنيف آخر", "#8b949e"],
    ["", "", "", "", "#8b949e"],
  ])("%j", (label, canonical, ar, en, colour) => {
    expect(canonicalLabel(label)).toBe(canonical);
    expect(labelDisplayName(label, "ar")).toBe(ar);
    expect(labelDisplayName(label, "en")).toBe(en);
    expect(labelColor(label)).toBe(colour);
  });
});
