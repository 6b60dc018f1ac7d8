// The step rail over the document flow's views: the steps that can be
// reached, the view's title, the project's name and state, and its panel.

import { translate } from "../i18n/i18n";
import { useJobs } from "../jobs/JobsProvider";
import { ProjectPanel } from "../project/ProjectPanel";
import { StepRail, type Step } from "./StepRail";
import type { ProjectState } from "./useProjectState";
import { BACK, type ViewName } from "./views";

export interface ShellRailProps {
  step: Step;
  shown: ViewName;
  projectState: ProjectState;
  setView: (view: ViewName) => void;
}

export function ShellRail({ step, shown, projectState, setView }: ShellRailProps) {
  const { jobs } = useJobs();
  const { session, project, dirty, onJobsLoaded, confirmDiscard, onProjectSaved } = projectState;
  const enabled = new Set<Step>(["add"]);
  if (jobs.length > 0 || shown === "detect") enabled.add("detect");
  if (session) {
    enabled.add("review");
    enabled.add("export");
  }
  const goStep = (s: Step) => {
    if (s === "add") setView("import");
    else if (s === "detect") setView("detect");
    else if (session) setView(s);
  };
  const railTitle: Record<Step, [string, string | undefined, boolean]> = {
    add: [translate("import.addTitle"), translate("import.addLead"), false],
    detect: [translate("import.detectTitle"), translate("import.detectLead"), false],
    review: [translate("review.title"), session?.filename, true],
    export: [translate("export.title"), session?.filename, true],
  };
  return (
    <StepRail
      current={step}
      enabled={enabled}
      onSelect={goStep}
      title={railTitle[step][0]}
      subtitle={railTitle[step][1]}
      subtitleMono={railTitle[step][2]}
      project={
        jobs.length > 0 || project
          ? { name: project?.name ?? translate("project.untitled"), savedAt: project?.savedAt, dirty }
          : undefined
      }
      actions={
        <ProjectPanel
          onJobsLoaded={onJobsLoaded}
          onBeforeOpen={confirmDiscard}
          onProjectSaved={onProjectSaved}
          onBack={() => setView(BACK[shown] ?? "home")}
        />
      }
    />
  );
}
