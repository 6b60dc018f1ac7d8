import { useState } from "react";
import { errorText } from "../bridge/errors";
import { currentLocale, localeDir, translate } from "../i18n/i18n";
import { Button } from "../components/Button";
import { useAlive } from "../components/useAlive";
import { useToast } from "../components/Toast";
import { fileNameOf } from "../jobs/types";
import { openProjectFile, ProjectParseError, projectErrorText, type OpenedProject } from "../project/project";

function Coded({ parts }: { parts: [string, boolean][] }) {
  return (
    <span className="home-visual__coded" aria-hidden="true">
      {parts.map(([text, token], i) =>
        token ? (
          <span key={i} className="home-visual__token">
            {text}
          </span>
        ) : (
          <span key={i}>{text}</span>
        ),
      )}
    </span>
  );
}

function VisualPanel({ aiOff = false }: { aiOff?: boolean }) {
  const t = translate;
  const v = (k: string) => t(`home.visual.${k}`);
  const dir = localeDir();
  const arrow = currentLocale() === "ar" ? "←" : "→";
  const steps: [string, string][] = [
    ["stepDoc", "stepDocSub"],
    ["stepDetect", "stepDetectSub"],
    ["stepMask", "stepMaskSub"],
    ["stepSafe", "stepSafeSub"],
  ];
  return (
    <aside className="home__visual home-visual" dir={dir} aria-label={t("shell.brand")}>
      <div className="home-visual__network" aria-hidden="true">
        {Array.from({ length: 6 }, (_, i) => (
          <span key={i} className={`home-visual__dot home-visual__dot--${i + 1}`} />
        ))}
      </div>
      <div className="home-visual__brand">
        <img src="/brand/symbol-on-dark.png" width={48} height={48} alt="" />
        <div>
          <p className="home-visual__brand-name">{t("shell.brand")}</p>
          <p className="home-visual__brand-tagline" dir="auto">
            {t("shell.tagline")}
          </p>
        </div>
      </div>
      <div className="home-visual__status">
        <span className="home-visual__status-mark">{v("statusMark")}</span>
        <div>
          <p className="home-visual__status-title">{v(aiOff ? "statusAiOffTitle" : "statusTitle")}</p>
          <p className="home-visual__status-detail">{v(aiOff ? "statusAiOffDetail" : "statusDetail")}</p>
        </div>
        <span className="home-visual__status-badge">{v("statusBadge")}</span>
      </div>
      <div className="home-visual__message">
        <span className="home-visual__badge">{v("badge")}</span>
        <p className="home-visual__laser home-visual__laser--1">
          <span className="home-visual__plain">{v("laser1Plain")}</span>
          <Coded
            parts={[
              [v("laser1CodedBefore"), false],
              [v("laser1Token"), true],
              [v("laser1CodedAfter"), false],
            ]}
          />
        </p>
        <p className="home-visual__laser home-visual__laser--2">
          <span className="home-visual__plain">{v("laser2Plain")}</span>
          <Coded
            parts={[
              [v("laser2CodedBefore") + " ", false],
              [v("laser2Token"), true],
              [" " + v("laser2CodedMid") + " ", false],
              [v("laser2Token2"), true],
            ]}
          />
        </p>
      </div>
      <p className="home-visual__lead">
        <span className="home-visual__plain">{v("lead")}</span>
        <Coded
          parts={[
            [v("leadCodedBefore"), false],
            [v("leadToken1"), true],
            [v("leadCodedMid"), false],
            [v("leadToken2"), true],
            [v("leadCodedAfter"), false],
          ]}
        />
      </p>
      <ol className="home-visual__pipeline" aria-label={v("pipelineLabel")}>
        {steps.map(([title, sub], i) => (
          <li key={title} className="home-visual__stage">
            {i > 0 ? (
              <span className="home-visual__arrow" aria-hidden="true">
                {arrow}
              </span>
            ) : null}
            <span className="home-visual__stage-title">{v(title)}</span>
            <span className="home-visual__stage-sub">{v(sub)}</span>
          </li>
        ))}
      </ol>
      <ul className="home-visual__insights">
        <li>
          <strong>{v("insight1Title")}</strong> <span>{v("insight1Sub")}</span>
        </li>
        <li>
          <strong>{v("insight2Title")}</strong> <span>{v("insight2Sub")}</span>{" "}
          <span className="home-visual__token">{v("insight2Token")}</span>
        </li>
        <li>
          <strong>{v("insight3Title")}</strong> <span>{v("insight3Sub")}</span>{" "}
          <span className="home-visual__token">{v("insight3Token")}</span>
        </li>
      </ul>
    </aside>
  );
}

export function HomeView({
  onImport,
  onDemask,
  onOpenProject,
  onBeforeOpen,
  aiOff = false,
}: {
  onImport: () => void;
  onDemask?: () => void;
  onOpenProject?: (result: OpenedProject) => void;
  /** Asked before the open dialog; false keeps the current jobs. */
  onBeforeOpen?: () => Promise<boolean>;
  /** The user went on without the AI models: rule detection only. */
  aiOff?: boolean;
}) {
  const { push } = useToast();
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const alive = useAlive();
  const dir = localeDir();
  const arrow = currentLocale() === "ar" ? "←" : "→";

  const openProject = async () => {
    if (!onOpenProject) return;
    if (onBeforeOpen && !(await onBeforeOpen())) return;
    setError(undefined);
    setOpening(true);
    try {
      const result = await openProjectFile();
      if (!alive.current) return;
      if (!result) push(() => translate("home.openProjectCancelled"));
      else if (result.jobs.length === 0) push(() => translate("home.openProjectEmpty"));
      else {
        onOpenProject(result);
        const name = fileNameOf(result.path);
        const count = result.jobs.length;
        push(() => translate("import.projectLoadedNamed", { name, count }), "success");
      }
    } catch (e) {
      if (alive.current) setError(e instanceof ProjectParseError ? projectErrorText(e.code) : errorText(e));
    } finally {
      if (alive.current) setOpening(false);
    }
  };

  return (
    <div className="home">
      <section className="home__actions" dir={dir}>
        <p className="home__kicker">{translate("home.kicker")}</p>
        <h1 className="home__headline">{translate("home.headline")}</h1>
        <p className="home__tagline">{translate("home.tagline")}</p>
        <div className="home__buttons">
          <Button variant="primary" className="home__import" onClick={onImport}>
            {translate("home.import")} <span aria-hidden="true">{arrow}</span>
          </Button>
          <Button className="home__open" disabled={opening || !onOpenProject} loading={opening} onClick={openProject}>
            {translate(opening ? "home.opening" : "home.openProject")}
          </Button>
          <Button className="home__demask" disabled={!onDemask} title={translate("home.demaskHint")} onClick={onDemask}>
            {translate("home.demask")}
          </Button>
        </div>
        {error ? (
          <p className="ui-alert ui-alert--error home__error" role="alert">
            {error}
          </p>
        ) : null}
      </section>
      <VisualPanel aiOff={aiOff} />
    </div>
  );
}
