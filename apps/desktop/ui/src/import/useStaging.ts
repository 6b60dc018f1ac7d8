import { useCallback, useEffect, useRef, useState } from "react";
import { listenScoped } from "../bridge/bridge";
import { useAlive } from "../components/useAlive";
import { useToast } from "../components/Toast";
import { DEFAULT_DOCUMENTS, documentsSettings, validateDocumentPath, type DocumentsSettings } from "./api";
import { addStaged, stagePaths, stagingToasts } from "./staging";

export type Staging = {
  /** The files waiting for the next batch, in the order they were offered. */
  staged: string[];
  /** Whether files are being dragged over the window. */
  dragOver: boolean;
  /** The import limits of the documents settings (defaults until they are read). */
  settings: DocumentsSettings;
  /** Checks the offered paths and stages the good ones; a toast names each refusal. */
  stage(offered: string[]): Promise<void>;
  unstage(path: string): void;
  /** Empties the list and gives what it held. */
  take(): string[];
};

/**
 * The files staged for import: offered by the file dialog (through `stage`) or
 * dropped on the window, checked one by one before they are kept.
 * `onAccepted` runs whenever a path was staged.
 */
export function useStaging(onAccepted: () => void): Staging {
  const { push } = useToast();
  const alive = useAlive();
  const [staged, setStaged] = useState<string[]>([]);
  const [dragOver, setDragOver] = useState(false);
  const [settings, setSettings] = useState<DocumentsSettings>(DEFAULT_DOCUMENTS);
  const stagedRef = useRef(staged);
  stagedRef.current = staged;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const acceptedRef = useRef(onAccepted);
  acceptedRef.current = onAccepted;

  useEffect(() => {
    documentsSettings().then((s) => alive.current && setSettings(s));
  }, [alive]);

  const stage = useCallback(
    async (offered: string[]) => {
      const r = await stagePaths(offered, stagedRef.current, validateDocumentPath, settingsRef.current.max_size_mb);
      if (!alive.current) return;
      if (r.accepted.length > 0) {
        setStaged((s) => addStaged(s, r.accepted));
        acceptedRef.current();
      }
      stagingToasts(r).forEach((t) => push(t, "error"));
    },
    [push, alive],
  );

  useEffect(() => {
    const offs = [
      listenScoped("orvek://drag-enter", () => setDragOver(true)),
      listenScoped("orvek://drag-over", () => setDragOver(true)),
      listenScoped("orvek://drag-leave", () => setDragOver(false)),
      listenScoped<{ paths?: string[] }>("orvek://drag-drop", (e) => {
        setDragOver(false);
        const paths = Array.isArray(e.payload?.paths) ? e.payload!.paths.filter((p) => typeof p === "string") : [];
        void stage(paths);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [stage]);

  const unstage = useCallback((path: string) => setStaged((s) => s.filter((p) => p !== path)), []);
  const take = useCallback(() => {
    const paths = stagedRef.current;
    stagedRef.current = [];
    setStaged([]);
    return paths;
  }, []);

  return { staged, dragOver, settings, stage, unstage, take };
}
