import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { errorText } from "../bridge/errors";
import { applyJobPatch, jobErrorShown, type Job } from "../jobs/types";
import { jobErrorKey } from "../pipeline/pipeline";
import { mergeEntities, splitEntity } from "../review/model";
import { buildCatalogues } from "./catalogues";
import { applyLocale, setCatalogues } from "./i18n";
import { knownTextKey, localText } from "./known";

beforeAll(() => {
  const { ar, en } = buildCatalogues();
  setCatalogues(ar, en);
});
afterAll(() => applyLocale("en"));

describe("known English texts", () => {
  it("name a catalogue key, in both languages, for every text the review model gives", () => {
    const entity = { id: "a", label: "PERSON", text: "a", start: 0, end: 1, page: 1, status: "pending" as const };
    const failures = [
      mergeEntities([entity], [{ page_number: 1, text: "a" }], ["a"]),
      splitEntity([entity], [{ page_number: 1, text: "a" }], "a", 1),
      splitEntity([entity], [{ page_number: 1, text: "a" }], "zz", 1),
      splitEntity([{ ...entity, text: "abc", end: 3 }], [{ page_number: 1, text: "abc" }], "a", 7),
    ];
    applyLocale("ar");
    for (const f of failures) {
      expect(f.ok).toBe(false);
      const error = (f as { error: string }).error;
      expect(knownTextKey(error), error).toBeDefined();
      expect(localText(error)).not.toMatch(/[A-Za-z]{3}/);
    }
    expect(localText("Split offset must be between 1 and 2")).toContain("2");
  });

  it("show the review model's six errors in English in its own words", () => {
    const e = { id: "a", label: "PERSON", text: "ab", start: 0, end: 2, page: 1, status: "pending" as const };
    const pages = [{ page_number: 1, text: "ab" }];
    const blank = { ...e, text: " ", start: null, end: null };
    const cases: [{ ok: boolean }, string][] = [
      [mergeEntities([e], pages, ["a", "x"]), "Could not find selected entities"],
      [mergeEntities([blank, { ...blank, id: "b", page: 2 }], pages, ["a", "b"]), "Merged text would be empty"],
      [splitEntity([e], pages, "zz", 1), "Entity not found"],
      [splitEntity([{ ...e, text: "a", end: 1 }], pages, "a", 1), "Entity text is too short to split"],
      [splitEntity([e], pages, "a", 5), "Split offset must be between 1 and 1"],
      [splitEntity([{ ...e, text: " a" }], pages, "a", 1), "Split would create an empty part — adjust the offset"],
    ];
    applyLocale("en");
    for (const [result, words] of cases) {
      expect(result).toEqual({ ok: false, error: words });
      expect(localText(words)).toBe(words);
    }
  });

  it.each([
    ["One or more required models failed to download", "تعذّر تنزيل نموذج مطلوب واحد أو أكثر"],
    ["forbidden: path is outside the allowed folders: /etc/passwd", "هذا المسار خارج المجلدات المسموح بها."],
  ])("show the desktop side's %j in Arabic on an Arabic page", (english, arabic) => {
    applyLocale("ar");
    expect(errorText(english)).toBe(arabic);
    expect(errorText(new Error(english))).toBe(arabic);
    applyLocale("en");
    expect(errorText(english)).not.toBe(arabic);
  });

  it.each([
    "model not found: Orvek/span-model (expected model.onnx under local GLiNER path)",
    "model not found: org/model-q4.gguf (expected *.gguf under local SLM path)",
  ])("show the engines' %j in Arabic with the model name kept, and in English as the engine wrote it", (english) => {
    const model = /: (.+) \(/.exec(english)![1];
    applyLocale("ar");
    const arabic = errorText(english);
    expect(arabic).toContain(model);
    expect(arabic).not.toContain("model not found");
    expect(arabic).toMatch(/\p{Script=Arabic}/u);
    applyLocale("en");
    expect(errorText(english)).toBe(english);
  });

  it('print paths without their "." steps, and the Arabic model path isolated left to right', () => {
    const english = "model not found: /src/apps/desktop/././data/models/span (expected model.onnx under local GLiNER path)";
    applyLocale("ar");
    const arabic = localText(english);
    expect(arabic).toContain("\u2066/src/apps/desktop/data/models/span\u2069");
    applyLocale("en");
    expect(localText(english)).toBe(
      "model not found: /src/apps/desktop/data/models/span (expected model.onnx under local GLiNER path)",
    );
    expect(localText("cannot read /opt/./m/../x/./y.bin")).toBe("cannot read /opt/m/../x/y.bin");
  });

  it("leave other texts as they are", () => {
    applyLocale("ar");
    expect(localText("checksum mismatch for gliner")).toBe("checksum mismatch for gliner");
    expect(localText("forbidden: empty path")).toBe("forbidden: empty path");
  });

  it("render a job's error in the language current when it is shown, and drop the key with a new error", () => {
    applyLocale("en");
    const failure = { error: "CANCELLED", message: "cancelled" };
    let job: Job = {
      id: "j",
      path: "/a",
      filename: "a",
      status: "failed",
      progress: 0,
      error: "Extraction was cancelled.",
      errorKey: jobErrorKey(failure),
    };
    expect(jobErrorShown(job)).toBe("Extraction was cancelled.");
    applyLocale("ar");
    expect(jobErrorShown(job)).not.toBe("Extraction was cancelled.");
    job = applyJobPatch(job, { error: "plain failure" });
    expect(job.errorKey).toBeUndefined();
    expect(jobErrorShown(job)).toBe("plain failure");
  });
});
