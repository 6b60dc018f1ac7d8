import { describe, expect, it } from "vitest";
import { canContinue, importReducer, IMPORT_START, type ImportAction, type ImportState } from "./importState";

const run = (...actions: ImportAction[]) => actions.reduce(importReducer, IMPORT_START);
const preview = { id: "a", filename: "a.txt", text: "", loading: true };

describe("the import view's state", () => {
  it.each<[string, ImportAction[], number, boolean]>([
    ["nothing staged", [], 0, false],
    ["files staged", [], 2, true],
    ["files staged while a batch runs", [{ type: "busy", busy: true }], 2, false],
    [
      "blank pasted text",
      [
        { type: "mode", mode: "paste" },
        { type: "paste", text: " \n " },
      ],
      2,
      false,
    ],
    [
      "pasted text",
      [
        { type: "mode", mode: "paste" },
        { type: "paste", text: "Ali 0501234567" },
      ],
      0,
      true,
    ],
    [
      "pasted text left for upload",
      [
        { type: "paste", text: "x" },
        { type: "mode", mode: "upload" },
      ],
      0,
      false,
    ],
  ])("continue with %s: %s", (_n, actions, staged, can) => {
    expect(canContinue(run(...actions), staged)).toBe(can);
  });

  it("the masked-text dialog takes its job's answer only", () => {
    const open = run({ type: "maskedOpen", preview });
    expect(importReducer(open, { type: "maskedDone", id: "b", text: "other" })).toBe(open);
    expect(run({ type: "maskedDone", id: "a", text: "late" }).masked).toBeUndefined();
    expect(importReducer(open, { type: "maskedDone", id: "a", text: "[P1] called" }).masked).toEqual({
      ...preview,
      text: "[P1] called",
      loading: false,
    });
    expect(importReducer(open, { type: "maskedClose" }).masked).toBeUndefined();
  });

  it.each<[string, string, string | undefined, string]>([
    ["shows the earlier masked text when nothing was shown", "", "earlier", "earlier"],
    ["keeps what was shown", "shown", "earlier", "shown"],
    ["shows nothing after review decisions (no fallback)", "", undefined, ""],
  ])("a failed masking %s", (_n, shown, fallback, text) => {
    const open: ImportState = run({ type: "maskedOpen", preview: { ...preview, text: shown } });
    const failed = importReducer(open, { type: "maskedFailed", id: "a", error: "boom", fallback }).masked;
    expect(failed).toEqual({ ...preview, text, loading: false, error: "boom" });
  });
});
