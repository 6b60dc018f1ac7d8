// The window's colour theme: read from the appearance settings once, applied
// (following the system while it is "system"), and toggled from the shell.

import { useEffect, useState } from "react";
import { useAlive } from "../components/useAlive";
import { applyTheme, toggledTheme, watchSystemTheme, type Theme } from "../theme";
import { getAppearanceConfig, setAppearanceConfig } from "./api";

export function useAppTheme() {
  const [theme, setTheme] = useState<Theme>("system");
  const alive = useAlive();

  useEffect(() => {
    getAppearanceConfig().then(
      (c) => {
        if (!alive.current) return;
        const t = c?.theme === "light" || c?.theme === "dark" || c?.theme === "system" ? c.theme : "system";
        setTheme(t);
      },
      () => alive.current && setTheme("system"),
    );
  }, [alive]);

  useEffect(() => {
    applyTheme(theme);
    return watchSystemTheme(theme);
  }, [theme]);

  const onToggleTheme = () => {
    const next = toggledTheme(theme);
    // Applied here as well: after a preview the state may already hold `next`.
    applyTheme(next);
    setTheme(next);
    setAppearanceConfig({ theme: next }).catch(() => undefined);
  };

  return { theme, setTheme, onToggleTheme };
}
