// After fusion: a person entity whose text is only a role word ("the judge",
// "المدير") is not a name and is dropped.
import { canonicalLabel } from "../labels/labels";
import type { Entity } from "../jobs/types";

const PERSON_CANONICAL = new Set(["شخص", "مدعي", "مدعى عليه", "قاضٍ", "قاضي", "محامٍ", "محامي", "طبيب"]);
const PERSON_KEYS = new Set(["PERSON", "PLAINTIFF", "DEFENDANT", "JUDGE", "LAWYER", "ATTORNEY", "DOCTOR"]);

export function normalizeRoleText(text: string): string {
  return text
    .trim()
    .replace(/\s+/g, " ")
    .toLowerCase()
    .replace(/[\u064B-\u0652\u0640]/g, "");
}

const ROLE_WORDS = new Set(
  [
    "الموظف المسؤول",
    "الموظف المسئول",
    "المسؤول",
    "المسئول",
    "المدير",
    "مدير",
    "قاضي",
    "قاضٍ",
    "القاضي",
    "محامي",
    "محامٍ",
    "المحامي",
    "الطبيب",
    "طبيب",
    "responsible employee",
    "the responsible employee",
    "manager",
    "the manager",
    "attorney",
    "the attorney",
    "lawyer",
    "the lawyer",
    "judge",
    "the judge",
    "doctor",
    "the doctor",
  ].map(normalizeRoleText),
);

export function isPersonLabel(label: string): boolean {
  if (PERSON_CANONICAL.has(canonicalLabel(label))) return true;
  const key = label
    .trim()
    .toUpperCase()
    .replace(/[\s-]+/g, "_");
  return PERSON_KEYS.has(key);
}

const LATIN_NAME_WORD = /^[A-Z][a-z]+$/;
const ARABIC_WORD = /^[\u0600-\u06FF]+$/;

export function looksLikeName(text: string): boolean {
  const t = text.trim();
  if (/\p{Nd}/u.test(t)) return true;
  const words = t.split(/\s+/).filter((w) => w !== "");
  if (words.length >= 2 && words.every((w) => LATIN_NAME_WORD.test(w))) return true;
  if (words.length >= 2 && words.every((w) => ARABIC_WORD.test(w)) && !ROLE_WORDS.has(normalizeRoleText(t))) return true;
  return false;
}

export function isRoleWord(text: string): boolean {
  if (text.trim() === "" || looksLikeName(text)) return false;
  return ROLE_WORDS.has(normalizeRoleText(text));
}

export function roleWordFilter(entities: Entity[]): Entity[] {
  return entities.filter((e) => !(isPersonLabel(String(e.label ?? "")) && isRoleWord(String(e.text ?? ""))));
}
