// The desktop commands of project files: the demasking map's originals
// protected before a save and unprotected after an open.
import { command } from "../bridge/commands.gen";
import type { MappingEntry } from "../jobs/types";

export const protectDemaskMapping = (mapping: readonly unknown[]): Promise<MappingEntry[]> =>
  command("protect_demask_mapping", { mapping });

export const unprotectDemaskMapping = (mapping: readonly unknown[]): Promise<MappingEntry[]> =>
  command("unprotect_demask_mapping", { mapping });
