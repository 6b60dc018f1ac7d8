// Document commands and settings the import view uses.
import { invoke } from "../bridge/bridge";

export type DocumentsSettings = { max_size_mb: number; max_pages: number; allowed_extensions: string[] };
export const DEFAULT_DOCUMENTS: DocumentsSettings = {
  max_size_mb: 100,
  max_pages: 500,
  allowed_extensions: ["pdf", "docx", "txt", "png", "jpg", "jpeg", "tiff", "tif", "bmp"],
};
export const BATCH_LIMIT = 20;

const nonZero = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v !== 0;

/** The documents settings, each field falling back to its default. */
export async function documentsSettings(): Promise<DocumentsSettings> {
  try {
    const c = await invoke<Record<string, unknown>>("get_documents_config");
    return {
      max_size_mb: nonZero(c?.max_size_mb) ? c.max_size_mb : DEFAULT_DOCUMENTS.max_size_mb,
      max_pages: nonZero(c?.max_pages) ? c.max_pages : DEFAULT_DOCUMENTS.max_pages,
      allowed_extensions:
        Array.isArray(c?.allowed_extensions) && c.allowed_extensions.length > 0
          ? (c.allowed_extensions as string[])
          : DEFAULT_DOCUMENTS.allowed_extensions,
    };
  } catch {
    return DEFAULT_DOCUMENTS;
  }
}

export const selectMultipleDocuments = () => invoke<string[] | null>("select_multiple_documents");
export const selectDocument = () => invoke<string | null>("select_document");
export const validateDocumentPath = (path: string) => invoke<null>("validate_document_path", { path });
export const cancelDocumentExtraction = () => invoke<null>("cancel_document_extraction");
