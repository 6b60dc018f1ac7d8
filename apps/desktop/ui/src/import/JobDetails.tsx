import { currentLocale, translate } from "../i18n/i18n";
import { labelDisplayName } from "../labels/labels";
import type { EntitySummary, Job } from "../jobs/types";
import { shortText } from "./jobView";

function byLabel(headingKey: string, map: Record<string, number> | undefined) {
  if (!map || Object.keys(map).length === 0) return null;
  const entries = Object.entries(map)
    .map(([label, count]) => translate("import.details.labelCount", { label: labelDisplayName(label, currentLocale()), count }))
    .join(" · ");
  return (
    <p className="job-details__by-label">
      {translate(headingKey)} {entries}
    </p>
  );
}

function ShortList({ items, wrapKey }: { items: EntitySummary[] | undefined; wrapKey?: string }) {
  if (!items || items.length === 0) return null;
  return (
    <ul className="job-details__entities">
      {items.map((e, i) => {
        const label = labelDisplayName(e.label, currentLocale());
        return (
          <li key={`${e.id}#${i}`}>
            <span className="job-details__entity-label">{wrapKey ? translate(wrapKey, { label }) : label}</span>{" "}
            <span className="job-details__entity-text" dir="auto">
              {shortText(String(e.text ?? ""))}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

/** The facts each pipeline step recorded, as the details section shows them. */
export function detailFacts(job: Job): string {
  const facts: string[] = [];
  const pages = job.document?.metadata?.pages;
  if (typeof pages === "number")
    facts.push(translate(pages === 1 ? "import.details.pages" : "import.details.pagesPlural", { count: pages }));
  const size = job.document?.metadata?.size_bytes;
  if (typeof size === "number") facts.push(translate("import.details.sizeKb", { size: (size / 1024).toFixed(1) }));
  if (typeof job.confidence === "number")
    facts.push(translate("import.details.confidence", { percent: Math.round(job.confidence * 100) }));
  if (typeof job.chunkCount === "number") {
    facts.push(translate("import.details.chunks", { count: job.chunkCount, strategy: job.chunkStrategy || "n/a" }));
  }
  if (typeof job.regexEntityCount === "number")
    facts.push(translate("import.details.regexCount", { count: job.regexEntityCount }));
  if (typeof job.glinerEntityCount === "number")
    facts.push(translate("import.details.glinerCount", { count: job.glinerEntityCount }));
  if (
    typeof job.slmNewCount === "number" ||
    typeof job.slmRejectedCount === "number" ||
    typeof job.slmValidatedCount === "number"
  ) {
    let s = translate("import.details.slmSummary", {
      added: job.slmNewCount ?? 0,
      rejected: job.slmRejectedCount ?? 0,
      validated: job.slmValidatedCount ?? 0,
    });
    if (typeof job.slmSkippedDense === "number") s += translate("import.details.slmSkipDense", { dense: job.slmSkippedDense });
    facts.push(s);
  }
  if (typeof job.fusedEntityCount === "number")
    facts.push(translate("import.details.fusedCount", { count: job.fusedEntityCount }));
  if (job.lastExportFormat) facts.push(translate("import.details.exported", { format: job.lastExportFormat }));
  return facts.join(" · ");
}

export function JobDetails({ job, open, onToggle }: { job: Job; open: boolean; onToggle: (open: boolean) => void }) {
  return (
    <details className="job-details" open={open} onToggle={(e) => onToggle((e.target as HTMLDetailsElement).open)}>
      <summary>{translate("common.details")}</summary>
      <p className="job-details__facts">{detailFacts(job)}</p>
      {job.chunkWarnings && job.chunkWarnings.length > 0 ? (
        <p className="job-details__warnings">{job.chunkWarnings.join(" · ")}</p>
      ) : null}
      {byLabel("import.details.regexByLabel", job.regexByLabel)}
      {byLabel("import.details.glinerByLabel", job.glinerByLabel)}
      {byLabel("import.details.fusedByLabel", job.fusedByLabel)}
      <ShortList items={job.regexEntities} />
      <ShortList items={job.glinerEntities} />
      <ShortList items={job.slmNewEntities} wrapKey="import.details.entitySlm" />
      <ShortList items={job.fusedEntities} wrapKey="import.details.entityFused" />
    </details>
  );
}
