import { localeDir, translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { fusedEntitiesOf, isBusyStatus, jobTitle, type Entity, type Job } from "../jobs/types";
import { reviewCounts, reviewedStatuses } from "../review/model";
import { compactSummary, isJobReady, jobStatusKind, pipelineStages, stageState, statusLines } from "./jobView";

export function ReviewChip({ entities, className }: { entities: Entity[]; className?: string }) {
  if (!entities || entities.length === 0) return null;
  // The statuses review shows: a detector's own "accepted" is no decision.
  const c = reviewCounts(reviewedStatuses(entities));
  const tone = c.pending > 0 ? "pending" : c.accepted > 0 ? "accepted" : "rejected";
  const text = translate("import.reviewChip", { pending: c.pending, accepted: c.accepted, rejected: c.rejected });
  return (
    <span className={["review-chip", `review-chip--${tone}`, className ?? ""].filter(Boolean).join(" ")} title={text}>
      {text}
    </span>
  );
}

export function JobQueue({
  jobs,
  selectedId,
  onSelect,
  onRemove,
  onRetry,
  statusLabel,
  busy = false,
}: {
  jobs: Job[];
  selectedId?: string;
  onSelect: (id: string) => void;
  onRemove: (job: Job) => void;
  onRetry: (job: Job) => void;
  statusLabel: (job: Job) => string;
  busy?: boolean;
}) {
  return (
    <ul className="job-queue" role="listbox" aria-label={translate("import.documents")}>
      {jobs.map((job) => {
        const selected = job.id === selectedId;
        const title = jobTitle(job, jobs);
        const meta =
          isBusyStatus(job.status) && typeof job.progress === "number"
            ? `${statusLabel(job)} · ${job.progress}%`
            : statusLabel(job);
        return (
          <li key={job.id} className={`job-queue__item job-queue__item--${jobStatusKind(job)}`}>
            <div
              className={selected ? "job-queue__row job-queue__row--selected" : "job-queue__row"}
              role="option"
              aria-selected={selected}
              tabIndex={0}
              onClick={() => onSelect(job.id)}
              onKeyDown={(e) => (e.key === "Enter" || e.key === " " ? onSelect(job.id) : undefined)}
            >
              <span className="job-queue__dot" aria-hidden="true" />
              <span className="job-queue__text">
                <span className="job-queue__name" title={title} dir="auto">
                  {title}
                </span>
                <span className="job-queue__meta">{meta}</span>
              </span>
              {fusedEntitiesOf(job).length > 0 ? <ReviewChip entities={fusedEntitiesOf(job)} /> : null}
            </div>
            <div className="job-queue__actions">
              {job.status === "failed" ? (
                <Button size="sm" disabled={busy} onClick={() => onRetry(job)}>
                  {translate("common.retry")}
                </Button>
              ) : null}
              <Button
                size="sm"
                variant="plain"
                aria-label={translate("import.remove")}
                disabled={busy && isBusyStatus(job.status)}
                onClick={() => onRemove(job)}
              >
                {translate("import.remove")}
              </Button>
            </div>
          </li>
        );
      })}
    </ul>
  );
}

export function PipelineCard({ job }: { job: Job; compact?: boolean }) {
  const summary = compactSummary(job);
  const showStages = !isJobReady(job);
  const states = pipelineStages.map((s) => stageState(job, s.id));
  const lines = statusLines(job);
  const showLines = states.some((s) => s === "active" || s === "failed") || (job.status === "failed" && Boolean(job.error));
  return (
    <section className="pipeline-card pipeline-card--compact" aria-label={translate("pipeline.heading")} dir={localeDir()}>
      <h3 className="sr-only">{translate("pipeline.heading")}</h3>
      {!showStages && summary ? <p className="pipeline-card__summary">{summary}</p> : null}
      {showStages ? (
        <ol className="pipeline-card__stages">
          {pipelineStages.map((s, i) => (
            <li
              key={s.id}
              className={`pipeline-card__stage pipeline-card__stage--${states[i]}`}
              data-stage={s.id}
              data-state={states[i]}
            >
              <span className="pipeline-card__dot" aria-hidden="true" />
              <span className="pipeline-card__label">{translate(s.labelKey)}</span>
              {i < pipelineStages.length - 1 ? (
                <span className="pipeline-card__arrow ui-dir-arrow" aria-hidden="true">
                  →
                </span>
              ) : null}
            </li>
          ))}
        </ol>
      ) : null}
      {showStages && summary ? <p className="pipeline-card__summary">{summary}</p> : null}
      {showLines ? (
        <ul className="pipeline-card__lines">
          {lines.length > 0 ? lines.map((l, i) => <li key={i}>{l}</li>) : <li>{translate("pipeline.waiting")}</li>}
        </ul>
      ) : null}
    </section>
  );
}
