import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { appVersion } from "../bridge/framework";
import { translate } from "../i18n/i18n";
import { isDarkTheme, type Theme } from "../theme";
import { Button } from "../components/Button";
import { useFocusKeeper } from "../components/useFocusKeeper";

export function AppShell({
  children,
  theme,
  onToggleTheme,
  onSettings,
  onHome,
  onDemask,
  topSlot,
  showLocalBadge = true,
  fill = false,
  view,
}: {
  children: ReactNode;
  theme: Theme;
  onToggleTheme: () => void;
  onSettings: () => void;
  onHome?: () => void;
  onDemask?: () => void;
  topSlot?: ReactNode;
  showLocalBadge?: boolean;
  /**
   * The view fills the window's height below the header and scrolls its own
   * parts (the review), instead of the page scrolling below the header.
   */
  fill?: boolean;
  /** The view shown: another view starts at the top of the page. */
  view?: string;
}) {
  const [version, setVersion] = useState<string | null>(null);
  useFocusKeeper();
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 0;
  }, [view]);
  useEffect(() => {
    let alive = true;
    appVersion().then(
      (v) => alive && typeof v === "string" && setVersion(v),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const dark = isDarkTheme(theme);
  const brand = (
    <>
      <img src="/brand/symbol-on-dark.png" width={32} height={32} alt="" className="app-shell__brand-mark" />
      <span className="app-shell__brand-text">{translate("shell.brand")}</span>
    </>
  );
  const themeLabel = translate(dark ? "shell.themeLight" : "shell.themeDark");

  return (
    <div className={fill ? "app-shell app-shell--fill" : "app-shell"}>
      <header className="app-shell__header">
        {onHome ? (
          <button type="button" className="app-shell__brand" onClick={onHome} aria-label={translate("shell.goHome")}>
            {brand}
          </button>
        ) : (
          <div className="app-shell__brand">{brand}</div>
        )}
        <div className="app-shell__actions">
          {showLocalBadge ? (
            <span className="app-shell__badge" title={translate("shell.localHint")}>
              <span className="app-shell__badge-dot" aria-hidden="true" />
              {translate("shell.local")}
            </span>
          ) : null}
          {onDemask ? (
            <Button size="sm" onClick={onDemask}>
              {translate("shell.demask")}
            </Button>
          ) : null}
          <Button size="sm" onClick={onSettings}>
            {translate("shell.settings")}
          </Button>
          <Button
            size="sm"
            variant="icon"
            className="app-shell__theme"
            onClick={onToggleTheme}
            aria-label={themeLabel}
            title={themeLabel}
          >
            <span aria-hidden="true">{dark ? "☀" : "☾"}</span>
          </Button>
        </div>
      </header>
      {/* Below the header everything scrolls, so the header with its buttons stays in view. */}
      <div className="app-shell__body" ref={body}>
        {topSlot}
        <main className="app-shell__main">{children}</main>
        <footer className="app-shell__footer">
          <span className="app-shell__version">{version !== null ? translate("shell.version", { version }) : "\u00a0"}</span>
          <span className="app-shell__pdpl" title={translate("shell.pdpl")}>
            {translate("shell.pdpl")}
          </span>
        </footer>
      </div>
    </div>
  );
}
