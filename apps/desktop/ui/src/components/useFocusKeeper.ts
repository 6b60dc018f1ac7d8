import { useEffect } from "react";

const FOCUSABLE =
  'a[href], summary, button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Whether the element is drawn (not inside a closed section or a hidden part). */
const drawn = (el: Element) =>
  typeof el.checkVisibility === "function" ? el.checkVisibility({ visibilityProperty: true }) : el.getClientRects().length > 0;

/** Whether the element can take the keyboard focus: in the page, enabled and drawn. */
export function isUsable(el: Element): boolean {
  return el.isConnected && !el.hasAttribute("disabled") && el.matches(FOCUSABLE) && drawn(el);
}

/** The elements of the container that Tab stops at, in document order. */
export function focusables(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.hasAttribute("disabled") && drawn(el));
}

/** How often the keeper looks whether the focused control is still there, in milliseconds. */
const KEEPER_POLL_MS = 200;

/**
 * The focused element, and for each of its ancestors the siblings beside it
 * when it took the focus; `dropped` once the web view took the focus from it
 * while it was disabled or hidden.
 */
type Place = { element: HTMLElement; path: { node: Element; prev: Element | null; next: Element | null }[]; dropped?: boolean };

let place: Place | undefined;

/**
 * The control that had the keyboard focus last, while it is in the page (it
 * may be busy for now): a dialog that opens while nothing has the focus
 * gives it back there.
 */
export function lastFocusedControl(): HTMLElement | undefined {
  return place?.element.isConnected ? place.element : undefined;
}

function placeOf(element: HTMLElement): Place {
  const path: Place["path"] = [];
  for (let node: Element | null = element; node && node !== document.body; node = node.parentElement)
    path.push({ node, prev: node.previousElementSibling, next: node.nextElementSibling });
  return { element, path };
}

const follows = (a: Node, b: Node) => (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/**
 * Where a lost control stood: a test for the controls before that spot, and
 * the container the choice is made in. None when the whole view it stood in
 * was replaced (a new view starts from its own first control).
 */
function spotOf(lost: Place): { before: (el: Element) => boolean; scope: Element } | undefined {
  const { element, path } = lost;
  if (element.isConnected) {
    const dialog = element.closest('[role="dialog"]');
    return { before: (el) => follows(element, el), scope: dialog ?? document.body };
  }
  const at = path.findIndex((p) => p.node.isConnected);
  if (at <= 0) return undefined;
  const container = path[at].node;
  if (container.closest(".app-shell__main") === null || container.classList.contains("app-shell__main")) return undefined;
  const gone = path[at - 1];
  const dialog = container.closest('[role="dialog"]');
  const scope = dialog ?? document.body;
  if (gone.next?.isConnected && gone.next.parentElement === container) {
    const next = gone.next;
    return { before: (el) => !next.contains(el) && follows(next, el), scope };
  }
  if (gone.prev?.isConnected && gone.prev.parentElement === container) {
    const prev = gone.prev;
    return { before: (el) => prev.contains(el) || follows(prev, el), scope };
  }
  return { before: (el) => container.contains(el) || follows(container, el), scope };
}

/** The control nearest to where the lost one stood: the one before it, else the one after it. */
function nearestControl(lost: Place): HTMLElement | undefined {
  const spot = spotOf(lost);
  if (!spot) return undefined;
  const items = focusables(spot.scope).filter((el) => el !== lost.element);
  let before: HTMLElement | undefined;
  for (const el of items) {
    if (!spot.before(el)) return before ?? el;
    before = el;
  }
  return before;
}

/** True when the focused control was disabled, hidden or taken out of the page, and nothing took the focus since. */
function focusLost(): boolean {
  if (!place) return false;
  const active = document.activeElement;
  if (active && active !== document.body && active !== place.element) return false;
  return place.dropped === true || !isUsable(place.element);
}

/** The control back again (a button busy for a moment), else the nearest one. */
function keep(): void {
  if (!place || !focusLost()) return;
  const lost = place;
  place = undefined;
  (isUsable(lost.element) ? lost.element : nearestControl(lost))?.focus();
}

/**
 * Tab on the page's last control goes on to its first, Shift+Tab on the
 * first to the last, and either from nowhere to the first or the last: the
 * window has nothing else to take the focus, so the web view would keep it
 * where no key reaches. An open dialog keeps the focus in itself.
 */
function cycle(e: KeyboardEvent): void {
  const active = document.activeElement;
  if (active?.closest('[aria-modal="true"]')) return;
  const items = focusables(document.body);
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  let to: HTMLElement | undefined;
  if (!active || active === document.body) to = e.shiftKey ? last : first;
  else if (!e.shiftKey && active === last) to = first;
  else if (e.shiftKey && active === first) to = last;
  if (!to) return;
  e.preventDefault();
  to.focus();
}

/**
 * Keeps the keyboard focus on a control: when the focused one is disabled
 * (a button busy with its own action, a bulk action with nothing left to
 * do), hidden or removed (a form that closes after its action), the focus
 * moves to the nearest control that remains, so that Tab goes on from
 * there instead of starting over from the page body; and Tab goes round
 * the page's controls (see `cycle`). Mounted once, by the shell.
 */
export function useFocusKeeper(): void {
  useEffect(() => {
    const onFocusIn = (e: FocusEvent) => {
      if (e.target instanceof HTMLElement && e.target !== document.body) place = placeOf(e.target);
    };
    // A control that lets the focus go to nothing while it can still take it was left on purpose (a click
    // on the page's background); one disabled or hidden had it taken.
    // Judged once the step that let it go is done (a removal may let it go first).
    const onFocusOut = (e: FocusEvent) => {
      const left = place;
      if (!left || e.target !== left.element || e.relatedTarget) return;
      setTimeout(() => {
        if (place !== left || (document.activeElement && document.activeElement !== document.body)) return;
        if (isUsable(left.element)) place = undefined;
        else left.dropped = true;
      }, 0);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      // Tab right after the loss, before the next look: moved first, so that Tab goes on from the nearest control.
      keep();
      cycle(e);
    };
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    document.addEventListener("keydown", onKey, true);
    const timer = window.setInterval(keep, KEEPER_POLL_MS);
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
      document.removeEventListener("keydown", onKey, true);
      window.clearInterval(timer);
      place = undefined;
    };
  }, []);
}
