import { useEffect, useRef } from "react";

/** A flag that turns false when the component goes away, so late answers are dropped. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
