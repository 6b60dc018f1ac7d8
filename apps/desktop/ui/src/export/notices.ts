// The texts the export view chooses from what the masking answered: the mode
// line, the success toast and the block message of a residual hit.

import { currentLocale, translate as t } from "../i18n/i18n";
import { labelDisplayName } from "../labels/labels";
import { residualCategoryNames } from "./masking";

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
