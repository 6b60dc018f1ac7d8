// Masked export: the command wrappers shared with the pipeline and the import
// view, and the pieces of the export view that are not drawing.

import { cleanupTemps } from "./api";
import { saveDialog, writeFile, writeTextFile, type DialogFilter } from "../bridge/framework";

export type ExportFormat = "txt" | "json" | "pdf" | "docx";

export const exportFormats: ReadonlyArray<{ format: ExportFormat; labelKey: string }> = [
  { format: "txt", labelKey: "review.exportTxt" },
  { format: "json", labelKey: "review.exportJson" },
  { format: "pdf", labelKey: "review.exportPdf" },
  { format: "docx", labelKey: "review.exportDocx" },
];

export const exportFileFilters: Readonly<Record<ExportFormat, DialogFilter>> = {
  txt: { name: "Text", extensions: ["txt"] },
  json: { name: "JSON", extensions: ["json"] },
  pdf: { name: "PDF", extensions: ["pdf"] },
  docx: { name: "Word", extensions: ["docx"] },
};

export const highRiskCategories = [
  "PASSWORD",
  "OTP",
  "API_KEY",
  "SECRET",
  "NATIONAL_ID",
  "IQAMA",
  "PASSPORT",
  "IBAN",
  "PAYMENT_CARD",
] as const;

export type MappingEntry = {
  original: string;
  replacement: string;
  label: string;
  page?: number;
  start?: number;
  end?: number;
};

export interface MaskingResult {
  content?: string;
  encoding?: string;
  mode?: string;
  mapping?: MappingEntry[];
  report?: { strategy?: string; [key: string]: unknown };
  [key: string]: unknown;
}

/** Drops keys whose value is undefined or null: the command then does not see them. */
export function withoutEmpty(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined && v !== null));
}

export interface MaskingRequest {
  documentId?: string;
  filename?: string;
  pages?: Array<{ page_number: number; text: string }>;
  entities: unknown[];
  sourcePath?: string;
}

/** The source path a masking may read: only a trusted file that is still there. */
export function usableSourcePath(item: { path?: string; sourceTrusted?: boolean; sourceMissing?: boolean }): string | undefined {
  return item.sourceTrusted === true && !item.sourceMissing && item.path ? item.path : undefined;
}

/** contract.pdf → contract.masked.docx; a name without a dot is kept whole. */
export function defaultExportName(filename: string, format: string): string {
  const dot = filename.lastIndexOf(".");
  const stem = dot >= 0 && !filename.slice(dot + 1).includes(".") ? filename.slice(0, dot) : filename;
  return `${stem}.masked.${format}`;
}

/** Standard Base64 to bytes; refuses anything that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) throw new Error("Invalid Base64 content");
  const binary = atob(clean);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Writes the export where the user chooses; undefined when the dialog is cancelled. */
export async function saveMaskedExport(
  filename: string,
  format: ExportFormat,
  result: MaskingResult,
  documentId?: string,
): Promise<string | undefined> {
  const path = await saveDialog({
    defaultPath: defaultExportName(filename, format),
    filters: [exportFileFilters[format]],
  });
  if (!path) return undefined;
  const content = result.content ?? "";
  if (result.encoding === "base64" || format === "pdf" || format === "docx") {
    await writeFile(path, base64ToBytes(content));
  } else {
    await writeTextFile(path, content);
  }
  await cleanupTemps(documentId);
  return path;
}

export const replacementsOf = (mapping: MappingEntry[] | undefined): string[] =>
  (mapping ?? []).map((m) => m.replacement).filter((r): r is string => typeof r === "string" && r !== "");

/**
 * Names of the residual categories for the block message: the high-risk ones
 * in the user's language, or every category as returned when none is high-risk.
 */
export function residualCategoryNames(categories: string[], displayName: (label: string) => string, locale: "ar" | "en"): string {
  const risky = categories.filter((c) => (highRiskCategories as readonly string[]).includes(String(c).toUpperCase()));
  const names = risky.length > 0 ? risky.map(displayName) : categories;
  return [...new Set(names)].join(locale === "ar" ? "، " : ", ");
}
