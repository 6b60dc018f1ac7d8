// Find in document: the find bar's state, its hits over every page and the
// active hit, whose page is brought into view.

import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { findInPages, type FindHit } from "./spans";
import type { ReviewPage } from "./types";

/** The active index kept when the hits change, limited to the last hit. */
export const clampHit = (active: number, count: number): number => (count ? Math.min(active, count - 1) : 0);

/** The next or previous hit, wrapping round both ends. */
export const stepHit = (active: number, delta: 1 | -1, count: number): number =>
  count ? (clampHit(active, count) + delta + count) % count : 0;

export interface Find {
  open: boolean;
  query: string;
  hits: FindHit[];
  /** Index of the active hit within `hits` (0 when there is none). */
  active: number;
  inputRef: RefObject<HTMLInputElement | null>;
  openBar: () => void;
  close: () => void;
  move: (delta: 1 | -1) => void;
  setQuery: (query: string) => void;
}

/** `showPage` is called with the page index of the active hit while the bar is open. */
export function useFind(pages: ReviewPage[], showPage: (pageIndex: number) => void): Find {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [rawActive, setActive] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const hits = useMemo(() => findInPages(pages, query), [pages, query]);
  const active = clampHit(rawActive, hits.length);

  useEffect(() => {
    if (open && hits[active]) showPage(hits[active].pageIndex);
  }, [open, hits, active, showPage]);

  return {
    open,
    query,
    hits,
    active,
    inputRef,
    openBar: () => {
      setOpen(true);
      requestAnimationFrame(() => inputRef.current?.focus());
    },
    close: () => {
      setOpen(false);
      setQuery("");
      setActive(0);
    },
    move: (delta) => {
      if (hits.length) setActive(stepHit(active, delta, hits.length));
    },
    setQuery,
  };
}
