// Thin wrappers over the framework facilities the page uses (dialogs, files,
// paths, version, links). Each is one plug-in command on the bridge.
import { invoke } from "./bridge";

export type DialogFilter = { name: string; extensions: string[] };

export function openDialog(options: {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function saveDialog(options: { defaultPath?: string; filters?: DialogFilter[]; title?: string }): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

export function readTextFile(path: string): Promise<string> {
  return invoke("plugin:fs|read_text_file", { path });
}

export function writeTextFile(path: string, contents: string): Promise<void> {
  return invoke("plugin:fs|write_text_file", { path, contents });
}

/**
 * Writes bytes given as standard Base64 text, such as a command's file answer
 * carries: the text is handed on, never decoded here (white space of
 * line-wrapped Base64 is dropped first). The desktop checks it whole before
 * it opens the file, so text that is not Base64 fails and leaves the file as
 * it was.
 */
export function writeBase64File(path: string, base64: string): Promise<void> {
  // Searching for a few characters is quicker than a pattern over a long text.
  const wrapped = ["\n", "\r", " ", "\t"].some((c) => base64.includes(c));
  const contents = wrapped ? base64.replace(/\s+/g, "") : base64;
  return invoke("plugin:fs|write_file", { path, contents });
}

/** Writes bytes (they cross the bridge as Base64 text). */
export function writeFile(path: string, contents: Uint8Array): Promise<void> {
  return invoke("plugin:fs|write_file", { path, contents });
}

export function pathExists(path: string): Promise<boolean> {
  return invoke("plugin:fs|exists", { path });
}

/** The shell's private temporary folder for the page's scratch files. */
export function tempDir(): Promise<string> {
  return invoke("plugin:path|resolve_directory", { directory: "temp" });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke("plugin:path|join", { paths });
}

export function appVersion(): Promise<string> {
  return invoke("plugin:app|version", {});
}

export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}
