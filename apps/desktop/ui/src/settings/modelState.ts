// The state words of a model the service loads, as the status cards show them.

import { translate as t } from "../i18n/i18n";

const modelStateKeys: Readonly<Record<string, string>> = {
  NOT_LOADED: "gliner.stateNotLoaded",
  LOADING: "gliner.stateLoading",
  READY: "gliner.stateReady",
  FAILED: "gliner.stateFailed",
};

/** A model's state word in the current language; a word the page does not know as it is. */
export const modelStateText = (state: string): string => (modelStateKeys[state] ? t(modelStateKeys[state]) : state);
