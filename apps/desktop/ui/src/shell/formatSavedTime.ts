import { currentLocale } from "../i18n/i18n";

/** A saved time for display; an unreadable value is shown as it is. */
export function formatSavedTime(value: string): string {
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return value;
  return new Intl.DateTimeFormat(currentLocale() === "ar" ? "ar-SA" : "en-GB", {
    dateStyle: "medium",
    timeStyle: "short",
  }).format(d);
}
