import { useRef } from "react";
import { errorText } from "../bridge/errors";
import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { useAlive } from "../components/useAlive";
import { useConfirm } from "../components/Confirm";
import { useToast } from "../components/Toast";
import { useJobs } from "../jobs/JobsProvider";
import { fileNameOf } from "../jobs/types";
import {
  openProjectFile,
  projectErrorText,
  ProjectParseError,
  saveProjectFile,
  type OpenedProject,
  type SavedProject,
} from "./project";

/** The success text for an opened project, with the warnings worth telling. */
export function projectLoadedText(result: OpenedProject): string {
  const base = translate("import.projectLoadedNamed", { name: fileNameOf(result.path), count: result.jobs.length });
  // The notes in the page's language; the warning's own message is the record's.
  const noteKey: Record<string, string> = {
    migrated_v1: "project.migratedV1",
    deduped_entities: "project.dedupedEntities",
    demask_locked: "project.demaskLocked",
  };
  const notes = result.warnings.filter((w) => noteKey[w.code]).map((w) => translate(noteKey[w.code]));
  return notes.length > 0 ? `${base} ${notes.join(" ")}` : base;
}

export function projectFailureText(e: unknown): string {
  return e instanceof ProjectParseError ? projectErrorText(e.code) : errorText(e);
}

export function ProjectPanel({
  onJobsLoaded,
  onBeforeOpen,
  onProjectSaved,
  onBack,
}: {
  onJobsLoaded: (result: OpenedProject) => void;
  /** Asked before the open dialog; false keeps the current jobs. */
  onBeforeOpen?: () => Promise<boolean>;
  onProjectSaved: (saved: SavedProject) => void;
  onBack: () => void;
}) {
  const confirm = useConfirm();
  const { push } = useToast();
  const alive = useAlive();
  const { jobs } = useJobs();
  // Read when the save starts, never held by a closure of this drawing: what
  // such a closure keeps (a toast's text outlives the drawing) would otherwise
  // keep the job list of that time, the whole of a project replaced since.
  const jobsRef = useRef(jobs);
  jobsRef.current = jobs;

  const save = async () => {
    const toSave = jobsRef.current;
    const ok = await confirm({
      title: translate("import.saveProject"),
      message: translate("import.projectConfirm"),
      confirmLabel: translate("common.confirm"),
      cancelLabel: translate("common.cancel"),
    });
    if (!ok) return;
    try {
      const saved = await saveProjectFile(toSave);
      if (!saved || !alive.current) return;
      onProjectSaved(saved);
      push(() => translate("import.projectSavedNamed", { name: fileNameOf(saved.path) }), "success");
    } catch (e) {
      if (alive.current) push(() => projectFailureText(e), "error");
    }
  };

  const open = async () => {
    if (onBeforeOpen && !(await onBeforeOpen())) return;
    try {
      const result = await openProjectFile();
      if (!alive.current) return;
      if (!result) {
        push(() => translate("home.openProjectCancelled"));
        return;
      }
      onJobsLoaded(result);
      push(() => projectLoadedText(result), "success");
    } catch (e) {
      if (alive.current) push(() => projectFailureText(e), "error");
    }
  };

  return (
    <div className="project-panel">
      <Button size="sm" disabled={jobs.length === 0} onClick={save}>
        {translate("import.saveProject")}
      </Button>
      <Button size="sm" onClick={open}>
        {translate("import.openProject")}
      </Button>
      <Button size="sm" onClick={onBack}>
        {translate("common.back")}
      </Button>
    </div>
  );
}
