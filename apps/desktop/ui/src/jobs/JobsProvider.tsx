import { createContext, useContext, useMemo, useReducer, type ReactNode } from "react";
import type { ExtractionEventName, ProgressEvent } from "../pipeline/pipeline";
import { jobsReducer, NO_JOBS, shownJob } from "./state";
import type { Job, JobPatch } from "./types";

/** The page's jobs and what can be done to them; every view that shows jobs takes them from here. */
export type JobsApi = {
  /** Newest first. */
  jobs: Job[];
  /** The job the import view shows: the picked one, else the newest. */
  shown: Job | undefined;
  add(jobs: Job[]): void;
  patch(id: string, patch: JobPatch): void;
  remove(id: string): void;
  select(id: string | undefined): void;
  /** Readies a job to run again. */
  clearResults(id: string): void;
  /** An extraction event for the job being extracted (named by its id). */
  extraction(name: ExtractionEventName, event: ProgressEvent, extractingId: string): void;
  /** Puts a whole new list in place (an opened project, cleared data, an edit made elsewhere). */
  replace(jobs: Job[]): void;
};

const JobsContext = createContext<JobsApi | undefined>(undefined);

export function JobsProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(jobsReducer, NO_JOBS);
  const actions = useMemo(
    () => ({
      add: (jobs: Job[]) => dispatch({ type: "add", jobs }),
      patch: (id: string, patch: JobPatch) => dispatch({ type: "patch", id, patch }),
      remove: (id: string) => dispatch({ type: "remove", id }),
      select: (id: string | undefined) => dispatch({ type: "select", id }),
      clearResults: (id: string) => dispatch({ type: "clearResults", id }),
      extraction: (name: ExtractionEventName, event: ProgressEvent, extractingId: string) =>
        dispatch({ type: "extraction", name, event, extractingId }),
      replace: (jobs: Job[]) => dispatch({ type: "replace", jobs }),
    }),
    [],
  );
  const api = useMemo(() => ({ ...actions, jobs: state.jobs, shown: shownJob(state) }), [actions, state]);
  return <JobsContext.Provider value={api}>{children}</JobsContext.Provider>;
}

/** The page's jobs; only inside a JobsProvider. */
export function useJobs(): JobsApi {
  const api = useContext(JobsContext);
  if (!api) throw new Error("useJobs is used outside a JobsProvider");
  return api;
}
