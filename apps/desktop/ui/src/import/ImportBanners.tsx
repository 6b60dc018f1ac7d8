// The import view's banners: source files that are missing or not yet
// trusted (with locating or authorising the shown job's file), and a project
// that holds sensitive data.

import type { ReactNode } from "react";
import { errorText } from "../bridge/errors";
import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { useJobs } from "../jobs/JobsProvider";
import { fileNameOf, type Job } from "../jobs/types";
import { containsSensitiveData, savedUnfinished } from "../project/project";
import { selectDocument, validateDocumentPath } from "./api";
import { rejectionText } from "./staging";
import type { ImportRun } from "./useImportRun";

/**
 * A banner about the jobs' source files: the shown job's actions when the
 * banner is about it (and dismissing the banners), else a hint to select one.
 */
function SourceBanner(props: {
  className: string;
  textKey: string;
  hintKey: string;
  noteKey: string;
  actions: ReactNode | undefined;
  onDismiss: () => void;
}) {
  return (
    <div className={props.className}>
      <p>{translate(props.textKey)}</p>
      {props.actions ? (
        <div className="import-banner__actions">
          {props.actions}
          <Button size="sm" variant="plain" onClick={props.onDismiss}>
            {translate("import.dismissBanner")}
          </Button>
        </div>
      ) : (
        <p className="import-banner__hint">{translate(props.hintKey)}</p>
      )}
      <p className="import-banner__note">{translate(props.noteKey)}</p>
    </div>
  );
}

export function ImportBanners({ run }: { run: ImportRun }) {
  const { jobs, shown, patch: updateJob, select } = useJobs();
  const { dispatch, setInfo, setError } = run;
  const { bannersDismissed } = run.state;
  const { settings } = run.staging;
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
  const dismiss = () => dispatch({ type: "dismissBanners" });

  return (
    <>
      {showMissing ? (
        <SourceBanner
          className="ui-alert ui-alert--warn import-banner import-banner--missing"
          textKey="import.sourceMissingBanner"
          hintKey="import.sourceMissingSelectJob"
          noteKey="import.sourceMissingExportNote"
          onDismiss={dismiss}
          actions={
            shown?.sourceMissing === true ? (
              <>
                <Button size="sm" onClick={() => locate(shown)}>
                  {translate("import.locateSource")}
                </Button>
                {shown.document ? (
                  <Button size="sm" onClick={() => continueStored(shown)}>
                    {translate("import.continueStored")}
                  </Button>
                ) : null}
              </>
            ) : undefined
          }
        />
      ) : null}
      {showUntrusted ? (
        <SourceBanner
          className="ui-alert ui-alert--info import-banner import-banner--untrusted"
          textKey="import.sourceUntrustedBanner"
          hintKey="import.sourceUntrustedSelectJob"
          noteKey="import.sourceUntrustedExportNote"
          onDismiss={dismiss}
          actions={
            shown && shown.sourceMissing === false && shown.sourceTrusted !== true ? (
              <>
                <Button size="sm" onClick={() => authorize(shown)}>
                  {translate("import.authorizeSource")}
                </Button>
                <Button size="sm" onClick={() => locate(shown)}>
                  {translate("import.locateSource")}
                </Button>
              </>
            ) : undefined
          }
        />
      ) : null}
      {showSensitive ? (
        <p className="ui-alert ui-alert--warn import-banner import-banner--sensitive">
          {translate("import.projectSensitiveBanner")}
        </p>
      ) : null}
    </>
  );
}
