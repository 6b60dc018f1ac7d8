// The desktop commands of masking and export, typed by the command table.
import { command } from "../bridge/commands.gen";
import { withoutEmpty, type MaskingRequest, type MaskingResult } from "./masking";

export async function maskingExport(format: string, request: MaskingRequest): Promise<MaskingResult> {
  const args = withoutEmpty({ format, ...request }) as { format: string; entities: unknown };
  const reply = await command("masking_export", args);
  if (!reply || reply.success === false || !reply.data) {
    throw new Error(reply?.error?.message || "Masking export failed");
  }
  return reply.data;
}

/** Asks for a document's temporary files to be removed; never fails. */
export async function cleanupTemps(documentId?: string | null): Promise<unknown> {
  try {
    const reply = await command("cleanup_temps", { documentId: documentId ?? null });
    return reply && reply.success === true && reply.data != null ? reply.data : undefined;
  } catch {
    return undefined;
  }
}

export async function scanResiduals(text: string, ignoreReplacements: string[]): Promise<string[]> {
  const result = await command("scan_residuals", { text, ignoreReplacements });
  return Array.isArray(result?.categories) ? result.categories : [];
}
