// Masked export: the command wrappers shared with the pipeline and the import
// view, and the pieces of the export view that are not drawing.

import { cleanupTemps } from "./api";
import { occurrencesOf } from "../review/spans";
import type { ReviewPage } from "../review/types";
import type { Entity, MappingEntry } from "../jobs/types";
import { saveDialog, writeBase64File, writeTextFile, type DialogFilter } from "../bridge/framework";
import type { DroppedPart, MaskingExportResult, RebuildCause, SkippedEntity } from "../bridge/commands.gen";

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

/**
 * What masking answers: beside the masked content, `entities_skipped`, the
 * entities it could place nowhere in the document (in the order they were
 * sent; `reason` "not_found" when the text is on no page, "overlapped" when
 * each of its places lies inside a value placed before it), and for a Word
 * export `rebuild`, null when the copy was written in place, else why it was
 * built anew from the text (`cause` "visible_text_unmapped",
 * "unreadable_part", "too_large" or "other"; `part` the package entry it
 * concerns, when one does), and `dropped`, what a copy written in place
 * left out or replaced because it could not be masked (`reason`
 * "embedded_object", "thumbnail", "unreadable_chunk", "mail_merge_data" or
 * "picture_text").
 */
export type MaskingResult = MaskingExportResult;
export type { DroppedPart, RebuildCause, SkippedEntity };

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
    await writeBase64File(path, content);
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

/**
 * The entities a masking request names for the given accepted ones: a merged
 * entity that keeps its members (its text is no stretch of the page) is sent
 * as each member, under the merged entity's label, so that everything the
 * merge took in stays masked.
 */
export function entitiesToMask(accepted: readonly Entity[]): Entity[] {
  return accepted.flatMap((e) => {
    const members = Array.isArray(e.members) ? e.members.filter((m) => typeof m?.text === "string" && m.text !== "") : [];
    if (members.length === 0) return [e];
    return members.map((m, i) => {
      const part: Entity = { ...e, id: `${e.id}#${i + 1}`, text: m.text, start: m.start, end: m.end, page: m.page };
      delete part.members;
      return part;
    });
  });
}

/**
 * What masking can and cannot reach: `masked` counts the accepted entities of
 * which some text occurs in the document's pages, `unfound` lists (once each,
 * in order) the texts to mask that occur in none.
 */
export function maskingReach(accepted: readonly Entity[], pages: readonly ReviewPage[]): { masked: number; unfound: string[] } {
  const byNumber = new Map(pages.map((p) => [p.page_number, p.text]));
  const ownSpan = (part: Entity, text: string) => {
    const own = byNumber.get(typeof part.page === "number" ? part.page : 1);
    return (
      typeof own === "string" &&
      typeof part.start === "number" &&
      typeof part.end === "number" &&
      own.slice(part.start, part.end) === text
    );
  };
  // The texts whose own span misses are looked up in one index per page
  // (a search of every page per entity would take minutes on a long document).
  const astray = new Set<string>();
  for (const e of accepted)
    for (const part of entitiesToMask([e]))
      if (typeof part.text === "string" && part.text !== "" && !ownSpan(part, part.text)) astray.add(part.text);
  const elsewhere = new Set<string>();
  if (astray.size > 0) {
    for (const p of pages) {
      if (typeof p.text !== "string") continue;
      const index = occurrencesOf(p.text, astray);
      for (const text of astray) if ((index.get(text)?.length ?? 0) > 0) elsewhere.add(text);
    }
  }
  const found = (part: Entity, text: string) => ownSpan(part, text) || elsewhere.has(text);
  let masked = 0;
  const unfound: string[] = [];
  const named = new Set<string>();
  for (const e of accepted) {
    let any = false;
    for (const part of entitiesToMask([e])) {
      const text = typeof part.text === "string" ? part.text : "";
      if (text === "") continue;
      if (found(part, text)) any = true;
      else if (!named.has(text)) {
        named.add(text);
        unfound.push(text);
      }
    }
    if (any) masked++;
  }
  return { masked, unfound };
}
