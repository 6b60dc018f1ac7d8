// Entity labels: one canonical form (Arabic names for known keys), display
// names in both languages, and a colour per label.

// [key, Arabic name, colour or null for the default]; the order matters for
// the reverse table (the last key of a shared name wins).
const TABLE: readonly (readonly [string, string, string | null])[] = [
  ["PERSON", "شخص", "#3d8bfd"],
  ["PLAINTIFF", "مدعي", "#58a6ff"],
  ["DEFENDANT", "مدعى عليه", "#79c0ff"],
  ["JUDGE", "قاضٍ", "#58a6ff"],
  ["LAWYER", "محامٍ", "#a5d6ff"],
  ["DOCTOR", "طبيب", "#80cbc4"],
  ["PHONE", "رقم هاتف", "#3dd68c"],
  ["EMAIL", "بريد إلكتروني", "#f0a060"],
  ["NATIONAL_ID", "هوية وطنية", "#ff7b72"],
  ["IQAMA", "رقم إقامة", "#ff9bce"],
  ["PASSPORT", "رقم جواز سفر", "#ffa198"],
  ["CASE_NUMBER", "رقم قضية", "#d2a8ff"],
  ["COURT_REFERENCE", "رقم حكم", "#d2a8ff"],
  ["DECISION_NUMBER", "رقم قرار", "#c4b5fd"],
  ["POWER_OF_ATTORNEY", "رقم وكالة", "#c4b5fd"],
  ["DEED_NUMBER", "رقم صك", "#c4b5fd"],
  ["TRANSACTION_NUMBER", "رقم معاملة", "#c4b5fd"],
  ["FILE_NUMBER", "رقم ملف", "#c4b5fd"],
  ["EMPLOYEE_ID", "رقم وظيفي", "#ff9bce"],
  ["MEDICAL_ID", "رقم طبي", "#80cbc4"],
  ["MEDICAL_RECORD", "رقم طبي", "#80cbc4"],
  ["ORGANIZATION", "منظمة", "#ffa657"],
  ["ORG", "منظمة", "#ffa657"],
  ["COMPANY", "شركة", "#ffa657"],
  ["LAW_FIRM", "شركة", "#ffa657"],
  ["INSTITUTION", "مؤسسة", "#ffa657"],
  ["GOVERNMENT", "جهة حكومية", "#7ee787"],
  ["COURT", "محكمة", "#d2a8ff"],
  ["MINISTRY", "وزارة", "#7ee787"],
  ["AUTHORITY", "هيئة", "#7ee787"],
  ["COMMITTEE", "لجنة", "#7ee787"],
  ["DEPARTMENT", "قسم", "#7ee787"],
  ["BANK", "حساب بنكي", "#b388ff"],
  ["BANK_ACCOUNT", "حساب بنكي", "#b388ff"],
  ["IBAN", "آيبان", "#56d4dd"],
  ["PLATE", "لوحة مركبة", "#f778ba"],
  ["LICENSE_PLATE", "لوحة مركبة", "#f778ba"],
  ["ADDRESS", "عنوان", "#79c0ff"],
  ["NATIONAL_ADDRESS", "عنوان وطني", "#58a6ff"],
  ["CITY", "مدينة", "#79c0ff"],
  ["REGION", "منطقة", "#79c0ff"],
  ["COUNTRY", "دولة", "#79c0ff"],
  ["CR_NUMBER", "سجل تجاري", "#e3b341"],
  ["VAT_NUMBER", "رقم ضريبي", "#e3b341"],
  ["LICENSE_NUMBER", "رقم ترخيص", "#e3b341"],
  ["PAYMENT_CARD", "بطاقة دفع", "#f0883e"],
  ["CREDIT_CARD", "بطاقة دفع", "#f0883e"],
  ["HEALTH_INSURANCE", "تأمين صحي", "#80cbc4"],
  ["INSURANCE_ID", "تأمين صحي", "#80cbc4"],
  ["PASSWORD", "كلمة مرور", "#f85149"],
  ["OTP", "رمز تحقق", "#f85149"],
  ["API_KEY", "مفتاح API", "#f85149"],
  ["SECRET", "سر", "#f85149"],
  ["IP_ADDRESS", "عنوان IP", null],
  ["IP", "عنوان IP", null],
  ["IPV4", "عنوان IP", null],
  ["IPV6", "عنوان IP", null],
  ["DEVICE_ID", "معرّف جهاز", null],
  ["MAC_ADDRESS", "معرّف جهاز", null],
  ["IMEI", "معرّف جهاز", null],
  ["URL", "رابط", "#8b949e"],
  ["POSTAL_CODE", "رمز بريدي", "#8b949e"],
  ["PO_BOX", "صندوق بريد", "#8b949e"],
  ["DATE", "تاريخ", "#8b949e"],
  ["TIME", "وقت", "#8b949e"],
  ["CUSTOM", "مخصص", null],
];

export const DEFAULT_LABEL_COLOR = "#8b949e";

export const labelNames: ReadonlyMap<string, string> = new Map(TABLE.map(([k, name]) => [k, name]));

export const labelColors: ReadonlyMap<string, string> = new Map(
  TABLE.filter(([, , c]) => c !== null).map(([, name, c]) => [name, c as string]),
);

export const labelNamesReverse: ReadonlyMap<string, string> = (() => {
  const m = new Map<string, string>();
  for (const [key, name] of TABLE) m.set(name, key.replace(/_/g, " "));
  return m;
})();

const LATIN = /^[A-Za-z0-9_\-\s]+$/;

export function isLatinLabel(label: string): boolean {
  return LATIN.test(label);
}

const collapse = (s: string) => s.trim().replace(/\s+/g, " ");

export function canonicalLabel(label: string | null | undefined): string {
  const text = collapse(label ?? "");
  if (text === "") return "";
  if (isLatinLabel(text)) {
    const key = text.toUpperCase().replace(/[\s-]+/g, "_");
    return labelNames.get(key) ?? key;
  }
  return text;
}

export function labelDisplayName(label: string | null | undefined, locale: "ar" | "en"): string {
  const raw = label ?? "";
  if (locale === "ar") return canonicalLabel(raw);
  if (isLatinLabel(raw)) return collapse(raw.replace(/_/g, " "));
  const canonical = canonicalLabel(raw);
  return labelNamesReverse.get(canonical) ?? canonical;
}

export function labelColor(label: string | null | undefined): string {
  const canonical = canonicalLabel(label);
  return labelColors.get(canonical) ?? labelColors.get(canonical.toUpperCase()) ?? DEFAULT_LABEL_COLOR;
}
