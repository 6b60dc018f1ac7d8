// The outside addresses provisioning talks to, in one replaceable set, so
// that tests (and private deployments) can point every request elsewhere.
//
//   auto s = orvek::models::provision_settings();      // a copy
//   s.model_hub_base = "https://127.0.0.1:8443";
//   s.extra_ca_file = "/tmp/test-ca.pem";
//   orvek::models::set_provision_settings(std::move(s));
//
// Base addresses are origins ("https://host[:port]"), no trailing "/".
// The store is safe for concurrent use; each operation reads it once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvek::models {

// One pinned member file of a model set.
struct FilePinValue {
  std::string name;
  std::string sha256;            // empty when not known
  std::uint64_t size_bytes = 0;  // 0 when not pinned
  std::string url_path;          // below the set's base address
};

// The built-in pins: the registry's digests and sizes and the manifests'
// member files. Defaults come from the one pin table (orvek/pins.h).
struct PinSet {
  std::string gliner_sha256;
  std::uint64_t gliner_size_bytes = 0;
  std::string slm_sha256;
  std::uint64_t slm_size_bytes = 0;
  std::vector<FilePinValue> ocr_files;
  std::vector<FilePinValue> gliner_files;
};

[[nodiscard]] PinSet builtin_pins();

struct ProvisionSettings {
  // Public model hub: hub-route span-model files and the language model.
  // Only https requests to this host carry the hub token.
  std::string model_hub_base = "https://huggingface.co";
  // Public OCR model hub: the recognition networks of the built-in manifest.
  std::string ocr_hub_base = "https://www.modelscope.cn";
  // The maker's model file mirror: the span-model files of the built-in manifest.
  std::string model_mirror_base = "https://models.orvek.app";
  // Code-hosting site (release downloads) and its programming interface.
  std::string release_site_base = "https://github.com";
  std::string release_api_base = "https://api.github.com";
  // Owner/name of the engine's release repository.
  std::string engine_repository = "orvek-app/orvek-ai-engine";
  // Plain-http origins that requests and redirects may use besides https
  // (loopback test servers); empty in a product build.
  std::vector<std::string> plain_http_bases;
  PinSet pins = builtin_pins();
  // A PEM file of trusted roots used in place of the system store; empty: the system store.
  std::string extra_ca_file;
  // Every transfer's limits: the connection (TLS included) must be made
  // within `connect_timeout_seconds`, and a transfer that moves fewer than
  // `stall_bytes_per_second` on average over `stall_seconds` (waiting for the
  // answer included) ends as stalled.
  long connect_timeout_seconds = 30;
  long stall_bytes_per_second = 1024;
  long stall_seconds = 60;
};

[[nodiscard]] ProvisionSettings provision_settings();
void set_provision_settings(ProvisionSettings settings);
// Back to the built-in defaults.
void reset_provision_settings();

}  // namespace orvek::models
