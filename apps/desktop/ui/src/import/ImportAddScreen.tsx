// The import view's first screen: files to upload (browsed, dropped, staged)
// or pasted text, and the start of detection.

import { errorText } from "../bridge/errors";
import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { fileNameOf } from "../jobs/types";
import { BATCH_LIMIT, selectMultipleDocuments } from "./api";
import { canContinue } from "./importState";
import type { ImportRun } from "./useImportRun";

export function ImportAddScreen({ run }: { run: ImportRun }) {
  const { state, dispatch, staging, alive, setError, cancel, continueDetect } = run;
  const { mode, pasteText, busy } = state;
  const { staged, dragOver, settings } = staging;

  const browse = async () => {
    try {
      const paths = await selectMultipleDocuments();
      await staging.stage(paths);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  const removeStaged = async (path: string) => {
    if (await run.confirmRemove()) staging.unstage(path);
  };

  const formats = settings.allowed_extensions.map((e) => e.toUpperCase()).join(", ");
  const uploadTip = [
    translate("import.constraintsFormats", { formats }),
    translate("import.constraintsSize", { size: settings.max_size_mb }),
    translate("import.constraintsPages", { pages: settings.max_pages }),
    translate("import.constraintsBatch", { max: BATCH_LIMIT }),
  ].join("\n");

  return (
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
}
