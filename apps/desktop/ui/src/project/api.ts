// The desktop commands of project files: the demasking map's originals
// protected before a save and unprotected after an open.
import { command } from "../bridge/commands.gen";
import type { MappingEntry } from "../jobs/types";

export const protectDemaskMapping = (mapping: readonly unknown[]) =>
  command("protect_demask_mapping", { mapping }) as Promise<MappingEntry[]>;

export const unprotectDemaskMapping = (mapping: readonly unknown[]) =>
  command("unprotect_demask_mapping", { mapping }) as Promise<MappingEntry[]>;
