// The shown job of the import queue: its pipeline card, its actions
// (preview, masked text, review, the next ready job, retry), its error and
// warning lines and its details.

import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { useJobs } from "../jobs/JobsProvider";
import { fusedEntitiesOf, isBusyStatus, jobErrorShown, jobTitle, type Job, type ReviewSession } from "../jobs/types";
import { JobDetails } from "./JobDetails";
import { PipelineCard } from "./JobQueue";
import { isJobReady, regexCapped } from "./jobView";
import type { ImportRun } from "./useImportRun";
import { canViewMasked, useJobResults } from "./useJobResults";

export interface ImportJobPanelProps {
  run: ImportRun;
  job: Job;
  onOpenReview?: (session: ReviewSession) => void;
}

export function ImportJobPanel({ run, job: shown, onOpenReview }: ImportJobPanelProps) {
  const { jobs, select } = useJobs();
  const { dispatch, retry } = run;
  const { busy, detailsOpen } = run.state;
  const { openReview, viewMasked } = useJobResults(dispatch, onOpenReview);
  const nextReady = shown
    ? jobs.find((j) => j !== shown && j.status === "completed" && j.maskedReady === true && fusedEntitiesOf(j).length > 0)
    : undefined;
  return (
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
  );
}
