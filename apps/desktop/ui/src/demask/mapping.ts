// Demasking maps as the demask view edits them.
import type { MaskingDemaskResult } from "../bridge/commands.gen";

export type MappingRow = {
  label: string;
  original: string;
  replacement: string;
  page?: unknown;
  start?: unknown;
  end?: unknown;
  /** Kept from a project whose map could not be unlocked, so a later save loses nothing. */
  original_enc?: string;
  nonce?: string;
  enc?: string;
};

const protectedKeys = ["original_enc", "nonce", "enc"] as const;

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

export function normalizeMappingRows(mapping: unknown): MappingRow[] {
  if (!Array.isArray(mapping)) return [];
  return mapping.map((entry) => {
    const e = (entry && typeof entry === "object" ? entry : {}) as Record<string, unknown>;
    const row: MappingRow = { label: str(e.label), original: str(e.original), replacement: str(e.replacement) };
    for (const key of ["page", "start", "end"] as const) if (key in e) row[key] = e[key];
    for (const key of protectedKeys) if (typeof e[key] === "string") row[key] = e[key] as string;
    return row;
  });
}

/**
 * The rows as the job keeps them. A still-locked row keeps its protected
 * fields; once the user types an original it is a plain row again.
 */
export function rowsForJob(rows: MappingRow[]): MappingRow[] {
  return rows.map((row) => {
    if (row.original === "" || !protectedKeys.some((k) => k in row)) return { ...row };
    const plain = { ...row };
    for (const key of protectedKeys) delete plain[key];
    return plain;
  });
}

/** The rows as the demasking command takes them: no ciphertext travels. */
export function rowsForRequest(rows: MappingRow[]): MappingRow[] {
  return rows.map((row) => {
    const plain = { ...row };
    for (const key of protectedKeys) delete plain[key];
    return plain;
  });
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

/** What demasking answers, with any other key the engine or the desktop gave. */
export type DemaskResult = MaskingDemaskResult & { [key: string]: unknown };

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

/** The file name part of a path, after the last "/" or "\". */
export const baseName = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
