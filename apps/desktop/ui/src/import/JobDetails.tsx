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
  const { regex, gliner, slm, fused } = job.results ?? {};
  if (typeof regex?.count === "number") facts.push(translate("import.details.regexCount", { count: regex.count }));
  if (typeof gliner?.count === "number") facts.push(translate("import.details.glinerCount", { count: gliner.count }));
  if (typeof slm?.count === "number" || typeof slm?.rejectedCount === "number" || typeof slm?.validatedCount === "number") {
    let s = translate("import.details.slmSummary", {
      added: slm.count ?? 0,
      rejected: slm.rejectedCount ?? 0,
      validated: slm.validatedCount ?? 0,
    });
    if (typeof slm.skippedDense === "number") s += translate("import.details.slmSkipDense", { dense: slm.skippedDense });
    facts.push(s);
  }
  if (typeof fused?.count === "number") facts.push(translate("import.details.fusedCount", { count: fused.count }));
  if (job.lastExportFormat) facts.push(translate("import.details.exported", { format: job.lastExportFormat }));
  return facts.join(" · ");
}

export function JobDetails({ job, open, onToggle }: { job: Job; open: boolean; onToggle: (open: boolean) => void }) {
  const { regex, gliner, slm, fused } = job.results ?? {};
  return (
    <details className="job-details" open={open} onToggle={(e) => onToggle((e.target as HTMLDetailsElement).open)}>
      <summary>{translate("common.details")}</summary>
      <p className="job-details__facts">{detailFacts(job)}</p>
      {job.chunkWarnings && job.chunkWarnings.length > 0 ? (
        <p className="job-details__warnings">{job.chunkWarnings.join(" · ")}</p>
      ) : null}
      {byLabel("import.details.regexByLabel", regex?.byLabel)}
      {byLabel("import.details.glinerByLabel", gliner?.byLabel)}
      {byLabel("import.details.fusedByLabel", fused?.byLabel)}
      <ShortList items={regex?.summary} />
      <ShortList items={gliner?.summary} />
      <ShortList items={slm?.summary} wrapKey="import.details.entitySlm" />
      <ShortList items={fused?.summary} wrapKey="import.details.entityFused" />
    </details>
  );
}
