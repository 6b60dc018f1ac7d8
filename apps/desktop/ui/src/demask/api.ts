// The desktop commands of demasking, typed by the command table.
import { command } from "../bridge/commands.gen";
import { withoutEmpty } from "../export/masking";
import { rowsForRequest, type DemaskResult, type MappingRow } from "./mapping";

export async function maskingDemask(
  text: string | undefined,
  mapping: MappingRow[],
  format?: string,
  sourcePath?: string,
): Promise<DemaskResult> {
  const args = withoutEmpty({ text, mapping: rowsForRequest(mapping), format: format ?? "text", sourcePath }) as {
    mapping: unknown;
  };
  const reply = await command("masking_demask", args);
  if (!reply || reply.success === false || !reply.data) {
    throw new Error(reply?.error?.message || "Demasking failed");
  }
  return reply.data;
}

/**
 * Whether the worker that serves masking restores Word documents: false when
 * its "masking_info" names its formats without "docx" (text-only demasking);
 * undefined when it cannot tell.
 */
export async function documentRestoreAvailable(): Promise<boolean | undefined> {
  try {
    const reply = await command("masking_info");
    const formats = reply?.success === false ? undefined : reply?.data?.supported_formats;
    if (!Array.isArray(formats)) return undefined;
    return formats.some((f) => typeof f === "string" && f.toLowerCase() === "docx");
  } catch {
    return undefined;
  }
}
