// The export view: masks the accepted entities of one document, refuses to
// write while the masked text still holds high-risk data, then saves the file.

import { useMemo, useState } from "react";
import { errorText } from "../bridge/errors";
import { Button, useAlive, useConfirm, useToast } from "../components";
import { currentLocale, translate as t } from "../i18n/i18n";
import { labelDisplayName } from "../labels/labels";
import { MaskedPreviewDialog } from "../preview/MaskedPreviewDialog";
import { acceptedEntities, reviewCounts } from "../review/model";
import type { ReviewEntity, ReviewPage } from "../review/types";
import { maskingExport, scanResiduals } from "./api";
import {
  entitiesToMask,
  exportFormats,
  maskingReach,
  replacementsOf,
  residualCategoryNames,
  saveMaskedExport,
  usableSourcePath,
  type ExportFormat,
  type MappingEntry,
  type MaskingRequest,
} from "./masking";
import "./export.css";

export interface ExportSession {
  document?: { document_id?: string; pages?: ReviewPage[] } | undefined;
  filename: string;
  path: string;
  sourceTrusted?: boolean;
  sourceMissing?: boolean;
  entities: unknown[];
}

export interface ExportViewProps {
  session: ExportSession;
  onDemaskMapping: (mapping: MappingEntry[], strategy?: string) => void;
  onExportSaved: (saved: { path: string; mode?: string; format: ExportFormat }) => void;
}

/** The block message of a residual hit, in the user's language. */
export function residualBlockMessage(categories: string[]): string {
  const locale = currentLocale();
  return t("export.blockedHighRisk", {
    categories: residualCategoryNames(categories, (c) => labelDisplayName(c, locale), locale),
  });
}

type Preview = { text: string; loading: boolean; error?: string } | null;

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

export function ExportView({ session, onDemaskMapping, onExportSaved }: ExportViewProps) {
  const confirm = useConfirm();
  const { push } = useToast();
  const [format, setFormat] = useState<ExportFormat>("docx");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [preview, setPreview] = useState<Preview>(null);
  const [used, setUsed] = useState<{ format: ExportFormat; mode?: string } | undefined>(undefined);
  const alive = useAlive();

  const entities = session.entities as ReviewEntity[];
  const counts = reviewCounts(entities);
  const accepted = useMemo(() => acceptedEntities(entities), [entities]);
  const pages = session.document?.pages;
  const reach = useMemo(() => maskingReach(accepted, pages ?? []), [accepted, pages]);
  const sourcePath = usableSourcePath(session);
  const disabledReason = busy ? t("export.disabledExporting") : accepted.length === 0 ? t("export.disabledNoAccepted") : "";

  function request(): MaskingRequest {
    return {
      documentId: session.document?.document_id,
      filename: session.filename,
      pages: (session.document?.pages ?? []).map((p) => ({ page_number: p.page_number, text: p.text })),
      entities: entitiesToMask(accepted),
      sourcePath,
    };
  }

  async function runExport(chosen: ExportFormat) {
    if (accepted.length === 0) {
      setError(t("review.noAccepted"));
      return;
    }
    if (counts.pending > 0) {
      const ok = await confirm({
        title: t("export.confirmTitle"),
        message: t("review.exportPendingConfirm", { count: counts.pending }),
        confirmLabel: t("common.confirm"),
        cancelLabel: t("common.cancel"),
      });
      if (!ok) return;
    }
    setBusy(true);
    setError("");
    try {
      const req = request();
      const result = await maskingExport(chosen, req);
      let scanText = result.content ?? "";
      let ignore = replacementsOf(result.mapping);
      if (chosen !== "txt") {
        // The residual check reads a plain-text masking of the same request.
        const twin = await maskingExport("txt", req);
        scanText = twin.content ?? "";
        if (Array.isArray(twin.mapping)) ignore = replacementsOf(twin.mapping);
      }
      const categories = await scanResiduals(scanText, ignore);
      if (categories.length > 0) {
        if (alive.current) setError(residualBlockMessage(categories));
        push(() => residualBlockMessage(categories), "error");
        return;
      }
      const path = await saveMaskedExport(session.filename, chosen, result, session.document?.document_id);
      if (Array.isArray(result.mapping) && result.mapping.length > 0) {
        onDemaskMapping(result.mapping, result.report?.strategy);
      }
      if (!path) return;
      onExportSaved({ path, mode: result.mode, format: chosen });
      if (alive.current) setUsed({ format: chosen, mode: result.mode });
      const toastKey = exportedToastKey(chosen, result.mode);
      push(() => t(toastKey, { format: chosen.toUpperCase() }), "success");
      if (chosen === "docx" && result.mode === "rebuild") push(() => t("export.rebuildDemaskHint"));
      if (chosen === "txt" && result.content && alive.current) setPreview({ text: result.content, loading: false });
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
      if (Array.isArray(result.mapping) && result.mapping.length > 0) onDemaskMapping(result.mapping, result.report?.strategy);
      if (alive.current) setPreview({ text: result.content ?? "", loading: false });
    } catch (e) {
      if (alive.current) setPreview({ text: "", loading: false, error: errorText(e) });
    }
  }

  const reasonProps = disabledReason ? { disabled: true, title: disabledReason } : { disabled: false };
  // After an export of this format: the mode its payload names; before: the
  // mode it can use (in place needs a Word source for a Word export).
  const modeKey = exportModeKey(format, used?.format === format ? used.mode : undefined, sourcePath);

  return (
    <div className="export-view">
      <section className="export-card">
        <h2>{t("export.summary")}</h2>
        <dl className="export-counts">
          <div>
            <dt>{t("review.accepted")}</dt>
            <dd data-count="accepted">{counts.accepted}</dd>
          </div>
          <div>
            <dt>{t("review.rejected")}</dt>
            <dd data-count="rejected">{counts.rejected}</dd>
          </div>
          <div>
            <dt>{t("review.pending")}</dt>
            <dd data-count="pending">{counts.pending}</dd>
          </div>
        </dl>
        {counts.pending > 0 ? <p className="export-warning">{t("export.pendingWarning")}</p> : null}
        {accepted.length === 0 ? <p className="export-error">{t("review.noAccepted")}</p> : null}
      </section>
      <section className="export-card">
        <h2>{t("export.includesHeading")}</h2>
        <ul>
          <li>{t("export.includeAccepted", { count: reach.masked })}</li>
          {reach.unfound.length > 0 ? (
            <li className="export-warning" data-unfound={reach.unfound.length}>
              {t("export.notInDocument", {
                count: reach.unfound.length,
                texts:
                  reach.unfound
                    .slice(0, 10)
                    .map((x) => `«${x}»`)
                    .join(currentLocale() === "ar" ? "، " : ", ") + (reach.unfound.length > 10 ? " …" : ""),
              })}
            </li>
          ) : null}
          {counts.pending > 0 ? <li>{t("export.excludePending", { count: counts.pending })}</li> : null}
          {counts.rejected > 0 ? <li>{t("export.excludeRejected", { count: counts.rejected })}</li> : null}
        </ul>
        <p className="export-mode" data-mode={modeKey}>
          {t(modeKey)}
        </p>
      </section>
      <section className="export-card">
        <h2>{t("export.formats")}</h2>
        <div className="export-actions">
          <label>
            {t("export.formatLabel")}{" "}
            <select
              value={format}
              onChange={(e) => setFormat(e.target.value as ExportFormat)}
              aria-label={disabledReason ? `${t("export.formatLabel")}: ${disabledReason}` : t("export.formatLabel")}
              {...reasonProps}
            >
              {exportFormats.map((f) => (
                <option key={f.format} value={f.format}>
                  {t(f.labelKey)}
                </option>
              ))}
            </select>
          </label>
          <Button
            variant="primary"
            onClick={() => void runExport(format)}
            aria-label={disabledReason ? `${t("export.exportAction")}: ${disabledReason}` : undefined}
            {...reasonProps}
          >
            {busy ? t("import.exporting") : t("export.exportAction")}
          </Button>
          <Button
            onClick={() => void openPreview()}
            aria-label={disabledReason ? `${t("export.previewMasked")}: ${disabledReason}` : undefined}
            {...reasonProps}
          >
            {t("export.previewMasked")}
          </Button>
        </div>
        <p className="export-help">{t("export.formatHelp")}</p>
        {accepted.length === 0 ? <p className="export-help">{t("export.requireAccepted")}</p> : null}
      </section>
      {error ? (
        <p className="export-error" role="alert">
          {error}
        </p>
      ) : null}
      {preview ? (
        <MaskedPreviewDialog
          filename={session.filename}
          text={preview.text}
          loading={preview.loading}
          error={preview.error}
          onClose={() => setPreview(null)}
          onExportTxt={() => void runExport("txt")}
          exportDisabled={busy || accepted.length === 0}
        />
      ) : null}
    </div>
  );
}
