// Checking offered paths before they are staged.
import { translate } from "../i18n/i18n";
import { fileNameOf } from "../jobs/types";
import { BATCH_LIMIT } from "./api";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The text for a path that "validate_document_path" refused. */
export function rejectionText(path: string, failure: unknown, maxSizeMb: number): string {
  const name = fileNameOf(path);
  if (isObject(failure) && typeof failure.error === "string") {
    if (failure.error === "UNSUPPORTED_FORMAT") return translate("import.rejectUnsupported", { name });
    if (failure.error === "FILE_TOO_LARGE") return translate("import.rejectTooLarge", { name, limit: maxSizeMb });
    const reason =
      typeof failure.message === "string" && failure.message !== ""
        ? failure.message
        : translate("import.error.INVALID_DOCUMENT");
    return translate("import.rejectGeneric", { name, reason });
  }
  const reason = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : String(failure);
  return translate("import.rejectGeneric", { name, reason });
}

export type StagingResult = { accepted: string[]; rejections: string[]; overflowToast?: string };

/** How many refusals are named one by one; the others are counted. */
export const NAMED_REJECTIONS = 3;

/** The list with the accepted paths added after it, none twice. */
export function addStaged(staged: string[], accepted: readonly string[]): string[] {
  const added = accepted.filter((p, i) => !staged.includes(p) && accepted.indexOf(p) === i);
  return added.length > 0 ? [...staged, ...added] : staged;
}

/** The error toasts of a staging: the overflow, the first refusals, then a count of the rest. */
export function stagingToasts(r: StagingResult): string[] {
  const toasts = r.overflowToast ? [r.overflowToast] : [];
  toasts.push(...r.rejections.slice(0, NAMED_REJECTIONS));
  const more = r.rejections.length - NAMED_REJECTIONS;
  if (more > 0) toasts.push(translate("import.rejectMore", { count: more }));
  return toasts;
}

/** Stages offered paths: room check, then each new path validated in turn. */
export async function stagePaths(
  offered: string[],
  staged: readonly string[],
  validate: (path: string) => Promise<unknown>,
  maxSizeMb: number,
): Promise<StagingResult> {
  if (offered.length === 0) return { accepted: [], rejections: [] };
  const room = BATCH_LIMIT - staged.length;
  if (room <= 0) {
    return {
      accepted: [],
      rejections: [],
      overflowToast: translate("import.tooManyFiles", { max: BATCH_LIMIT, dropped: offered.length }),
    };
  }
  let overflowToast: string | undefined;
  let kept = offered;
  if (offered.length > room) {
    overflowToast = translate("import.tooManyFiles", { max: BATCH_LIMIT, dropped: offered.length - room });
    kept = offered.slice(0, room);
  }
  const accepted: string[] = [];
  const rejections: string[] = [];
  for (const path of kept) {
    if (staged.includes(path) || accepted.includes(path)) continue;
    try {
      await validate(path);
      accepted.push(path);
    } catch (e) {
      rejections.push(rejectionText(path, e, maxSizeMb));
    }
  }
  return { accepted, rejections, overflowToast };
}
