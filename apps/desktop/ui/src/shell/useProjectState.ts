// The open project and the review session: loading a project's jobs, saving,
// clearing the local data, whether anything is unsaved, and asking before a
// project replaces unsaved jobs.

import { useCallback, useMemo, useRef, useState } from "react";
import { translate } from "../i18n/i18n";
import { useConfirm } from "../components/Confirm";
import { useJobs } from "../jobs/JobsProvider";
import { fileNameOf, fusedEntitiesOf, type JobPatch, type ReviewSession } from "../jobs/types";
import { projectSnapshot, sameSnapshot, type OpenedProject, type ProjectSnapshot, type SavedProject } from "../project/project";
import type { ViewName } from "./views";

type Project = { path: string; name: string; savedAt?: string };

export type ProjectState = ReturnType<typeof useProjectState>;

/** `setView` (a state setter, the same on every drawing) shows the view a loaded project opens in. */
export function useProjectState(setView: (view: ViewName) => void) {
  const confirm = useConfirm();
  const [session, setSession] = useState<ReviewSession | undefined>(undefined);
  const { jobs, replace: replaceJobs, patch: patchJob } = useJobs();
  const [generation, setGeneration] = useState(0);
  const [project, setProject] = useState<Project | undefined>(undefined);
  const [snapshot, setSnapshot] = useState<ProjectSnapshot | undefined>(undefined);

  const onJobsLoaded = useCallback(
    (result: OpenedProject) => {
      setSession(undefined);
      replaceJobs(result.jobs);
      setGeneration((g) => g + 1);
      setProject({ path: result.path, name: fileNameOf(result.path), savedAt: result.savedAt });
      setSnapshot(projectSnapshot(result.jobs));
      setView(result.jobs.some((j) => fusedEntitiesOf(j).length > 0) ? "detect" : "import");
    },
    [replaceJobs, setView],
  );

  const onProjectSaved = useCallback((saved: SavedProject) => {
    setProject({ path: saved.path, name: fileNameOf(saved.path), savedAt: saved.savedAt });
    // The jobs as written, not as they are now: what changed while the dialog was open stays unsaved.
    setSnapshot(saved.snapshot);
  }, []);

  const clearLocalData = useCallback(() => {
    replaceJobs([]);
    setSession(undefined);
    setProject(undefined);
    setSnapshot(undefined);
    setGeneration((g) => g + 1);
  }, [replaceJobs]);

  const patchSessionJob = useCallback(
    (patch: JobPatch) => {
      if (session) patchJob(session.jobId, patch);
    },
    [session, patchJob],
  );

  const dirty = useMemo(
    () => jobs.length > 0 && (snapshot === undefined || !sameSnapshot(snapshot, projectSnapshot(jobs))),
    [jobs, snapshot],
  );
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  /** Before a project replaces the job list: true when nothing unsaved is lost or the user agrees. */
  const confirmDiscard = useCallback(async () => {
    if (!dirtyRef.current) return true;
    return confirm({
      title: translate("import.openProject"),
      message: translate("project.discardConfirm"),
      confirmLabel: translate("import.openProject"),
      destructive: true,
    });
  }, [confirm]);

  return {
    session,
    setSession,
    generation,
    project,
    dirty,
    onJobsLoaded,
    onProjectSaved,
    clearLocalData,
    patchSessionJob,
    confirmDiscard,
  };
}
