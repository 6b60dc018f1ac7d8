// Builds the two catalogues from every file in messages/. A new view area adds
// its own file there; nothing here needs to change.
import type { Catalogue } from "./i18n";
import type { MessageTable } from "./define";

const modules = import.meta.glob<{ default: MessageTable }>("./messages/*.ts", { eager: true });

export function buildCatalogues(tables: Record<string, { default: MessageTable }> = modules): {
  ar: Catalogue;
  en: Catalogue;
} {
  const ar: Record<string, string> = {};
  const en: Record<string, string> = {};
  for (const file of Object.keys(tables).sort()) {
    for (const [key, [english, arabic]] of Object.entries(tables[file].default)) {
      if (Object.prototype.hasOwnProperty.call(en, key)) {
        throw new Error(`message key defined twice: ${key} (${file})`);
      }
      en[key] = english;
      ar[key] = arabic;
    }
  }
  return { ar, en };
}
