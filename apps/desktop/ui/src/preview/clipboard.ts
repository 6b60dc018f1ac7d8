// Writing text to the system clipboard; rejects when the web view refuses.

function copyWithSelection(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let ok: boolean;
  try {
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(text);
      return;
    } catch (e) {
      // A page the web view does not count as secure may be refused the
      // asynchronous clipboard; the selection copy may still be allowed.
      if (copyWithSelection(text)) return;
      throw e;
    }
  }
  if (!copyWithSelection(text)) throw new Error("clipboard unavailable");
}
