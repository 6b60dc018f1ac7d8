// Local storage with every failure ignored: a broken store reads as empty.
export const STORAGE_LOCALE = "orvek.locale";
export const STORAGE_DISABLE_HANDOFF = "orvek.disable_external_ai_handoff";
export const STORAGE_SETUP_CELEBRATED = "orvek.setup.celebrated";

export function storageGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage unavailable: the setting is simply not kept */
  }
}

export function storageRemove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* storage unavailable */
  }
}
