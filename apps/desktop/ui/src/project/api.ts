// The desktop commands of project files: the demasking map's originals
// protected before a save and unprotected after an open.
import { command } from "../bridge/commands.gen";

// Both answer the entries as JSON; the project reader checks them like a file's.
export const protectDemaskMapping = (mapping: readonly unknown[]) => command("protect_demask_mapping", { mapping });

export const unprotectDemaskMapping = (mapping: readonly unknown[]) => command("unprotect_demask_mapping", { mapping });
