// The export view's state and steps: the chosen format, the masking of the
// accepted entities, the residual check that may refuse the file, the save,
// and the masked preview. The view only draws what this gives it.

import { useMemo, useState } from "react";
import { errorText } from "../bridge/errors";
import { useAlive, useConfirm, useToast } from "../components";
import { translate as t } from "../i18n/i18n";
import { acceptedEntities, reviewCounts } from "../review/model";
import type { ReviewPage } from "../review/types";
import type { Entity, MappingEntry } from "../jobs/types";
import { maskingExport, scanResiduals } from "./api";
import {
  entitiesToMask,
  maskingReach,
  replacementsOf,
  saveMaskedExport,
  usableSourcePath,
  type ExportFormat,
  type MaskingRequest,
  type MaskingResult,
  type DroppedPart,
  type RebuildCause,
  type SkippedEntity,
} from "./masking";
import {
  droppedPartsText,
  exportedToastKey,
  exportModeKey,
  rebuildCauseText,
  residualBlockMessage,
  skippedConfirmMessage,
} from "./notices";

export interface ExportSession {
  document?: { document_id?: string; pages?: ReviewPage[] } | undefined;
  filename: string;
  path: string;
  sourceTrusted?: boolean;
  sourceMissing?: boolean;
  entities: Entity[];
}

/** What the export hands back to the shell. */
export interface ExportCallbacks {
  onDemaskMapping: (mapping: MappingEntry[], strategy?: string) => void;
  onExportSaved: (saved: { path: string; mode?: string; format: ExportFormat }) => void;
}

export type ExportPreview = { text: string; loading: boolean; error?: string } | null;

/** What the export view draws and does. */
export type ExportRun = ReturnType<typeof useExportRun>;

export function useExportRun(session: ExportSession, { onDemaskMapping, onExportSaved }: ExportCallbacks) {
  const confirm = useConfirm();
  const { push } = useToast();
  const [format, setFormat] = useState<ExportFormat>("docx");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [preview, setPreview] = useState<ExportPreview>(null);
  const [used, setUsed] = useState<
    { format: ExportFormat; mode?: string; rebuild?: RebuildCause; dropped?: DroppedPart[] } | undefined
  >(undefined);
  // The entities the last masking run could not place, shown until the next run.
  const [skipped, setSkipped] = useState<SkippedEntity[]>([]);
  const alive = useAlive();

  const entities = session.entities;
  const counts = reviewCounts(entities);
  const accepted = useMemo(() => acceptedEntities(entities), [entities]);
  const pages = session.document?.pages;
  const reach = useMemo(() => maskingReach(accepted, pages ?? []), [accepted, pages]);
  const sourcePath = usableSourcePath(session);
  const disabledReason = busy ? t("export.disabledExporting") : accepted.length === 0 ? t("export.disabledNoAccepted") : "";
  // After an export of this format: the mode its payload names; before: the
  // mode it can use (in place needs a Word source for a Word export).
  const modeKey = exportModeKey(format, used?.format === format ? used.mode : undefined, sourcePath);
  // Why the last Word export of this format was rebuilt, while its mode line shows.
  const rebuildCause = used?.format === format && used.mode === "rebuild" && used.rebuild ? rebuildCauseText(used.rebuild) : "";
  // What the last Word copy of this format left out, while its mode line shows.
  const droppedParts = used?.format === format && used.mode === "inplace" ? droppedPartsText(used.dropped) : "";

  function request(): MaskingRequest {
    return {
      documentId: session.document?.document_id,
      filename: session.filename,
      pages: (session.document?.pages ?? []).map((p) => ({ page_number: p.page_number, text: p.text })),
      entities: entitiesToMask(accepted),
      sourcePath,
    };
  }

  /**
   * A masking run that went through hands its map back to the job: after the file is written, when the
   * save dialog was cancelled, and for the preview. A blocked export or a failed write hands nothing on.
   */
  function handOnMapping(result: MaskingResult) {
    if (Array.isArray(result.mapping) && result.mapping.length > 0) onDemaskMapping(result.mapping, result.report?.strategy);
  }

  /** Keeps the entities a masking run could not place, for the view to name them. */
  function noteSkipped(result: MaskingResult): SkippedEntity[] {
    const list = Array.isArray(result.entities_skipped) ? result.entities_skipped : [];
    if (alive.current) setSkipped(list);
    return list;
  }

  /** Asks before writing a file that leaves entities masking could not place; false when the user declines. */
  async function skippedConfirmed(list: SkippedEntity[]): Promise<boolean> {
    if (list.length === 0) return true;
    return confirm({
      title: t("export.skippedTitle"),
      message: skippedConfirmMessage(list),
      confirmLabel: t("export.writeAnyway"),
      cancelLabel: t("common.cancel"),
    });
  }

  /** Asks before an export that leaves pending entities out; false when the user declines. */
  async function pendingConfirmed(): Promise<boolean> {
    if (counts.pending === 0) return true;
    return confirm({
      title: t("export.confirmTitle"),
      message: t("review.exportPendingConfirm", { count: counts.pending }),
      confirmLabel: t("common.confirm"),
      cancelLabel: t("common.cancel"),
    });
  }

  /** The residual categories left in a plain-text masking of the request (the file itself is never scanned). */
  async function residualsOf(chosen: ExportFormat, req: MaskingRequest, result: MaskingResult): Promise<string[]> {
    let scanText = result.content ?? "";
    let ignore = replacementsOf(result.mapping);
    if (chosen !== "txt") {
      const twin = await maskingExport("txt", req);
      scanText = twin.content ?? "";
      if (Array.isArray(twin.mapping)) ignore = replacementsOf(twin.mapping);
    }
    return scanResiduals(scanText, ignore);
  }

  /** What the user is told once the file is written. */
  function announceSaved(chosen: ExportFormat, result: MaskingResult) {
    const toastKey = exportedToastKey(chosen, result.mode);
    const cause = chosen === "docx" && result.mode === "rebuild" && result.rebuild ? result.rebuild : undefined;
    push(() => [t(toastKey, { format: chosen.toUpperCase() }), cause ? rebuildCauseText(cause) : ""].join(" ").trim(), "success");
    if (chosen === "docx" && result.mode === "rebuild") push(() => t("export.rebuildDemaskHint"));
    if (chosen === "docx" && result.mode === "inplace" && result.dropped?.length) push(() => droppedPartsText(result.dropped));
    if (chosen === "txt" && result.content && alive.current) setPreview({ text: result.content, loading: false });
  }

  async function runExport(chosen: ExportFormat) {
    if (accepted.length === 0) {
      setError(t("review.noAccepted"));
      return;
    }
    if (!(await pendingConfirmed())) return;
    setBusy(true);
    setError("");
    try {
      const req = request();
      const result = await maskingExport(chosen, req);
      const skippedNow = noteSkipped(result);
      const categories = await residualsOf(chosen, req, result);
      if (categories.length > 0) {
        if (alive.current) setError(residualBlockMessage(categories));
        push(() => residualBlockMessage(categories), "error");
        return;
      }
      // Declining to write what masking could not place is like cancelling the save dialog.
      const path = (await skippedConfirmed(skippedNow))
        ? await saveMaskedExport(session.filename, chosen, result, session.document?.document_id)
        : undefined;
      handOnMapping(result);
      if (!path) return;
      onExportSaved({ path, mode: result.mode, format: chosen });
      if (alive.current)
        setUsed({
          format: chosen,
          mode: result.mode,
          rebuild: result.rebuild ?? undefined,
          dropped: result.dropped ?? undefined,
        });
      announceSaved(chosen, result);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }

  async function openPreview() {
    if (accepted.length === 0) {
      setError(t("review.noAccepted"));
      return;
    }
    setPreview({ text: "", loading: true });
    try {
      const result = await maskingExport("txt", request());
      handOnMapping(result);
      noteSkipped(result);
      if (alive.current) setPreview({ text: result.content ?? "", loading: false });
    } catch (e) {
      if (alive.current) setPreview({ text: "", loading: false, error: errorText(e) });
    }
  }

  return {
    format,
    setFormat,
    busy,
    error,
    preview,
    closePreview: () => setPreview(null),
    counts,
    accepted,
    reach,
    sourcePath,
    disabledReason,
    modeKey,
    rebuildCause,
    droppedParts,
    skipped,
    runExport,
    openPreview,
  };
}
