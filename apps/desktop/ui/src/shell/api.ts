// Settings calls the shell itself needs, typed by the command table.
import { command } from "../bridge/commands.gen";

export const getAppearanceConfig = () => command("get_appearance_config");
export const setAppearanceConfig = (config: { theme: string }) => command("set_appearance_config", config);
export const getPrivacyConfig = () => command("get_privacy_config");
export const setPrivacyConfig = (telemetryConsent: "accepted" | "declined") =>
  command("set_privacy_config", { telemetryConsent });
