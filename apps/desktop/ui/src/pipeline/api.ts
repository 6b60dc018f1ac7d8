// The desktop commands of the detection pipeline, typed by the command table.
import { command, type ReplyEnvelope } from "../bridge/commands.gen";
import type { DocumentRecord, Entity } from "../jobs/types";

export type Chunk = { id: string; text: string; page_start: number; page_end: number; [key: string]: unknown };
type ChunkArg = { id: string; text: string; page_start: number; page_end: number };
type PageArg = { page_number: number; text: string };
type DetectStats = { entity_count: number; by_label: Record<string, number> };
export type ChunkData = { chunks?: Chunk[]; strategy_used?: string; warnings?: string[] };
export type SpanModelData = { entities: Entity[]; stats: DetectStats };
export type LanguageModelData = {
  new_entities: Entity[];
  rejected_entities?: { entity_id: string }[];
  validated_entities?: { entity_id: string }[];
  stats: { new_count: number; rejected_count: number; validated_count: number; skipped_dense?: number };
};

export const extractDocument = (path: string) => command("extract_document", { path }) as Promise<DocumentRecord>;

export const chunkDocument = (documentId: string, pages: PageArg[]) =>
  command("chunk_document", { documentId, pages, strategy: null }) as Promise<ReplyEnvelope<ChunkData>>;

export const detectRegex = (documentId: string, chunks: ChunkArg[]) =>
  command("detect_regex", { documentId, chunks }) as Promise<{ entities: Entity[]; stats: DetectStats }>;

export const spanModelSettings = () => command("get_gliner_config");
export const languageModelSettings = () => command("get_slm_config");

export const spanModelDetect = (documentId: string, chunks: ChunkArg[], regexEntities: Entity[]) =>
  command("gliner_detect", { documentId, chunks, labels: null, regexEntities }) as Promise<ReplyEnvelope<SpanModelData>>;

export const languageModelDetect = (documentId: string, chunks: ChunkArg[], regexEntities: Entity[], glinerEntities: Entity[]) =>
  command("slm_detect", { documentId, chunks, regexEntities, glinerEntities, targetEntities: null }) as Promise<
    ReplyEnvelope<LanguageModelData>
  >;

export const fusionMerge = (args: {
  documentId: string;
  regexEntities: Entity[];
  glinerEntities: Entity[];
  slmNewEntities: Entity[];
  slmRejectedIds: string[];
  slmValidatedIds: string[];
}) => command("fusion_merge", args) as Promise<ReplyEnvelope<{ entities: Entity[] }>>;
