import { useEffect, type RefObject } from "react";
import { focusables, isUsable, lastFocusedControl } from "./useFocusKeeper";

/**
 * Keeps keyboard focus inside the container while active; gives it back
 * afterwards, to the control that had it (or, when nothing had the focus as
 * it opened, the control that had it last), while that control is still
 * usable; else the focus keeper finds the nearest one.
 */
export function useFocusTrap(container: RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const had = document.activeElement;
    const previous = had instanceof HTMLElement && had !== document.body ? had : lastFocusedControl();
    const box = container.current;
    if (box) focusables(box)[0]?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || !container.current) return;
      const items = focusables(container.current);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (previous && isUsable(previous)) previous.focus();
    };
  }, [active, container]);
}
