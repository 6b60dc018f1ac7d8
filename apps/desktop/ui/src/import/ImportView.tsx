// The import view: the "add" screen (files or pasted text) and the "detect"
// screen (the batch's progress and its jobs), under the view's answer lines
// and source banners, with the document and masked text dialogs.

import { localeDir } from "../i18n/i18n";
import type { ReviewSession } from "../jobs/types";
import { MaskedPreviewDialog } from "../preview/MaskedPreviewDialog";
import { DocumentPreviewDialog } from "./DocumentPreviewDialog";
import { ImportAddScreen } from "./ImportAddScreen";
import { ImportBanners } from "./ImportBanners";
import { ImportDetectScreen } from "./ImportDetectScreen";
import { useImportRun } from "./useImportRun";

export type ImportViewProps = {
  step: "add" | "detect";
  onDetectStart: () => void;
  onAddAnother?: () => void;
  onOpenReview?: (session: ReviewSession) => void;
};

export function ImportView({ step, onDetectStart, onAddAnother, onOpenReview }: ImportViewProps) {
  const run = useImportRun(onDetectStart);
  const { state, dispatch } = run;
  const { info, error, previewDoc, masked } = state;
  const dir = localeDir();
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

  return (
    <div className={`import-view import-view--${step}`} dir={dir}>
      {lines}
      <ImportBanners run={run} />
      {step === "add" ? (
        <ImportAddScreen run={run} />
      ) : (
        <ImportDetectScreen run={run} onAddAnother={onAddAnother} onOpenReview={onOpenReview} />
      )}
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
