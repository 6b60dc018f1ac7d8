// The program's own words for the answers the stand-in bridge gives: each text
// is read from, or checked against, the desktop's sources, so that a browser
// test never mocks (and then expects) a wording the program does not write.
import { readFileSync } from "node:fs";

const DESKTOP_SOURCES = new URL("../../src/", import.meta.url);
const source = (file: string) => readFileSync(new URL(file, DESKTOP_SOURCES), "utf8");
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The settings setter's refusal of a bad value of `key` (the bare key of a
 * section, as the setter names it), from the desktop's table of checks.
 */
export function settingRefusal(key: string): string {
  const found = new Set(
    [...source("config/checks.cpp").matchAll(new RegExp(`"(${escaped(key)} must [^"]*)"`, "g"))].map((m) => m[1]),
  );
  if (found.size !== 1) throw new Error(`config/checks.cpp has ${found.size} refusals for ${key}, not one`);
  return [...found][0];
}

/** A fixed text of the desktop, checked to stand as a string literal in the named source file. */
export function desktopText(file: string, text: string): string {
  if (!source(file).includes(JSON.stringify(text))) throw new Error(`${file} does not say ${JSON.stringify(text)}`);
  return text;
}
