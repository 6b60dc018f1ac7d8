// The desktop commands of the detection pipeline, typed by the command table.
import { command, type EngineChunk } from "../bridge/commands.gen";
import type { Entity } from "../jobs/types";

export type Chunk = EngineChunk;
type ChunkArg = Pick<EngineChunk, "id" | "text" | "page_start" | "page_end">;
type PageArg = { page_number: number; text: string };

export const extractDocument = (path: string) => command("extract_document", { path });

export const chunkDocument = (documentId: string, pages: PageArg[]) =>
  command("chunk_document", { documentId, pages, strategy: null });

export const detectRegex = (documentId: string, chunks: ChunkArg[]) => command("detect_regex", { documentId, chunks });

export const spanModelSettings = () => command("get_gliner_config");
export const languageModelSettings = () => command("get_slm_config");

export const spanModelDetect = (documentId: string, chunks: ChunkArg[], regexEntities: Entity[]) =>
  command("gliner_detect", { documentId, chunks, labels: null, regexEntities });

export const languageModelDetect = (documentId: string, chunks: ChunkArg[], regexEntities: Entity[], glinerEntities: Entity[]) =>
  command("slm_detect", { documentId, chunks, regexEntities, glinerEntities, targetEntities: null });

export const fusionMerge = (args: {
  documentId: string;
  regexEntities: Entity[];
  glinerEntities: Entity[];
  slmNewEntities: Entity[];
  slmRejectedIds: string[];
  slmValidatedIds: string[];
}) => command("fusion_merge", args);
