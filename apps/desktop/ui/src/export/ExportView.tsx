// The export view: masks the accepted entities of one document, refuses to
// write while the masked text still holds high-risk data, then saves the file.
// Its state and steps are useExportRun; this file draws them.

import { Button } from "../components";
import { translate as t } from "../i18n/i18n";
import { MaskedPreviewDialog } from "../preview/MaskedPreviewDialog";
import { exportFormats, type ExportFormat } from "./masking";
import { quotedList, skippedEntityText } from "./notices";
import { useExportRun, type ExportCallbacks, type ExportRun, type ExportSession } from "./useExportRun";
import "./export.css";

export type { ExportSession } from "./useExportRun";

export interface ExportViewProps extends ExportCallbacks {
  session: ExportSession;
}

export function ExportView({ session, onDemaskMapping, onExportSaved }: ExportViewProps) {
  const run = useExportRun(session, { onDemaskMapping, onExportSaved });
  const { preview, busy, accepted } = run;
  return (
    <div className="export-view">
      <ExportSummary run={run} />
      <ExportIncludes run={run} />
      <ExportFormats run={run} />
      {preview ? (
        <MaskedPreviewDialog
          filename={session.filename}
          text={preview.text}
          loading={preview.loading}
          error={preview.error}
          onClose={run.closePreview}
          onExportTxt={() => void run.runExport("txt")}
          exportDisabled={busy || accepted.length === 0}
        />
      ) : null}
    </div>
  );
}

/** The counts of the review's decisions. */
function ExportSummary({ run: { counts, accepted } }: { run: ExportRun }) {
  return (
    <section className="export-card">
      <h2>{t("export.summary")}</h2>
      <dl className="export-counts">
        {(["accepted", "rejected", "pending"] as const).map((status) => (
          <div key={status}>
            <dt>{t(`review.${status}`)}</dt>
            <dd data-count={status}>{counts[status]}</dd>
          </div>
        ))}
      </dl>
      {counts.pending > 0 ? <p className="export-warning">{t("export.pendingWarning")}</p> : null}
      {accepted.length === 0 ? <p className="export-error">{t("review.noAccepted")}</p> : null}
    </section>
  );
}

/** What the file will hold, what the last masking run could not place, and how the file is written. */
function ExportIncludes({ run: { counts, reach, modeKey, rebuildCause, droppedParts, skipped } }: { run: ExportRun }) {
  return (
    <section className="export-card">
      <h2>{t("export.includesHeading")}</h2>
      <ul>
        <li>{t("export.includeAccepted", { count: reach.masked })}</li>
        {reach.unfound.length > 0 ? (
          <li className="export-warning" data-unfound={reach.unfound.length}>
            {t("export.notInDocument", { count: reach.unfound.length, texts: quotedList(reach.unfound) })}
          </li>
        ) : null}
        {counts.pending > 0 ? <li>{t("export.excludePending", { count: counts.pending })}</li> : null}
        {counts.rejected > 0 ? <li>{t("export.excludeRejected", { count: counts.rejected })}</li> : null}
      </ul>
      {skipped.length > 0 ? (
        <div className="export-skipped" role="status">
          <h3>{t("export.skippedHeading")}</h3>
          <p className="export-warning">{t("export.skippedLead", { count: skipped.length })}</p>
          <ul>
            {skipped.map((e, i) => (
              <li key={`${e.id ?? ""}-${i}`}>{skippedEntityText(e)}</li>
            ))}
          </ul>
        </div>
      ) : null}
      <p className="export-mode" data-mode={modeKey}>
        {t(modeKey)}
      </p>
      {rebuildCause ? <p className="export-rebuild-cause">{rebuildCause}</p> : null}
      {droppedParts ? <p className="export-dropped-parts">{droppedParts}</p> : null}
    </section>
  );
}

/**
 * The format menu, the export and preview buttons, their help and the error
 * line: the card stays at the foot of the window while the view scrolls, so
 * the export button is in view in a small window too.
 */
function ExportFormats({ run }: { run: ExportRun }) {
  const { format, setFormat, busy, accepted, disabledReason, error } = run;
  const reasonProps = disabledReason ? { disabled: true, title: disabledReason } : { disabled: false };
  const named = (label: string) => (disabledReason ? `${label}: ${disabledReason}` : undefined);
  return (
    <section className="export-card export-card--actions">
      <h2>{t("export.formats")}</h2>
      <div className="export-actions">
        <label>
          {t("export.formatLabel")}{" "}
          <select
            value={format}
            onChange={(e) => setFormat(e.target.value as ExportFormat)}
            aria-label={named(t("export.formatLabel")) ?? t("export.formatLabel")}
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
          onClick={() => void run.runExport(format)}
          aria-label={named(t("export.exportAction"))}
          {...reasonProps}
        >
          {busy ? t("import.exporting") : t("export.exportAction")}
        </Button>
        <Button onClick={() => void run.openPreview()} aria-label={named(t("export.previewMasked"))} {...reasonProps}>
          {t("export.previewMasked")}
        </Button>
      </div>
      <p className="export-help">{t("export.formatHelp")}</p>
      {accepted.length === 0 ? <p className="export-help">{t("export.requireAccepted")}</p> : null}
      {error ? (
        <p className="export-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
