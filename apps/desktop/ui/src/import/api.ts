// Document commands and settings the import view uses.
import { command, type DocumentsConfig } from "../bridge/commands.gen";

export type DocumentsSettings = DocumentsConfig;
export const DEFAULT_DOCUMENTS: DocumentsSettings = {
  max_size_mb: 100,
  max_pages: 500,
  allowed_extensions: ["pdf", "docx", "txt", "png", "jpg", "jpeg", "tiff", "tif", "bmp"],
};
export const BATCH_LIMIT = 20;

const nonZero = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v !== 0;

/** The documents settings, each field falling back to its default (also when the answer lacks it). */
export async function documentsSettings(): Promise<DocumentsSettings> {
  try {
    const c: Partial<DocumentsConfig> | null = await command("get_documents_config");
    return {
      max_size_mb: nonZero(c?.max_size_mb) ? c.max_size_mb : DEFAULT_DOCUMENTS.max_size_mb,
      max_pages: nonZero(c?.max_pages) ? c.max_pages : DEFAULT_DOCUMENTS.max_pages,
      allowed_extensions:
        Array.isArray(c?.allowed_extensions) && c.allowed_extensions.length > 0
          ? c.allowed_extensions
          : DEFAULT_DOCUMENTS.allowed_extensions,
    };
  } catch {
    return DEFAULT_DOCUMENTS;
  }
}

export const selectMultipleDocuments = () => command("select_multiple_documents");
export const selectDocument = () => command("select_document");
export const validateDocumentPath = (path: string) => command("validate_document_path", { path });
export const cancelDocumentExtraction = () => command("cancel_document_extraction");
