// The settings index and the page chosen by the shell's current view.

import { translate as t, type Locale } from "../i18n/i18n";
import type { Theme } from "../theme";
import type { SettingsPageName } from "../shell/slots";
import { PageHeader } from "../components";
import { AppearancePage } from "./AppearancePage";
import { ChunkingPage } from "./ChunkingPage";
import { FusionPage } from "./FusionPage";
import { GlinerPage } from "./GlinerPage";
import { MaskingPage } from "./MaskingPage";
import { OcrPage } from "./OcrPage";
import { PrivacyPage } from "./PrivacyPage";
import { RegexRulesPage } from "./RegexRulesPage";
import { SlmPage } from "./SlmPage";

type Item = { id: string; title: string; desc: string };
type Group = { id: string; title: string; lead: string; items: Item[]; collapsible?: boolean };

const item = (id: string): Item => ({ id, title: `settings.${id}`, desc: `settings.${id}Desc` });

export const settingsSections: readonly Group[] = [
  {
    id: "preferences",
    title: "settings.section.preferences",
    lead: "settings.section.preferencesLead",
    items: [item("appearance"), item("privacy")],
  },
  {
    id: "defaults",
    title: "settings.section.defaults",
    lead: "settings.section.defaultsLead",
    items: [item("masking"), item("ocr")],
  },
  {
    id: "advanced",
    title: "settings.section.advanced",
    lead: "settings.section.advancedLead",
    collapsible: true,
    items: [item("regex"), item("gliner"), item("chunking"), item("fusion"), item("slm")],
  },
];

export function SettingsIndex({ onBack, onNavigate }: { onBack: () => void; onNavigate: (page: SettingsPageName) => void }) {
  const items = (group: Group) => (
    <div className="settings-index__items">
      {group.items.map((i) => (
        <button
          key={i.id}
          type="button"
          className="settings-index__item"
          data-item={i.id}
          onClick={() => onNavigate(i.id as SettingsPageName)}
        >
          <span className="settings-index__title">{t(i.title)}</span>
          <span className="settings-index__desc">{t(i.desc)}</span>
        </button>
      ))}
    </div>
  );
  return (
    <div className="settings-page settings-index">
      <PageHeader title={t("settings.title")} onBack={onBack} backLabel={t("settings.back")} />
      <p>{t("settings.intro")}</p>
      {settingsSections.map((group) =>
        group.collapsible ? (
          <details key={group.id} className="settings-index__group">
            <summary>
              <span className="settings-index__group-title">{t(group.title)}</span>
              <span className="settings-index__lead">{t(group.lead)}</span>
            </summary>
            {items(group)}
          </details>
        ) : (
          <section key={group.id} className="settings-index__group">
            <h2>{t(group.title)}</h2>
            <p className="settings-index__lead">{t(group.lead)}</p>
            {items(group)}
          </section>
        ),
      )}
    </div>
  );
}

export interface SettingsPageProps {
  view: string;
  onBack: () => void;
  onThemeChange: (theme: Theme) => void;
  locale: Locale;
  onLocaleChange: (locale: Locale) => void;
  onClearLocalData: () => void;
}

export function SettingsPage(props: SettingsPageProps) {
  const { onBack } = props;
  switch (props.view) {
    case "appearance-settings":
      return (
        <AppearancePage
          onBack={onBack}
          onThemeChange={props.onThemeChange}
          locale={props.locale}
          onLocaleChange={props.onLocaleChange}
        />
      );
    case "privacy-settings":
      return <PrivacyPage onBack={onBack} onClearLocalData={props.onClearLocalData} />;
    case "masking-settings":
      return <MaskingPage onBack={onBack} />;
    case "ocr-settings":
      return <OcrPage onBack={onBack} />;
    case "chunking-settings":
      return <ChunkingPage onBack={onBack} />;
    case "fusion-settings":
      return <FusionPage onBack={onBack} />;
    case "regex-rules":
      return <RegexRulesPage onBack={onBack} />;
    case "gliner-settings":
      return <GlinerPage onBack={onBack} />;
    case "slm-settings":
      return <SlmPage onBack={onBack} />;
    default:
      return null;
  }
}
