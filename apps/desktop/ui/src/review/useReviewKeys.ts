// The review view's keyboard map: decisions, steps through the list and the
// pages, zoom, undo and redo, and find in document. Keys typed into a field
// are the field's, but for the find bar's own Enter and Escape.

import { useEffect, useRef, type Dispatch } from "react";
import type { ReviewAction } from "./state";
import type { Find } from "./useFind";

const isField = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");

export interface ReviewKeys {
  dispatch: Dispatch<ReviewAction>;
  /** Runs a step over the whole list (undo, redo) the way the toolbar does. */
  heavy: (action: ReviewAction) => void;
  find: Find;
  /** While the shortcuts dialog is open the map gives its keys to the dialog. */
  shortcutsOpen: boolean;
}

/** Listens on the window for as long as the view is shown; the handler always sees the latest render. */
export function useReviewKeys({ dispatch, heavy, find, shortcutsOpen }: ReviewKeys) {
  const keys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keys.current = (e: KeyboardEvent) => {
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const active = document.activeElement;
    const inField = isField(active);
    const done = () => e.preventDefault();
    const act = (action: ReviewAction, suppress = true) => {
      if (suppress) done();
      dispatch(action);
    };
    if (ctrl) {
      if (key === "z" && !e.shiftKey) return (done(), heavy({ type: "undo" }));
      if (key === "y" || (key === "z" && e.shiftKey)) return (done(), heavy({ type: "redo" }));
      if (key === "f") return (done(), find.openBar());
      if (key === "=" || key === "+") return act({ type: "zoom", delta: 25 });
      if (key === "-") return act({ type: "zoom", delta: -25 });
      if (key === "0") return act({ type: "zoomReset" });
      return;
    }
    if (find.open && key === "Escape") return (done(), find.close());
    if (find.open && key === "Enter" && (!inField || active === find.inputRef.current))
      return (done(), find.move(e.shiftKey ? -1 : 1));
    if (inField || shortcutsOpen || e.altKey) return;
    switch (key) {
      case "?":
        return act({ type: "shortcuts", open: true });
      case "ArrowDown":
        return act({ type: "step", delta: 1 });
      case "ArrowUp":
        return act({ type: "step", delta: -1 });
      case "Delete":
      case "Backspace":
        return act({ type: "decide", status: "rejected" });
      case "a":
        return act({ type: "decide", status: "accepted" }, false);
      case "r":
        return act({ type: "decide", status: "rejected" }, false);
      case "m":
        return act({ type: "merge" });
      case "s":
        return act({ type: "split" });
      case "ArrowLeft":
        return act({ type: "stepPage", delta: -1 }, false);
      case "ArrowRight":
        return act({ type: "stepPage", delta: 1 }, false);
    }
  };
  useEffect(() => {
    const handler = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);
}
