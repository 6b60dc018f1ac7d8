// Test-only page: mounts one view of the interface with the fixture that the
// browser test put in the address's fragment (JSON), and records every
// callback the view makes in window.__viewEvents. Built by e2e/views/build.ts, never shipped.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../src/styles/index.css";
import { ConfirmProvider, ToastProvider } from "../../src/components";
import { DemaskView } from "../../src/demask/DemaskView";
import { ExportView } from "../../src/export/ExportView";
import { buildCatalogues } from "../../src/i18n/catalogues";
import { applyLocale, setCatalogues, type Locale } from "../../src/i18n/i18n";
import type { Job, ReviewSession } from "../../src/jobs/types";
import { MaskedPreviewDialog } from "../../src/preview/MaskedPreviewDialog";
import { ReviewView } from "../../src/review/ReviewView";

type Fixture = {
  view: "review" | "export" | "preview" | "demask";
  locale?: Locale;
  session?: ReviewSession;
  jobs?: Job[];
  text?: string;
};
const w = window as unknown as { __viewFixture: Fixture; __viewEvents: Array<[string, unknown[]]> };
w.__viewFixture = JSON.parse(decodeURIComponent(location.hash.slice(1)));
w.__viewEvents = [];
const record =
  (name: string) =>
  (...args: unknown[]) =>
    void w.__viewEvents.push([name, JSON.parse(JSON.stringify(args ?? null))]);

function Harness({ fixture }: { fixture: Fixture }) {
  const [jobs, setJobs] = useState<Job[]>(() => (fixture.jobs ?? []).map((j, i) => ({ ...j, id: j.id ?? `job-${i + 1}` })));
  const [previewOpen, setPreviewOpen] = useState(true);
  switch (fixture.view) {
    case "review":
      return (
        <ReviewView
          session={fixture.session!}
          onContinueExport={record("continueExport")}
          onEntitiesChange={record("entitiesChange")}
        />
      );
    case "export":
      return (
        <ExportView session={fixture.session!} onDemaskMapping={record("demaskMapping")} onExportSaved={record("exportSaved")} />
      );
    case "preview":
      return previewOpen ? (
        <MaskedPreviewDialog filename="doc.txt" text={fixture.text ?? ""} onClose={() => setPreviewOpen(false)} />
      ) : (
        <p className="closed">closed</p>
      );
    case "demask":
      return (
        <DemaskView
          jobs={jobs}
          onJobsChange={(next) => {
            record("jobsChange")(next);
            setJobs(next);
          }}
          onBack={record("back")}
        />
      );
  }
}

const { ar, en } = buildCatalogues();
setCatalogues(ar, en);
applyLocale(w.__viewFixture.locale ?? "en");
createRoot(document.getElementById("root")!).render(
  <ToastProvider>
    <ConfirmProvider>
      <Harness fixture={w.__viewFixture} />
    </ConfirmProvider>
  </ToastProvider>,
);
