import { afterEach, describe, expect, it } from "vitest";
import { applyLocale, currentLocale, setCatalogues, translate } from "./i18n";

afterEach(() => applyLocale("ar"));

describe("translate", () => {
  setCatalogues({ "a.only": "عربي", "both.key": "نص {count}" }, { "both.key": "text {count}", "e.only": "english" });

  it("falls back from the locale to English, then Arabic, then the key", () => {
    applyLocale("ar");
    expect(translate("both.key")).toBe("نص {count}");
    expect(translate("e.only")).toBe("english");
    expect(translate("missing.key")).toBe("missing.key");
    applyLocale("en");
    expect(currentLocale()).toBe("en");
    expect(translate("a.only")).toBe("عربي");
  });

  it.each([
    [{ count: 3 }, "text 3"],
    [{ count: "$&$1$$" }, "text $&$1$$"],
    [{ count: "{count}{name}", name: "x" }, "text {count}{name}"],
    [{ other: 1 }, "text {count}"],
    [undefined, "text {count}"],
  ])("inserts %j literally", (params, expected) => {
    applyLocale("en");
    expect(translate("both.key", params)).toBe(expected);
  });

  it("replaces every occurrence", () => {
    setCatalogues({}, { rep: "{n}/{n}" });
    applyLocale("en");
    expect(translate("rep", { n: 0 })).toBe("0/0");
  });
});
