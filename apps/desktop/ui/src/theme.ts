// Light, dark or following the desktop.
export type Theme = "system" | "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function isDarkTheme(theme: string): boolean {
  if (theme === "dark") return true;
  if (theme === "light") return false;
  return systemPrefersDark();
}

export function applyTheme(theme: string): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(isDarkTheme(theme) ? "dark" : "light");
}

/** Re-applies "system" whenever the desktop switches while the theme is "system". */
export function watchSystemTheme(theme: string): () => void {
  let mq: MediaQueryList;
  try {
    mq = window.matchMedia(DARK_QUERY);
  } catch {
    return () => undefined;
  }
  const onChange = () => {
    if (theme === "system") applyTheme("system");
  };
  mq.addEventListener("change", onChange);
  return () => mq.removeEventListener("change", onChange);
}

/**
 * The toggle never stores "system": it flips what is shown, which may be a
 * theme previewed on the appearance page rather than `theme`.
 */
export function toggledTheme(theme: Theme): Theme {
  const root = typeof document !== "undefined" ? document.documentElement : undefined;
  if (root?.classList.contains("dark")) return "light";
  if (root?.classList.contains("light")) return "dark";
  if (theme === "dark") return "light";
  if (theme === "system" && systemPrefersDark()) return "light";
  return "dark";
}
