import { beforeAll, describe, expect, it } from "vitest";
import {
  appliedCounts,
  appliedNotice,
  canRestoreDocument,
  hasMappingConflict,
  normalizeMappingRows,
  rowsForJob,
  rowsForRequest,
} from "../demask/mapping";
import { buildCatalogues } from "../i18n/catalogues";
import { applyLocale, setCatalogues, translate } from "../i18n/i18n";
import { buildHandoffPrompt, buildHandoffUrl, handoffUrlLimit } from "../preview/handoff";
import { countField, parseLanguages, plainNumber, unitField, utf8Length } from "../settings/fields";
import { droppedPartsText, exportedToastKey, exportModeKey } from "./notices";
import { defaultExportName, residualCategoryNames, withoutEmpty } from "./masking";

describe("export helpers", () => {
  it.each([
    ["contract.pdf", "docx", "contract.masked.docx"],
    ["report", "txt", "report.masked.txt"],
    ["a.b.c.txt", "pdf", "a.b.c.masked.pdf"],
    [".hidden", "txt", ".masked.txt"],
  ])("default name of %s as %s", (name, format, expected) => {
    expect(defaultExportName(name, format)).toBe(expected);
  });

  it("names high-risk residuals in the user's language, else the categories as returned", () => {
    const display = (c: string) => `<${c}>`;
    expect(residualCategoryNames(["NATIONAL_ID", "email", "iban", "NATIONAL_ID"], display, "en")).toBe("<NATIONAL_ID>, <iban>");
    expect(residualCategoryNames(["NATIONAL_ID", "IBAN"], display, "ar")).toBe("<NATIONAL_ID>، <IBAN>");
    expect(residualCategoryNames(["EMAIL", "EMAIL", "URL"], display, "en")).toBe("EMAIL, URL");
  });

  it("leaves out keys without a value", () => {
    expect(withoutEmpty({ a: 1, b: undefined, c: null, d: "", e: false })).toEqual({ a: 1, d: "", e: false });
  });
});

describe("hand-off address", () => {
  it("builds the prompt with a blank line between parts and a final one", () => {
    expect(buildHandoffPrompt(" H ", " text ", " hint ")).toBe("H\n\ntext\n\n---\n\nhint\n\n");
    expect(buildHandoffPrompt("", "", "")).toBe("---\n\n");
  });

  it("encodes the prompt as a form query after the service's parameter", () => {
    expect(buildHandoffUrl("chatgpt", "a b&c\n\n")).toEqual({
      url: "https://chatgpt.com/?prompt=a+b%26c&autosubmit=false",
      prefilled: true,
    });
    expect(buildHandoffUrl("claude", "x")).toEqual({ url: "https://claude.ai/new?q=x", prefilled: true });
    expect(buildHandoffUrl("gemini", "  \n")).toEqual({ url: "https://gemini.google.com/app", prefilled: false });
  });

  it("opens the bare address once the encoded address passes the limit", () => {
    const base = "https://claude.ai/new?q=".length;
    expect(buildHandoffUrl("claude", "x".repeat(handoffUrlLimit - base)).prefilled).toBe(true);
    expect(buildHandoffUrl("claude", "x".repeat(handoffUrlLimit - base + 1))).toEqual({
      url: "https://claude.ai/new",
      prefilled: false,
    });
    // An Arabic letter takes six characters once encoded.
    expect(buildHandoffUrl("claude", "ن".repeat(1000)).prefilled).toBe(false);
  });
});

describe("demask map", () => {
  const locked = {
    label: "شخص",
    original: "",
    replacement: "[PERSON-2]",
    original_enc: "Zm9v",
    nonce: "bm9uY2U=",
    enc: "aes-gcm-v1",
    page: 1,
    extra: 1,
  };

  it("keeps the protected fields of rows that could not be unlocked, and drops them once an original is typed", () => {
    const rows = normalizeMappingRows([locked, { label: "", replacement: "[PERSON-1]", original: "Ali" }]);
    expect(rows[0]).toEqual(locked);
    expect(rowsForJob(rows)[0]).toEqual(locked);
    const typed = rowsForJob([{ ...rows[0], original: "Sara" }])[0];
    expect(typed).toEqual({ label: "شخص", original: "Sara", replacement: "[PERSON-2]", page: 1, extra: 1 });
    expect(JSON.parse(JSON.stringify(rowsForRequest(rows)))).toEqual([
      { label: "شخص", original: "", replacement: "[PERSON-2]", page: 1 },
      { label: "", original: "Ali", replacement: "[PERSON-1]" },
    ]);
  });

  it("sends each place's spelling of a value with its row, through an edit of the row", () => {
    const broken = { label: "شخص", original: "محمد بن سعود", replacement: "[P-1]", spellings: ["محمد\nبن سعود"], places: [0, 1] };
    const [row] = normalizeMappingRows([broken]);
    const edited = { ...row, label: "PERSON" };
    expect(rowsForJob([edited])[0]).toEqual({ ...broken, label: "PERSON" });
    expect(JSON.parse(JSON.stringify(rowsForRequest([edited])))).toEqual([{ ...broken, label: "PERSON" }]);
  });

  it("tells conflicts, rebuilt exports and empty maps from restorable ones", () => {
    const a = { label: "", replacement: "[P-1]", original: "Ali" };
    expect(hasMappingConflict([a, { ...a, original: "Omar" }])).toBe(true);
    expect(hasMappingConflict([a, a, { ...a, original: "" }, { ...a, replacement: "", original: "X" }])).toBe(false);
    expect(canRestoreDocument([a], "inplace")).toBe(true);
    expect(canRestoreDocument([a], "rebuild")).toBe(false);
    expect(canRestoreDocument([{ ...a, original: "" }], undefined)).toBe(false);
    expect(canRestoreDocument([], undefined)).toBe(false);
  });

  it("counts applied rows itself when the worker reports none", () => {
    const rows = [
      { label: "", replacement: "[P-1]", original: "Ali" },
      { label: "", replacement: "[P-2]", original: "Sara" },
    ];
    expect(appliedCounts({ demasked_text: "Ali" }, rows, "[P-1] came")).toEqual({ applied: 1, skipped: 1 });
    expect(appliedCounts({ applied: 3, skipped: 0 }, rows, "")).toEqual({ applied: 3, skipped: 0 });
  });

  it("names the replacements the worker could not find, by label", () => {
    const rows = [{ label: "PHONE", replacement: "[PHONE-1]", original: "0500000001" }];
    expect(appliedNotice({ applied: 2, skipped: 1, not_found: 0 }, rows, "")).toEqual({
      key: "demask.applied",
      params: { applied: 2, skipped: 1 },
    });
    const notice = appliedNotice(
      { applied: 2, skipped: 1, not_found: 3, not_found_labels: { PHONE: 2, "رقم هاتف": 1 } },
      rows,
      "",
    );
    expect(notice).toEqual({
      key: "demask.appliedMissing",
      params: { applied: 2, skipped: 1, missing: 3, labels: "PHONE ×2, رقم هاتف ×1" },
    });
    const { ar, en } = buildCatalogues();
    setCatalogues(ar, en);
    expect(translate(notice.key, notice.params)).toContain("3 (PHONE ×2, رقم هاتف ×1)");
    expect(appliedNotice({ applied: 0, skipped: 0, not_found: 1 }, rows, "").key).toBe("demask.appliedMissingCount");
  });
});

describe("settings fields", () => {
  it("splits languages at commas, semicolons and white space", () => {
    expect(parseLanguages("ar;en  FR, ,")).toEqual(["ar", "en", "fr"]);
  });

  it.each([
    ["0", 1],
    ["2.7", 2],
    ["-3", 1],
    ["abc", 1],
    ["", 1],
    ["12", 12],
  ])("a count field typed %j holds %i", (raw, expected) => {
    expect(countField(raw)).toBe(expected);
  });

  it("holds unit fields within 0 to 1 and plain numbers as typed", () => {
    expect([unitField("1.5"), unitField("-1"), unitField("x"), unitField("0.35")]).toEqual([1, 0, 0, 0.35]);
    expect([plainNumber("0.7"), plainNumber(""), plainNumber("3")]).toEqual([0.7, 0, 3]);
  });

  it("measures rule files in UTF-8 bytes", () => {
    expect(utf8Length("a")).toBe(1);
    expect(utf8Length("ن")).toBe(2);
    expect(utf8Length("€")).toBe(3);
  });
});

describe("export mode", () => {
  it.each<[string, string | undefined, string | undefined, string, string]>([
    ["txt", undefined, "/d/a.docx", "export.modeText", "review.exported"],
    ["txt", "rebuild", "/d/a.txt", "export.modeText", "review.exported"],
    ["json", "rebuild", undefined, "export.modeText", "review.exported"],
    ["docx", undefined, "/d/a.txt", "export.modeRebuild", "review.exported"],
    ["docx", undefined, "/d/a.DOCX", "export.modeInplace", "review.exported"],
    ["docx", "rebuild", "/d/a.docx", "export.modeRebuild", "review.exportedRebuild"],
    ["docx", "inplace", "/d/a.docx", "export.modeInplace", "review.exportedInplace"],
    ["pdf", undefined, "/d/a.pdf", "export.modeRebuild", "review.exported"],
    ["pdf", "rebuild", "/d/a.pdf", "export.modeRebuild", "review.exportedRebuild"],
  ])("%s after mode %s from %s: line %s, toast %s", (format, mode, source, line, toast) => {
    expect(exportModeKey(format, mode, source)).toBe(line);
    expect(exportedToastKey(format, mode)).toBe(toast);
  });
});

describe("parts a Word copy leaves out", () => {
  beforeAll(() => {
    const { ar, en } = buildCatalogues();
    setCatalogues(ar, en);
    applyLocale("en");
  });

  it("names each part with why, and says nothing when none was left out", () => {
    const text = droppedPartsText([
      { part: "word/embeddings/Book1.xlsx", reason: "embedded_object" },
      { part: "docProps/thumbnail.emf", reason: "thumbnail" },
      { part: "word/afchunk.rtf", reason: "a new word" },
    ]);
    expect(text).toContain("«word/embeddings/Book1.xlsx (an embedded object)»");
    expect(text).toContain("«docProps/thumbnail.emf (the first-page preview)»");
    expect(text).toContain("«word/afchunk.rtf (it could not be masked)»");
    expect(droppedPartsText([])).toBe("");
    expect(droppedPartsText(undefined)).toBe("");
  });
});
