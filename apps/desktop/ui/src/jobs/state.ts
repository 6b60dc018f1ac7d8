// The page's job list and the job it shows, changed only through these pure steps.
import { applyExtractionEvent, type ExtractionEventName, type ProgressEvent } from "../pipeline/pipeline";
import { patchJobs, RUN_RESULTS, withoutFields, type Job, type JobPatch } from "./types";

export type JobsState = {
  /** Newest first. */
  jobs: Job[];
  /** The job the user picked; the first job is shown when none is (or it went away). */
  selectedId?: string;
};

export const NO_JOBS: JobsState = { jobs: [] };

export type JobsAction =
  | { type: "add"; jobs: Job[] }
  | { type: "patch"; id: string; patch: JobPatch }
  | { type: "remove"; id: string }
  | { type: "select"; id: string | undefined }
  | { type: "clearResults"; id: string }
  | { type: "extraction"; name: ExtractionEventName; event: ProgressEvent; extractingId: string }
  | { type: "replace"; jobs: Job[] };

/** New jobs go on top of the list, the first of them shown. */
export function addJobs(state: JobsState, jobs: Job[]): JobsState {
  if (jobs.length === 0) return state;
  return { jobs: [...jobs, ...state.jobs], selectedId: jobs[0].id };
}

export function patchJob(state: JobsState, id: string, patch: JobPatch): JobsState {
  return { ...state, jobs: patchJobs(state.jobs, id, patch) };
}

export function removeJob(state: JobsState, id: string): JobsState {
  return { jobs: state.jobs.filter((j) => j.id !== id), selectedId: state.selectedId === id ? undefined : state.selectedId };
}

export function selectJob(state: JobsState, id: string | undefined): JobsState {
  return state.selectedId === id ? state : { ...state, selectedId: id };
}

/** A job made ready to run again: what its last run left is gone, and it is shown. */
export function clearJobResults(state: JobsState, id: string): JobsState {
  if (!state.jobs.some((j) => j.id === id)) return state;
  const reset: Partial<Job> = { ...withoutFields(RUN_RESULTS), status: "pending", progress: 0, maskedReady: false };
  return { jobs: patchJobs(state.jobs, id, reset), selectedId: id };
}

/** A new list (an opened project, an edit made elsewhere); the pick stays while its job does. */
export function replaceJobs(state: JobsState, jobs: Job[]): JobsState {
  const kept = state.selectedId !== undefined && jobs.some((j) => j.id === state.selectedId);
  return { jobs, selectedId: kept ? state.selectedId : undefined };
}

export function jobsReducer(state: JobsState, action: JobsAction): JobsState {
  switch (action.type) {
    case "add":
      return addJobs(state, action.jobs);
    case "patch":
      return patchJob(state, action.id, action.patch);
    case "remove":
      return removeJob(state, action.id);
    case "select":
      return selectJob(state, action.id);
    case "clearResults":
      return clearJobResults(state, action.id);
    case "extraction": {
      const jobs = applyExtractionEvent(state.jobs, action.name, action.event, action.extractingId);
      return jobs === state.jobs ? state : { ...state, jobs };
    }
    case "replace":
      return replaceJobs(state, action.jobs);
  }
}

/** The job shown: the picked one, else the newest. */
export function shownJob(state: JobsState): Job | undefined {
  return state.jobs.find((j) => j.id === state.selectedId) ?? state.jobs[0];
}
