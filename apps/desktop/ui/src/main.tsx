import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/inter/latin-700.css";
import "@fontsource/noto-sans-arabic/arabic-400.css";
import "@fontsource/noto-sans-arabic/arabic-500.css";
import "@fontsource/noto-sans-arabic/arabic-700.css";
import "@fontsource/ibm-plex-mono/latin-500.css";
import "./styles/index.css";
import { buildCatalogues } from "./i18n/catalogues";
import { initLocale, setCatalogues } from "./i18n/i18n";
import { knownEnglishTexts } from "./i18n/known";
import { applyTheme } from "./theme";
import { AppRoot } from "./shell/AppRoot";

const { ar, en } = buildCatalogues();
setCatalogues(ar, en);
// The test hook: the texts a page in one language must not show in the other.
(window as unknown as { __ORVEK_TEST__?: unknown }).__ORVEK_TEST__ = {
  catalogues: () => ({ ar: { ...ar }, en: { ...en } }),
  desktopEnglish: () => knownEnglishTexts(),
};
initLocale();
applyTheme("light");
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
