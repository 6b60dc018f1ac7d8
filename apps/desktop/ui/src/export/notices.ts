// The texts the export view chooses from what the masking answered: the mode
// line, the success toast, the block message of a residual hit, the entities
// it could not place, why a Word file was rebuilt and what its copy left out.

import { currentLocale, translate as t } from "../i18n/i18n";
import { labelDisplayName } from "../labels/labels";
import { residualCategoryNames, type DroppedPart, type RebuildCause, type SkippedEntity } from "./masking";

/** How many texts a line names before it ends with " …". */
const LISTED = 10;

/** Texts quoted «…» and joined as the current language joins a list, the first ten only. */
export function quotedList(texts: readonly string[]): string {
  const separator = currentLocale() === "ar" ? "، " : ", ";
  const shown = texts.slice(0, LISTED).map((x) => `«${x}»`);
  return shown.join(separator) + (texts.length > LISTED ? " …" : "");
}

/** The block message of a residual hit, in the user's language. */
export function residualBlockMessage(categories: string[]): string {
  const locale = currentLocale();
  return t("export.blockedHighRisk", {
    categories: residualCategoryNames(categories, (c) => labelDisplayName(c, locale), locale),
  });
}

const isTextFormat = (format: string) => format === "txt" || format === "json";

/** The mode line's key: a text format writes text; a file format the mode used, else the one it can use. */
export function exportModeKey(format: string, usedMode: string | undefined, sourcePath: string | undefined): string {
  if (isTextFormat(format)) return "export.modeText";
  if (usedMode === "inplace") return "export.modeInplace";
  if (usedMode === "rebuild") return "export.modeRebuild";
  const inPlace = format === "docx" && typeof sourcePath === "string" && sourcePath.toLowerCase().endsWith(".docx");
  return inPlace ? "export.modeInplace" : "export.modeRebuild";
}

/** The success toast's key: the mode the payload names, for file formats only. */
export function exportedToastKey(format: string, mode: string | undefined): string {
  if (isTextFormat(format)) return "review.exported";
  return mode === "inplace" ? "review.exportedInplace" : mode === "rebuild" ? "review.exportedRebuild" : "review.exported";
}

/** The reason words masking gives for an entity it could not place; another word reads as "other". */
const skipReasons = new Set(["not_found", "overlapped"]);

/** One entity masking could not place: its text, its label's display name and why, in the user's words. */
export function skippedEntityText(e: SkippedEntity): string {
  const reason = skipReasons.has(e.reason) ? e.reason : "other";
  // The text isolated: a Latin text in an Arabic line (or the reverse) keeps its own order and the line's.
  return t("export.skippedEntity", {
    text: `\u2068${e.text}\u2069`,
    label: labelDisplayName(e.label, currentLocale()),
    reason: t(`export.skipReason.${reason}`),
  });
}

/** The question asked before a file is written that leaves these entities as they are. */
export function skippedConfirmMessage(skipped: readonly SkippedEntity[]): string {
  const separator = currentLocale() === "ar" ? "؛ " : "; ";
  const named = skipped.slice(0, LISTED).map(skippedEntityText).join(separator);
  return t("export.skippedConfirm", { count: skipped.length, texts: named + (skipped.length > LISTED ? " …" : "") });
}

/** The cause words a Word export's rebuild gives; another word reads as "other". */
const rebuildCauses = new Set(["visible_text_unmapped", "unreadable_part", "too_large", "other"]);

/** Why a Word export was rebuilt, in the user's words, with the part of the file it concerns when there is one. */
export function rebuildCauseText(rebuild: RebuildCause): string {
  const cause = rebuildCauses.has(rebuild.cause) ? rebuild.cause : "other";
  const text = t(`export.rebuildCause.${cause}`);
  return rebuild.part ? `${text} ${t("export.rebuildPart", { part: rebuild.part })}` : text;
}

/** The reason words of what a Word copy leaves out; another word reads as "other". */
const droppedReasons = new Set(["embedded_object", "thumbnail", "unreadable_chunk", "mail_merge_data", "picture_text"]);

/** What a Word copy written in place left out or replaced, each part with why; empty when nothing. */
export function droppedPartsText(dropped: readonly DroppedPart[] | null | undefined): string {
  if (!dropped || dropped.length === 0) return "";
  const named = dropped.map((d) => {
    const reason = droppedReasons.has(d.reason) ? d.reason : "other";
    return `${d.part} (${t(`export.droppedReason.${reason}`)})`;
  });
  return t("export.droppedParts", { texts: quotedList(named) });
}
