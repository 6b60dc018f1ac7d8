import type { Dispatch, SetStateAction } from "react";
import { translate } from "../i18n/i18n";
import type { Job, ReviewSession } from "../jobs/types";

export type ImportViewProps = {
  step: "add" | "detect";
  jobs: Job[];
  onJobsChange: Dispatch<SetStateAction<Job[]>>;
  onDetectStart: () => void;
  onAddAnother: () => void;
  onOpenReview: (session: ReviewSession) => void;
};

export function ImportView({ step }: ImportViewProps) {
  return <section className="import-view">{translate(step === "add" ? "import.addTitle" : "import.detectTitle")}</section>;
}
