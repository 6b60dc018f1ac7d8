// Demasking maps as the demask view edits them: each row is one entry of the
// job's map.
import type { MaskingDemaskResult } from "../bridge/commands.gen";
import type { MappingEntry, SealedOriginal } from "../jobs/types";

export type MappingRow = MappingEntry;

const sealedKeys = ["original_enc", "nonce", "enc"] as const satisfies readonly (keyof SealedOriginal)[];

/** The rows of a job's map, each a copy the view may edit (the places of a value's spellings kept). */
export function normalizeMappingRows(mapping: readonly MappingEntry[] | undefined): MappingRow[] {
  return (mapping ?? []).map((entry) => ({ ...entry }));
}

/**
 * The rows as the job keeps them. A still-locked row keeps its protected
 * fields; once the user types an original it is a plain row again.
 */
export function rowsForJob(rows: MappingRow[]): MappingRow[] {
  return rows.map((row) => {
    if (row.original === "" || !sealedKeys.some((k) => k in row)) return { ...row };
    const plain = { ...row };
    for (const key of sealedKeys) delete plain[key];
    return plain;
  });
}

/** The rows as the demasking command takes them: only these keys, so no ciphertext travels. */
export function rowsForRequest(rows: MappingRow[]): MappingRow[] {
  return rows.map(({ label, original, replacement, page, start, end, spellings, places }) => ({
    label,
    original,
    replacement,
    page,
    start,
    end,
    spellings,
    places,
  }));
}

export const emptyMappingRow = (): MappingRow => ({ label: "", replacement: "", original: "" });

/** A replacement that stands for two different originals cannot be restored uniquely. */
export function hasMappingConflict(rows: MappingRow[]): boolean {
  const seen = new Map<string, string>();
  for (const { replacement, original } of rows) {
    if (!replacement || !original) continue;
    const prior = seen.get(replacement);
    if (prior !== undefined && prior !== original) return true;
    seen.set(replacement, original);
  }
  return false;
}

export function canRestoreDocument(rows: MappingRow[], lastExportMode: unknown): boolean {
  return (
    rows.length > 0 && rows.some((r) => r.replacement && r.original) && !hasMappingConflict(rows) && lastExportMode !== "rebuild"
  );
}

/** What demasking answers. */
export type DemaskResult = MaskingDemaskResult;

/**
 * Counts for the success line. A worker that reports none (text-only
 * demasking) is credited with the rows whose replacement occurs in the text.
 */
export function appliedCounts(result: DemaskResult, rows: MappingRow[], input: string): { applied: number; skipped: number } {
  if (typeof result.applied === "number" || typeof result.skipped === "number") {
    return { applied: result.applied ?? 0, skipped: result.skipped ?? 0 };
  }
  const applied = rows.filter((r) => r.replacement && input.includes(r.replacement)).length;
  return { applied, skipped: rows.length - applied };
}

/**
 * The success line of a demasking: applied and skipped, and, when the worker
 * found some replacements nowhere in the text (a placeholder broken in a
 * re-imported file), how many and under which labels.
 */
export function appliedNotice(
  result: DemaskResult,
  rows: MappingRow[],
  input: string,
): { key: string; params: Record<string, number | string> } {
  const counts = appliedCounts(result, rows, input);
  const missing = typeof result.not_found === "number" ? result.not_found : 0;
  if (missing <= 0) return { key: "demask.applied", params: counts };
  const byLabel = result.not_found_labels && typeof result.not_found_labels === "object" ? result.not_found_labels : {};
  const labels = Object.entries(byLabel)
    .filter(([, n]) => typeof n === "number" && n > 0)
    .map(([label, n]) => `${label || "?"} ×${n}`)
    .join(", ");
  return { key: labels ? "demask.appliedMissing" : "demask.appliedMissingCount", params: { ...counts, missing, labels } };
}

/** The file name part of a path, after the last "/" or "\". */
export const baseName = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
