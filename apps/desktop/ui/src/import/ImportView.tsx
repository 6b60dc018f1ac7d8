import { useEffect, useReducer, useRef } from "react";
import { listenScoped } from "../bridge/bridge";
import { errorText } from "../bridge/errors";
import { joinPath, tempDir, writeTextFile } from "../bridge/framework";
import { localeDir, translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { useAlive } from "../components/useAlive";
import { EmptyState } from "../components/PageHeader";
import { useConfirm } from "../components/Confirm";
import { useJobs } from "../jobs/JobsProvider";
import {
  fileNameOf,
  fusedEntitiesOf,
  isBusyStatus,
  jobErrorShown,
  jobTitle,
  newJobId,
  type Job,
  type ReviewSession,
} from "../jobs/types";
import { containsSensitiveData, savedUnfinished } from "../project/project";
import { cleanupTemps, maskingExport } from "../export/api";
import { entitiesToMask, usableSourcePath } from "../export/masking";
import { assignEntityPages, entitiesForMasking, hasReviewDecision, reviewedStatuses, type ChunkSpan } from "../review/model";
import type { ReviewEntity } from "../review/types";
import { MaskedPreviewDialog } from "../preview/MaskedPreviewDialog";
import { ensureModels, pythonStatus } from "../setup/api";
import { jobErrorText, runDetectionPipeline, type ExtractionEventName, type ProgressEvent } from "../pipeline/pipeline";
import { BATCH_LIMIT, cancelDocumentExtraction, selectDocument, selectMultipleDocuments, validateDocumentPath } from "./api";
import { DocumentPreviewDialog } from "./DocumentPreviewDialog";
import { JobDetails } from "./JobDetails";
import { JobQueue, PipelineCard } from "./JobQueue";
import { batchSummaryText, isJobReady, jobStatusLabel, regexCapped } from "./jobView";
import { canContinue, importReducer, IMPORT_START } from "./importState";
import { rejectionText } from "./staging";
import { useStaging } from "./useStaging";

export type ImportViewProps = {
  step: "add" | "detect";
  onDetectStart: () => void;
  onAddAnother?: () => void;
  onOpenReview?: (session: ReviewSession) => void;
};

const EXTRACTION_EVENTS: ExtractionEventName[] = [
  "document_loading",
  "document_extracting",
  "document_completed",
  "document_failed",
];
/** The job's entities with the statuses review shows. */
const fusedOf = (job: Job) => reviewedStatuses(fusedEntitiesOf(job));

/** The page ranges of the job's chunks. */
const chunkSpans = (job: Job): ChunkSpan[] =>
  (job.chunks ?? []).flatMap((c) =>
    typeof c.id === "string" && typeof c.page_start === "number" && typeof c.page_end === "number"
      ? [{ id: c.id, page_start: c.page_start, page_end: c.page_end }]
      : [],
  );

/** The job's own entity records of the given review entities. */
const rawOf = (job: Job, picked: ReviewEntity[]) => {
  const ids = new Set(picked.map((e) => e.id));
  return fusedEntitiesOf(job).filter((e) => ids.has(e.id));
};

/** Whether the masked text of a job can be shown. */
export function canViewMasked(job: Job): boolean {
  if (!job.document) return false;
  const fused = fusedOf(job);
  if (hasReviewDecision(fused)) return entitiesForMasking(fused).length > 0;
  return entitiesForMasking(fused).length > 0 || Boolean(job.maskedContent);
}

export function ImportView({ step, onDetectStart, onAddAnother, onOpenReview }: ImportViewProps) {
  const confirm = useConfirm();
  const { jobs, shown, add, patch: updateJob, remove: removeJob, select, clearResults, extraction } = useJobs();
  const [state, dispatch] = useReducer(importReducer, IMPORT_START);
  const { mode, pasteText, busy, info, error, bannersDismissed, detailsOpen, previewDoc, masked } = state;
  const staging = useStaging(() => dispatch({ type: "mode", mode: "upload" }));
  const { staged, dragOver, settings } = staging;
  const setInfo = (text: string | undefined) => dispatch({ type: "info", text });
  const setError = (text: string | undefined) => dispatch({ type: "error", text });

  const alive = useAlive();
  const busyRef = useRef(false);
  const extractingRef = useRef<string | undefined>(undefined);

  const setBusyFlag = (v: boolean) => {
    busyRef.current = v;
    dispatch({ type: "busy", busy: v });
  };

  /** Runs one job's pipeline; extraction events go to it while it runs. */
  const runJob = async (job: Parameters<typeof runDetectionPipeline>[0]) => {
    extractingRef.current = job.id;
    try {
      await runDetectionPipeline(job, updateJob);
    } finally {
      if (extractingRef.current === job.id) extractingRef.current = undefined;
    }
  };

  // Extraction events move the jobs of their file while this view is shown.
  useEffect(() => {
    const offs = EXTRACTION_EVENTS.map((name) =>
      listenScoped<ProgressEvent>(name, (e) => {
        const target = extractingRef.current;
        if (target !== undefined) extraction(name, e.payload, target);
      }),
    );
    return () => offs.forEach((off) => off());
  }, [extraction]);

  // ---- staging ----
  const browse = async () => {
    try {
      const paths = await selectMultipleDocuments();
      await staging.stage(Array.isArray(paths) ? paths : []);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  const removeStaged = async (path: string) => {
    const ok = await confirm({
      title: translate("import.remove"),
      message: translate("import.removeConfirm"),
      confirmLabel: translate("import.remove"),
      cancelLabel: translate("common.cancel"),
      destructive: true,
    });
    if (ok) staging.unstage(path);
  };

  // ---- batches ----
  const runBatch = async (paths: string[]) => {
    if (paths.length === 0) return;
    onDetectStart();
    try {
      const status = await pythonStatus();
      const missing = (status?.models ?? [])
        .filter((m) => (m.name === "ocr" || m.name === "gliner") && (m.state === "NOT_FOUND" || m.state === "FAILED"))
        .map((m) => m.name);
      if (missing.length > 0) {
        if (alive.current) setInfo(translate("aiEngine.downloadingModels"));
        await ensureModels(missing);
        if (alive.current) setInfo(undefined);
      }
    } catch {
      if (alive.current) setInfo(undefined);
    }
    const created: Job[] = paths.map((path) => ({
      id: newJobId(),
      path,
      filename: fileNameOf(path),
      status: "pending",
      progress: 0,
      sourceTrusted: true,
    }));
    add(created);
    setBusyFlag(true);
    for (const job of created) {
      select(job.id);
      await runJob(job);
    }
    setBusyFlag(false);
  };

  const continueDetect = async () => {
    setInfo(undefined);
    setError(undefined);
    if (busyRef.current) return;
    if (mode === "paste") {
      const text = pasteText.trim();
      if (text === "") return;
      setBusyFlag(true);
      let path: string;
      try {
        path = await joinPath(await tempDir(), `ORVEK-paste-${Date.now()}.txt`);
        await writeTextFile(path, text);
      } catch (e) {
        if (alive.current) setError(errorText(e));
        setBusyFlag(false);
        return;
      }
      if (alive.current) dispatch({ type: "paste", text: "" });
      setBusyFlag(false);
      await runBatch([path]);
      return;
    }
    const paths = staging.take();
    if (paths.length === 0) return;
    await runBatch(paths);
  };

  const cancel = () => {
    cancelDocumentExtraction().catch(() => undefined);
    void cleanupTemps(null);
  };

  // ---- job actions ----
  const retry = async (job: Job) => {
    if (busyRef.current) return;
    setBusyFlag(true);
    clearResults(job.id);
    await runJob({
      id: job.id,
      path: job.path,
      filename: job.filename,
      sourceTrusted: job.sourceTrusted,
      sourceMissing: job.sourceMissing,
      document: job.document,
    });
    setBusyFlag(false);
  };

  const remove = async (job: Job) => {
    if (busyRef.current && isBusyStatus(job.status)) return;
    const ok = await confirm({
      title: translate("import.remove"),
      message: translate("import.removeConfirm"),
      confirmLabel: translate("import.remove"),
      cancelLabel: translate("common.cancel"),
      destructive: true,
    });
    if (!ok) return;
    removeJob(job.id);
  };

  const nextReady = shown
    ? jobs.find((j) => j !== shown && j.status === "completed" && j.maskedReady === true && fusedEntitiesOf(j).length > 0)
    : undefined;

  const openReview = (job: Job) => {
    if (!onOpenReview || !job.document || fusedEntitiesOf(job).length === 0) return;
    onOpenReview({
      jobId: job.id,
      document: job.document,
      filename: job.filename,
      path: job.path,
      sourceTrusted: job.sourceTrusted === true,
      sourceMissing: job.sourceMissing === true,
      entities: assignEntityPages(fusedOf(job), chunkSpans(job), job.document.pages),
    });
  };

  const viewMasked = async (job: Job) => {
    if (!job.document) return;
    const fused = fusedOf(job);
    const decided = hasReviewDecision(fused);
    const toMask = entitiesForMasking(fused);
    if (decided && toMask.length === 0) {
      updateJob(job.id, {
        status: "completed",
        maskedReady: false,
        maskedContent: undefined,
        error: translate("import.exportNoAccepted"),
        errorKey: "import.exportNoAccepted",
      });
      return;
    }
    if (toMask.length === 0 && !job.maskedContent) return;
    dispatch({
      type: "maskedOpen",
      preview: { id: job.id, filename: job.filename, text: decided ? "" : (job.maskedContent ?? ""), loading: toMask.length > 0 },
    });
    if (toMask.length === 0) return;
    updateJob(job.id, { status: "masking", error: undefined });
    try {
      const result = await maskingExport("txt", {
        documentId: job.document.document_id,
        filename: job.filename,
        pages: job.document.pages.map((p) => ({ page_number: p.page_number, text: p.text })),
        entities: entitiesToMask(rawOf(job, toMask)),
        sourcePath: usableSourcePath(job),
      });
      const content = typeof result.content === "string" ? result.content : "";
      updateJob(job.id, (j) => ({
        status: "completed",
        maskedReady: true,
        maskedContent: content,
        demaskMapping:
          Array.isArray(result.mapping) && result.mapping.length > 0 ? (result.mapping as Job["demaskMapping"]) : j.demaskMapping,
        demaskStrategy: typeof result.report?.strategy === "string" ? result.report.strategy : j.demaskStrategy,
        error: undefined,
      }));
      dispatch({ type: "maskedDone", id: job.id, text: content });
    } catch (e) {
      const message = jobErrorText(e);
      updateJob(job.id, { status: "completed", error: message });
      dispatch({ type: "maskedFailed", id: job.id, error: message, fallback: decided ? undefined : (job.maskedContent ?? "") });
    }
  };

  // ---- source banners ----
  const anyMissing = jobs.some((j) => j.sourceMissing === true);
  const untrustedJobs = jobs.filter((j) => j.sourceMissing === false && j.sourceTrusted !== true);
  const showMissing = anyMissing && !bannersDismissed;
  const showUntrusted = !anyMissing && untrustedJobs.length > 0 && !bannersDismissed;
  const showSensitive = jobs.some((j) => j.sourceMissing !== undefined) && containsSensitiveData(jobs);

  const locate = async (job: Job) => {
    try {
      const path = await selectDocument();
      if (typeof path !== "string" || path === "") return;
      const name = fileNameOf(path);
      updateJob(job.id, (j) => ({
        path,
        filename: name,
        sourceMissing: false,
        sourceTrusted: true,
        error: undefined,
        ...(j.document && !savedUnfinished(j) ? { status: "completed" as const } : {}),
      }));
      select(job.id);
      setInfo(translate("import.sourceRelocated", { name }));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const authorize = async (job: Job) => {
    try {
      await validateDocumentPath(job.path);
      updateJob(job.id, { sourceTrusted: true, sourceMissing: false, error: undefined });
      setInfo(translate("import.sourceAuthorized", { name: job.filename }));
    } catch (e) {
      setError(rejectionText(job.path, e, settings.max_size_mb));
    }
  };

  const continueStored = (job: Job) => {
    updateJob(job.id, { sourceMissing: false });
    setInfo(translate("import.sourceContinueOk"));
  };

  const dir = localeDir();
  const formats = settings.allowed_extensions.map((e) => e.toUpperCase()).join(", ");
  const uploadTip = [
    translate("import.constraintsFormats", { formats }),
    translate("import.constraintsSize", { size: settings.max_size_mb }),
    translate("import.constraintsPages", { pages: settings.max_pages }),
    translate("import.constraintsBatch", { max: BATCH_LIMIT }),
  ].join("\n");

  const banners = (
    <>
      {showMissing ? (
        <div className="ui-alert ui-alert--warn import-banner import-banner--missing">
          <p>{translate("import.sourceMissingBanner")}</p>
          {shown?.sourceMissing === true ? (
            <div className="import-banner__actions">
              <Button size="sm" onClick={() => locate(shown)}>
                {translate("import.locateSource")}
              </Button>
              {shown.document ? (
                <Button size="sm" onClick={() => continueStored(shown)}>
                  {translate("import.continueStored")}
                </Button>
              ) : null}
              <Button size="sm" variant="plain" onClick={() => dispatch({ type: "dismissBanners" })}>
                {translate("import.dismissBanner")}
              </Button>
            </div>
          ) : (
            <p className="import-banner__hint">{translate("import.sourceMissingSelectJob")}</p>
          )}
          <p className="import-banner__note">{translate("import.sourceMissingExportNote")}</p>
        </div>
      ) : null}
      {showUntrusted ? (
        <div className="ui-alert ui-alert--info import-banner import-banner--untrusted">
          <p>{translate("import.sourceUntrustedBanner")}</p>
          {shown && shown.sourceMissing === false && shown.sourceTrusted !== true ? (
            <div className="import-banner__actions">
              <Button size="sm" onClick={() => authorize(shown)}>
                {translate("import.authorizeSource")}
              </Button>
              <Button size="sm" onClick={() => locate(shown)}>
                {translate("import.locateSource")}
              </Button>
              <Button size="sm" variant="plain" onClick={() => dispatch({ type: "dismissBanners" })}>
                {translate("import.dismissBanner")}
              </Button>
            </div>
          ) : (
            <p className="import-banner__hint">{translate("import.sourceUntrustedSelectJob")}</p>
          )}
          <p className="import-banner__note">{translate("import.sourceUntrustedExportNote")}</p>
        </div>
      ) : null}
      {showSensitive ? (
        <p className="ui-alert ui-alert--warn import-banner import-banner--sensitive">
          {translate("import.projectSensitiveBanner")}
        </p>
      ) : null}
    </>
  );

  const lines = (
    <>
      {info ? (
        <p className="ui-alert ui-alert--info import-view__info" role="status">
          {info}
        </p>
      ) : null}
      {error ? (
        <p className="ui-alert ui-alert--error import-view__error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );

  let body: React.ReactNode;
  if (step === "add") {
    body = (
      <section className="import-input" aria-label={translate("import.input")}>
        <h2 className="import-input__title">{translate("import.input")}</h2>
        <div className="import-input__modes" role="tablist">
          <Button
            size="sm"
            variant={mode === "upload" ? "primary" : "secondary"}
            className="import-input__mode import-input__mode--upload"
            disabled={busy}
            title={uploadTip}
            aria-pressed={mode === "upload"}
            onClick={() => dispatch({ type: "mode", mode: "upload" })}
          >
            {translate("import.upload")}
          </Button>
          <Button
            size="sm"
            variant={mode === "paste" ? "primary" : "secondary"}
            className="import-input__mode import-input__mode--paste"
            disabled={busy}
            aria-pressed={mode === "paste"}
            onClick={() => dispatch({ type: "mode", mode: "paste" })}
          >
            {translate("import.paste")}
          </Button>
        </div>
        {mode === "upload" ? (
          <>
            <div className={dragOver ? "import-drop import-drop--over" : "import-drop"}>
              <p>{translate("import.drop")}</p>
              <Button onClick={browse} disabled={busy}>
                {translate("import.browse")}
              </Button>
            </div>
            {staged.length > 0 ? (
              <ul className="import-staged">
                {staged.map((p) => (
                  <li key={p}>
                    <span className="import-staged__name mono" title={p}>
                      {fileNameOf(p)}
                    </span>
                    <Button size="sm" variant="plain" onClick={() => removeStaged(p)}>
                      {translate("import.remove")}
                    </Button>
                  </li>
                ))}
              </ul>
            ) : null}
          </>
        ) : (
          <textarea
            className="import-paste"
            rows={8}
            dir="auto"
            placeholder={translate("import.pastePlaceholder")}
            disabled={busy}
            value={pasteText}
            onChange={(e) => dispatch({ type: "paste", text: e.target.value })}
          />
        )}
        <div className="import-input__actions">
          {busy ? <Button onClick={cancel}>{translate("import.cancel")}</Button> : null}
          <Button
            variant="primary"
            className="import-continue"
            disabled={!canContinue(state, staged.length)}
            onClick={continueDetect}
          >
            {translate(busy ? "import.processing" : "import.continueDetect")}
          </Button>
        </div>
      </section>
    );
  } else {
    body = (
      <section className="import-progress">
        <div className="import-progress__head">
          <h2>{translate("import.progress")}</h2>
          {jobs.length > 0 ? <p className="import-progress__summary">{batchSummaryText(jobs)}</p> : null}
          {busy ? (
            <Button size="sm" onClick={cancel}>
              {translate("import.cancel")}
            </Button>
          ) : null}
        </div>
        {jobs.length === 0 ? (
          <EmptyState title={translate("import.progressEmptyTitle")} description={translate("import.progressEmpty")} />
        ) : (
          <div className="import-progress__columns">
            <div className="import-progress__queue">
              <h3>{translate("import.documents")}</h3>
              <JobQueue
                jobs={jobs}
                selectedId={shown?.id}
                onSelect={select}
                onRemove={remove}
                onRetry={retry}
                statusLabel={jobStatusLabel}
                busy={busy}
              />
              {onAddAnother ? (
                <Button size="sm" onClick={onAddAnother}>
                  {translate("import.addAnother")}
                </Button>
              ) : null}
            </div>
            {shown ? (
              <div className="import-progress__detail" data-path={shown.path} data-job={jobTitle(shown, jobs)}>
                <PipelineCard job={shown} compact />
                <div className="import-actions">
                  <span className="import-actions__group">
                    {shown.document ? (
                      <Button
                        size="sm"
                        className="import-actions__preview"
                        onClick={() => dispatch({ type: "preview", document: shown.document })}
                      >
                        {translate("import.preview")}
                      </Button>
                    ) : null}
                    {canViewMasked(shown) ? (
                      <Button
                        size="sm"
                        className="import-actions__masked"
                        disabled={isBusyStatus(shown.status)}
                        onClick={() => viewMasked(shown)}
                      >
                        {translate("import.viewMasked")}
                      </Button>
                    ) : null}
                  </span>
                  <Button
                    size="sm"
                    variant="primary"
                    className="import-actions__review"
                    disabled={fusedEntitiesOf(shown).length === 0 || !onOpenReview || isBusyStatus(shown.status)}
                    onClick={() => openReview(shown)}
                  >
                    {translate("import.reviewFindings")}
                  </Button>
                  {nextReady && isJobReady(nextReady) ? (
                    <Button size="sm" onClick={() => select(nextReady.id)}>
                      {translate("import.reviewNextReady")}
                    </Button>
                  ) : null}
                  {shown.status === "failed" ? (
                    <Button size="sm" disabled={busy} onClick={() => retry(shown)}>
                      {translate("common.retry")}
                    </Button>
                  ) : null}
                </div>
                {shown.error ? (
                  <p className="ui-alert ui-alert--error import-job__error" dir="auto">
                    {jobErrorShown(shown)}
                  </p>
                ) : null}
                {regexCapped(shown) ? (
                  <p className="ui-alert ui-alert--warn import-job__capped">{translate("pipeline.regexCapped")}</p>
                ) : null}
                {shown.detectorWarnings && shown.detectorWarnings.length > 0 ? (
                  <div className="ui-alert ui-alert--warn import-job__warnings">
                    {shown.detectorWarnings.map((w, i) => (
                      <p key={i}>
                        {translate(w.detector === "gliner" ? "import.detectorIncompleteGliner" : "import.detectorIncompleteSlm")}
                        {w.code ? ` (${w.code})` : ""}
                      </p>
                    ))}
                  </div>
                ) : null}
                {shown.document ? (
                  <JobDetails job={shown} open={detailsOpen} onToggle={(open) => dispatch({ type: "details", open })} />
                ) : null}
              </div>
            ) : null}
          </div>
        )}
      </section>
    );
  }

  return (
    <div className={`import-view import-view--${step}`} dir={dir}>
      {lines}
      {banners}
      {body}
      {previewDoc ? (
        <DocumentPreviewDialog document={previewDoc} onClose={() => dispatch({ type: "preview", document: undefined })} />
      ) : null}
      {masked ? (
        <MaskedPreviewDialog
          filename={masked.filename}
          text={masked.text}
          loading={masked.loading}
          error={masked.error ?? null}
          onClose={() => dispatch({ type: "maskedClose" })}
        />
      ) : null}
    </div>
  );
}
