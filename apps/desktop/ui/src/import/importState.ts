// What the import view shows besides the jobs themselves, changed only through these pure steps.
import type { DocumentRecord } from "../jobs/types";

/** The masked text of one job in its dialog, while it is made and once it is there. */
export type MaskedPreview = { id: string; filename: string; text: string; loading: boolean; error?: string };

export type ImportState = {
  mode: "upload" | "paste";
  pasteText: string;
  /** A batch or a retry runs. */
  busy: boolean;
  info?: string;
  error?: string;
  /** The source banners of an opened project, put away by the user. */
  bannersDismissed: boolean;
  detailsOpen: boolean;
  previewDoc?: DocumentRecord;
  masked?: MaskedPreview;
};

export const IMPORT_START: ImportState = {
  mode: "upload",
  pasteText: "",
  busy: false,
  bannersDismissed: false,
  detailsOpen: false,
};

export type ImportAction =
  | { type: "mode"; mode: ImportState["mode"] }
  | { type: "paste"; text: string }
  | { type: "busy"; busy: boolean }
  | { type: "info"; text: string | undefined }
  | { type: "error"; text: string | undefined }
  | { type: "dismissBanners" }
  | { type: "details"; open: boolean }
  | { type: "preview"; document: DocumentRecord | undefined }
  | { type: "maskedOpen"; preview: MaskedPreview }
  | { type: "maskedDone"; id: string; text: string }
  /** `fallback`: the text to show when none is shown yet (the job's earlier masked text). */
  | { type: "maskedFailed"; id: string; error: string; fallback?: string }
  | { type: "maskedClose" };

/** The masked-text dialog after its job's answer came; an answer for a job no longer shown changes nothing. */
export function maskedAnswer(
  masked: MaskedPreview | undefined,
  action: Extract<ImportAction, { type: "maskedDone" | "maskedFailed" }>,
): MaskedPreview | undefined {
  if (!masked || masked.id !== action.id) return masked;
  if (action.type === "maskedDone") return { ...masked, text: action.text, loading: false };
  const text = masked.text === "" && action.fallback !== undefined ? action.fallback : masked.text;
  return { ...masked, loading: false, error: action.error, text };
}

export function importReducer(state: ImportState, action: ImportAction): ImportState {
  switch (action.type) {
    case "mode":
      return { ...state, mode: action.mode };
    case "paste":
      return { ...state, pasteText: action.text };
    case "busy":
      return { ...state, busy: action.busy };
    case "info":
      return { ...state, info: action.text };
    case "error":
      return { ...state, error: action.text };
    case "dismissBanners":
      return { ...state, bannersDismissed: true };
    case "details":
      return { ...state, detailsOpen: action.open };
    case "preview":
      return { ...state, previewDoc: action.document };
    case "maskedOpen":
      return { ...state, masked: action.preview };
    case "maskedDone":
    case "maskedFailed": {
      const masked = maskedAnswer(state.masked, action);
      return masked === state.masked ? state : { ...state, masked };
    }
    case "maskedClose":
      return { ...state, masked: undefined };
  }
}

/** Whether "Continue" can start a batch: nothing runs and there is something to run. */
export function canContinue(state: ImportState, stagedCount: number): boolean {
  return !state.busy && (state.mode === "paste" ? state.pasteText.trim() !== "" : stagedCount > 0);
}
