// The import view's second screen: the batch's progress, its job queue and
// the shown job with what it offers.

import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { EmptyState } from "../components/PageHeader";
import { useJobs } from "../jobs/JobsProvider";
import type { ReviewSession } from "../jobs/types";
import { ImportJobPanel } from "./ImportJobPanel";
import { JobQueue } from "./JobQueue";
import { batchSummaryText, jobStatusLabel } from "./jobView";
import type { ImportRun } from "./useImportRun";

export interface ImportDetectScreenProps {
  run: ImportRun;
  onAddAnother?: () => void;
  onOpenReview?: (session: ReviewSession) => void;
}

export function ImportDetectScreen({ run, onAddAnother, onOpenReview }: ImportDetectScreenProps) {
  const { jobs, shown, select } = useJobs();
  const { cancel, remove, retry } = run;
  const { busy } = run.state;
  return (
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
          {shown ? <ImportJobPanel run={run} job={shown} onOpenReview={onOpenReview} /> : null}
        </div>
      )}
    </section>
  );
}
