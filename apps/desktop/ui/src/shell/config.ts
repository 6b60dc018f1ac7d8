// Settings wrappers the shell itself needs.
import { invoke } from "../bridge/bridge";

export type AppearanceConfig = { theme?: string | null; [key: string]: unknown };
export type PrivacyConfig = { telemetry_consent?: string | null; [key: string]: unknown };

export function getAppearanceConfig(): Promise<AppearanceConfig> {
  return invoke<AppearanceConfig>("get_appearance_config");
}

export function setAppearanceConfig(config: { theme: string }): Promise<AppearanceConfig> {
  return invoke<AppearanceConfig>("set_appearance_config", config);
}

export function getPrivacyConfig(): Promise<PrivacyConfig> {
  return invoke<PrivacyConfig>("get_privacy_config");
}

export function setPrivacyConfig(telemetryConsent: "accepted" | "declined"): Promise<PrivacyConfig> {
  return invoke<PrivacyConfig>("set_privacy_config", { telemetryConsent });
}
