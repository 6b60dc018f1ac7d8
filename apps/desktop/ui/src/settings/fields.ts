// Input rules shared by the settings forms.

/** "ar; en  FR" → ["ar", "en", "fr"] */
export function parseLanguages(text: string): string[] {
  return text
    .split(/[,;\s]+/u)
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part !== "");
}

/**
 * Count fields (workers, batch sizes, time-outs) always hold a whole number of
 * at least 1, so the commands, which take unsigned integers, never refuse a
 * typed fraction; anything that is not a number gives 1.
 */
export function countField(raw: string | number): number {
  const n = typeof raw === "number" ? raw : Number.parseFloat(raw);
  if (!Number.isFinite(n)) return 1;
  return Math.max(1, Math.floor(n));
}

/** A number held within 0 to 1; anything that is not a number gives 0. */
export function unitField(raw: string | number): number {
  const n = typeof raw === "number" ? raw : Number.parseFloat(raw);
  if (!Number.isFinite(n)) return 0;
  return Math.min(1, Math.max(0, n));
}

/** The number exactly as typed; an emptied or unreadable field gives 0. */
export function plainNumber(raw: string | number): number {
  const n = typeof raw === "number" ? raw : Number.parseFloat(raw);
  return Number.isFinite(n) ? n : 0;
}

/** UTF-8 length of a text, which is what the rule-file limit counts. */
export const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

export const maxCustomRulesBytes = 256 * 1024;

/** The chip list of a label group: the defaults, then the extra selected ones. */
export function chipLabels(defaults: readonly string[], selected: readonly string[]): string[] {
  return [...defaults, ...selected.filter((l, i) => !defaults.includes(l) && selected.indexOf(l) === i)];
}

export function toggleLabel(selected: readonly string[], label: string): string[] {
  return selected.includes(label) ? selected.filter((l) => l !== label) : [...selected, label];
}

export const defaultEntityLabels: readonly string[] = [
  "شخص",
  "مدعي",
  "مدعى عليه",
  "قاضٍ",
  "محامٍ",
  "طبيب",
  "رقم هاتف",
  "بريد إلكتروني",
  "هوية وطنية",
  "رقم إقامة",
  "رقم جواز سفر",
  "رقم قضية",
  "رقم حكم",
  "رقم قرار",
  "رقم وكالة",
  "رقم صك",
  "رقم معاملة",
  "رقم ملف",
  "منظمة",
  "شركة",
  "مؤسسة",
  "جهة حكومية",
  "محكمة",
  "وزارة",
  "هيئة",
  "لجنة",
  "قسم",
  "حساب بنكي",
  "آيبان",
  "لوحة مركبة",
  "عنوان",
  "مدينة",
  "منطقة",
  "دولة",
  "سجل تجاري",
  "رقم ضريبي",
  "رقم ترخيص",
];
