// What a finished job offers: opening its findings in review, and its masked
// text in the preview dialog.

import type { Dispatch } from "react";
import { translate } from "../i18n/i18n";
import { useJobs } from "../jobs/JobsProvider";
import { fusedEntitiesOf, type Job, type ReviewSession, type Entity } from "../jobs/types";
import { maskingExport } from "../export/api";
import { entitiesToMask, usableSourcePath } from "../export/masking";
import { assignEntityPages, entitiesForMasking, hasReviewDecision, reviewedStatuses, type ChunkSpan } from "../review/model";
import { jobErrorText } from "../pipeline/pipeline";
import type { ImportAction } from "./importState";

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
const rawOf = (job: Job, picked: Entity[]) => {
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

/** The masked preview's steps go to the import view's state through `dispatch`. */
export function useJobResults(dispatch: Dispatch<ImportAction>, onOpenReview?: (session: ReviewSession) => void) {
  const { patch: updateJob } = useJobs();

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
      const content = result.content ?? "";
      updateJob(job.id, (j) => ({
        status: "completed",
        maskedReady: true,
        maskedContent: content,
        demaskMapping: result.mapping && result.mapping.length > 0 ? result.mapping : j.demaskMapping,
        demaskStrategy: result.report?.strategy ?? j.demaskStrategy,
        error: undefined,
      }));
      dispatch({ type: "maskedDone", id: job.id, text: content });
    } catch (e) {
      const message = jobErrorText(e);
      updateJob(job.id, { status: "completed", error: message });
      dispatch({ type: "maskedFailed", id: job.id, error: message, fallback: decided ? undefined : (job.maskedContent ?? "") });
    }
  };

  return { openReview, viewMasked };
}
