// Shown when the web interface has not been built: proves the window, the
// embedded assets, the bridge and the theme work.
const root = document.getElementById("root");
const main = document.createElement("main");
const title = document.createElement("h1");
title.textContent = "ORVEK";
const line = document.createElement("p");
line.textContent = "واجهة التطبيق غير مضمّنة في هذا البناء — The interface is not part of this build.";
const status = document.createElement("p");
status.className = "muted";
main.append(title, line, status);
root.append(main);

const dark = window.matchMedia("(prefers-color-scheme: dark)");
const applyTheme = () => document.documentElement.classList.toggle("dark", dark.matches);
applyTheme();
dark.addEventListener("change", applyTheme);

const bridge = window.__ORVEK_BRIDGE__;
if (window.__ORVEK_SHELL__ && bridge) {
  bridge
    .invoke("plugin:app|version", {})
    .then((v) => { status.textContent = `v${v}`; })
    .catch((e) => { status.textContent = String(e); });
} else {
  status.textContent = "outside the desktop shell";
}
