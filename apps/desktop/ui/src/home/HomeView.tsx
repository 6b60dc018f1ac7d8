import { translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import type { OpenedProject } from "../project/project";

export function HomeView({
  onImport,
  onDemask,
}: {
  onImport: () => void;
  onDemask: () => void;
  onOpenProject: (result: OpenedProject) => void;
}) {
  return (
    <section className="home-view">
      <h1 className="home-view__headline">{translate("home.headline")}</h1>
      <Button variant="primary" onClick={onImport}>
        {translate("home.import")}
      </Button>
      <Button onClick={onDemask}>{translate("home.demask")}</Button>
    </section>
  );
}
