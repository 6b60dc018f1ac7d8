import { describe, expect, it } from "vitest";
import { textDirection } from "./direction";

describe("textDirection", () => {
  it.each([
    ["Arabic first", "رقم 0550000000 phone", "rtl"],
    ["Latin first", "phone رقم", "ltr"],
    ["numbers and marks before the first letter", "0550000000\n+966 (1) — محمد", "rtl"],
    ["Hebrew", "12 שלום", "rtl"],
    ["a letter beyond the first plane", "1. \u{1E900}", "rtl"],
    ["numbers only", "0550000000\n0550007919\n", "ltr"],
    ["nothing", "", "ltr"],
  ])("%s", (_, text, dir) => {
    expect(textDirection(text)).toBe(dir);
  });
});
