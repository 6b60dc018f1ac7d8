import { describe, expect, it } from "vitest";
import {
  DetectorError,
  detectorError,
  detectorErrorCode,
  errorText,
  isDetectorDisabled,
  splitErrorCode,
  toDetectorError,
} from "./errors";

describe("splitErrorCode", () => {
  it.each([
    ["request timed out after 30s", "X", "IPC_TIMEOUT", "request timed out after 30s"],
    ["GLINER_FAILED: Timeout reading", "X", "IPC_TIMEOUT", "GLINER_FAILED: Timeout reading"],
    ["worker exited", "X", "IPC_FAILED", "worker exited"],
    ["Broken pipe", "X", "IPC_FAILED", "Broken pipe"],
    ["SLM_DISABLED: language model is off", "X", "SLM_DISABLED", "language model is off"],
    ["CHUNKING_FAILED:\nline one\nline two", "X", "CHUNKING_FAILED", "line one\nline two"],
    ["E2E_9:", "X", "E2E_9", "E2E_9:"],
    ["lower: not a code", "DEF", "DEF", "lower: not a code"],
    ["9BAD: digit first", "DEF", "DEF", "9BAD: digit first"],
    ["plain text", "DEF", "DEF", "plain text"],
  ])("%j", (input, def, code, message) => {
    expect(splitErrorCode(input, def)).toEqual({ code, message });
  });

  it("reads error objects, other values and nothing", () => {
    expect(splitErrorCode(new Error("OCR_FAILED: page 2"), "D")).toEqual({ code: "OCR_FAILED", message: "page 2" });
    expect(splitErrorCode(undefined, "D")).toEqual({ code: "D", message: "unknown error" });
    expect(splitErrorCode(42, "D")).toEqual({ code: "D", message: "42" });
    expect(splitErrorCode({ error: "IO_ERROR", message: "IO_ERROR: disk" }, "D")).toEqual({ code: "IO_ERROR", message: "disk" });
  });
});

describe("errorText", () => {
  it("takes an error's message, a text as it is, anything else as text", () => {
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText("crypto: bad key")).toBe("crypto: bad key");
    expect(errorText(7)).toBe("7");
  });
});

describe("DetectorError", () => {
  it("carries code and detector and reads CODE: message", () => {
    const e = detectorError("gliner", "", "", "GLINER_FAILED", "Span model failed");
    expect(e).toBeInstanceOf(DetectorError);
    expect([e.name, e.code, e.detector, e.message]).toEqual([
      "DetectorError",
      "GLINER_FAILED",
      "gliner",
      "GLINER_FAILED: Span model failed",
    ]);
  });

  it("wraps other failures through the code split and keeps its own unchanged", () => {
    const own = new DetectorError("slm", "SLM_X", "m");
    expect(toDetectorError("gliner", own, "D")).toBe(own);
    const w = toDetectorError("slm", "request timed out", "SLM_FAILED");
    expect([w.detector, w.code]).toEqual(["slm", "IPC_TIMEOUT"]);
  });

  it.each([
    [new DetectorError("gliner", "GLINER_DISABLED", "off"), true, "GLINER_DISABLED"],
    ["SLM_DISABLED: off", true, "SLM_DISABLED"],
    [new Error("GLINER_FAILED: x"), false, "GLINER_FAILED"],
    ["no code here", false, "UNKNOWN"],
  ])("disabled and code of %j", (failure, disabled, code) => {
    expect(isDetectorDisabled(failure)).toBe(disabled);
    expect(detectorErrorCode(failure)).toBe(code);
  });
});
