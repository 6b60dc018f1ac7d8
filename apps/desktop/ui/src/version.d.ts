// The release, defined by the page build from the top-level CMakeLists.txt (vite.config.ts).
declare const __ORVEK_VERSION__: string;
