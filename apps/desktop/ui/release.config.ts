import { readFileSync } from "node:fs";

// The release is written once, in project(VERSION) of the top-level
// CMakeLists.txt; every page build defines it as __ORVEK_VERSION__.
const cmakeLists = readFileSync(new URL("../../../CMakeLists.txt", import.meta.url), "utf8");
const release = /project\(\s*orvek\s+VERSION\s+([0-9][0-9.]*)/.exec(cmakeLists)?.[1];
if (!release) throw new Error("no project(orvek VERSION ...) in CMakeLists.txt");

export const releaseDefine = { __ORVEK_VERSION__: JSON.stringify(release) };
