// Message lookup and the page's locale.
import { STORAGE_LOCALE, storageGet, storageSet } from "../storage";

export type Locale = "ar" | "en";
export type Catalogue = Readonly<Record<string, string>>;
export type Params = Readonly<Record<string, string | number>>;

let arabic: Catalogue = {};
let english: Catalogue = {};
let locale: Locale = "ar";

export function setCatalogues(ar: Catalogue, en: Catalogue): void {
  arabic = ar;
  english = en;
}

export function currentLocale(): Locale {
  return locale;
}

const has = (c: Catalogue, key: string) => Object.prototype.hasOwnProperty.call(c, key);

/** The key's text in the current locale with the parameters filled in literally. */
export function translate(key: string, params?: Params): string {
  const own = locale === "ar" ? arabic : english;
  let text = has(own, key) ? own[key] : has(english, key) ? english[key] : has(arabic, key) ? arabic[key] : key;
  if (params) {
    // One pass with a replacer function: values go in exactly as given, never
    // read as "$&"-style patterns nor scanned again for placeholders.
    text = text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
      Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
    );
  }
  return text;
}

const localeListeners = new Set<() => void>();

/** Calls `listener` after every change of the language; returns the function that stops it. */
export function onLocaleChange(listener: () => void): () => void {
  localeListeners.add(listener);
  return () => {
    localeListeners.delete(listener);
  };
}

export function applyLocale(next: Locale): void {
  const changed = next !== locale;
  locale = next;
  if (changed) for (const listener of [...localeListeners]) listener();
  if (typeof document !== "undefined") {
    document.documentElement.setAttribute("lang", next);
    document.documentElement.setAttribute("dir", localeDir());
  }
}

export function setLocale(next: Locale): void {
  applyLocale(next);
  storageSet(STORAGE_LOCALE, next);
}

export function storedLocale(): Locale | undefined {
  const v = storageGet(STORAGE_LOCALE);
  return v === "ar" || v === "en" ? v : undefined;
}

export function initLocale(): void {
  applyLocale(storedLocale() ?? "ar");
}

/** Text direction of the current locale, for components that set their own. */
export function localeDir(): "rtl" | "ltr" {
  return locale === "ar" ? "rtl" : "ltr";
}
