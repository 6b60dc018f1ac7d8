// Turning failed commands into codes and display texts.
import { localText } from "../i18n/known";

function messageOf(failure: unknown, fallback: string): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  if (failure === undefined || failure === null) return fallback;
  if (typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  try {
    const s = JSON.stringify(failure);
    return s === undefined ? String(failure) : s;
  } catch {
    return String(failure);
  }
}

/**
 * The text a view shows for a failure: an error's message, else the failure
 * as text; a known English text of the desktop side in the page's language.
 */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return localText(failure.message);
  if (typeof failure === "string") return localText(failure);
  return localText(messageOf(failure, String(failure)));
}

const CODE_PREFIX = /^([A-Z][A-Z0-9_]*):\s*([\s\S]*)$/;

/** Splits "CODE: message" and recognises transport failures. */
export function splitErrorCode(failure: unknown, defaultCode: string): { code: string; message: string } {
  const message = messageOf(failure, "unknown error");
  const lower = message.toLowerCase();
  if (lower.includes("timed out") || lower.includes("timeout")) return { code: "IPC_TIMEOUT", message };
  if (["channel closed", "broken pipe", "not started", "worker"].some((w) => lower.includes(w))) {
    return { code: "IPC_FAILED", message };
  }
  const m = CODE_PREFIX.exec(message);
  if (m) return { code: m[1], message: m[2] === "" ? message : m[2] };
  return { code: defaultCode, message };
}

export type Detector = "gliner" | "slm";

export class DetectorError extends Error {
  readonly code: string;
  readonly detector: Detector;
  constructor(detector: Detector, code: string, message: string) {
    super(`${code}: ${message}`);
    this.name = "DetectorError";
    this.code = code;
    this.detector = detector;
  }
}

export function detectorError(
  detector: Detector,
  code: string | undefined | null,
  message: string | undefined | null,
  defaultCode: string,
  defaultMessage: string,
): DetectorError {
  return new DetectorError(detector, code || defaultCode, message || defaultMessage);
}

export function toDetectorError(detector: Detector, failure: unknown, defaultCode: string): DetectorError {
  if (failure instanceof DetectorError) return failure;
  const { code, message } = splitErrorCode(failure, defaultCode);
  return new DetectorError(detector, code, message);
}

function codeOf(failure: unknown): string | undefined {
  if (failure instanceof DetectorError) return failure.code;
  if (failure && typeof failure === "object" && typeof (failure as { code?: unknown }).code === "string") {
    return (failure as { code: string }).code;
  }
  return undefined;
}

export function isDetectorDisabled(failure: unknown): boolean {
  const code = codeOf(failure) ?? splitErrorCode(failure, "").code;
  return code === "GLINER_DISABLED" || code === "SLM_DISABLED";
}

export function detectorErrorCode(failure: unknown): string {
  return codeOf(failure) || splitErrorCode(failure, "UNKNOWN").code || "UNKNOWN";
}
