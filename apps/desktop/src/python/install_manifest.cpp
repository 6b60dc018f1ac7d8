// The engine's release manifest, its latest-release fallback and the
// archive choice. Tested by tests/install/engine_manifest_test.cpp.
#include <fmt/format.h>

#include "models/json_read.h"
#include "models/settings.h"
#include "models/util.h"
#include "orvek/protocol/protocol.h"
#include "python/engine_install.h"

namespace orvek::python {
namespace {

using models::Error;
using models::HttpClient;
using models::HttpFailure;
using models::HttpHead;
using models::detail::Json;

// Exactly 64 hex digits, the 32 bytes of a SHA-256, in either letter case. Surrounding blanks fail
// the length test, so callers trim first.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Ends without a file extension, so the asset search can use starts_with and accept whatever
// archive type was released for this platform.
std::string name_prefix() { return fmt::format("orvek-ai-engine-{}-{}", kPlatformOs, kPlatformArch); }

// The most either record may hold: both are a few kilobytes.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// `head` is filled for an error status too; `text` then stays empty, so callers test head.ok()
// before parsing.
struct Body {
  HttpHead head;
  std::string text;
};

// GETs `url` whole; a non-2xx head comes back without its body. A body
// beyond kMaxRecordBytes stops the transfer: a Body failure with `too_large`.
std::expected<Body, HttpFailure> get_text(HttpClient& client, const std::string& url,
                                          const std::vector<std::string>& headers, std::string_view too_large) {
  Body body;
  bool over = false;
  auto head = client.get(
      url, headers, [](const HttpHead& h) { return h.ok(); },
      [&](std::string_view chunk) {
        // Subtracting from the limit avoids an overflowing sum, and cannot wrap because `text`
        // never grows past the limit. With 1,048,000 of the 1,048,576 bytes held, a chunk of 576
        // still fits and one of 577 ends the transfer.
        if (chunk.size() > kMaxRecordBytes - body.text.size()) {
          over = true;
          return false;
        }
        body.text.append(chunk);
        return true;
      });
  // Tested before `head`, so that a transfer this function stopped itself is reported with the
  // caller's text whatever result the client gives for it.
  if (over) return std::unexpected(HttpFailure{HttpFailure::Kind::Body, std::string(too_large)});
  if (!head) return std::unexpected(std::move(head.error()));
  body.head = *head;
  return body;
}

}  // namespace

// The object is assembled by hand: the two texts go through append_json_string for quoting and
// escaping, while the counters are plain integers and need none.
std::string InstallProgress::to_json() const {
  std::string out = "{\"stage\":";
  protocol::append_json_string(out, stage);
  out += fmt::format(",\"bytes_done\":{},\"bytes_total\":{},\"message\":", bytes_done, bytes_total);
  protocol::append_json_string(out, message);
  out += '}';
  return out;
}

// An empty sink is allowed and drops the event, so callers need not test for a listener.
void emit_progress(const models::EventSink& sink, InstallProgress progress) {
  if (sink) sink(kInstallEvent, progress.to_json());
}

// The settings are read on each call, so the result follows their current site and repository.
// GitHub resolves "latest/download" to the newest release's file of that name.
std::string default_manifest_location() {
  const auto s = models::provision_settings();
  return fmt::format("{}/{}/releases/latest/download/engine-manifest.json", s.release_site_base, s.engine_repository);
}

std::string latest_release_api_url() {
  const auto s = models::provision_settings();
  return fmt::format("{}/repos/{}/releases/latest", s.release_api_base, s.engine_repository);
}

// Checks shape only: the first missing or mistyped field fails the whole parse, and no partial
// manifest is returned. Whether a digest is usable is left to validate_manifest_digests, which
// fetch_manifest runs next.
std::expected<EngineManifest, std::string> parse_engine_manifest(std::string_view text) {
  namespace d = models::detail;
  auto root = d::parse_strict(text);
  if (!root) return std::unexpected(root.error());
  if (auto ok = d::require_object(*root, "engine manifest"); !ok) return std::unexpected(ok.error());
  auto version = d::required_string(*root, "version");
  if (!version) return std::unexpected(version.error());
  auto assets = d::required_array(*root, "assets");
  if (!assets) return std::unexpected(assets.error());
  EngineManifest m{std::move(*version), {}};
  for (const auto& v : **assets) {
    if (auto ok = d::require_object(v, "engine asset"); !ok) return std::unexpected(ok.error());
    EngineAsset a;
    // Each key is paired with the address of the member it fills, so the four required strings
    // share one check. The pointers refer to this iteration's `a`, which is moved into the list
    // only after they are done with.
    for (auto [key, field] : {std::pair{"os", &a.os}, {"arch", &a.arch}, {"url", &a.url}, {"sha256", &a.sha256}}) {
      auto s = d::required_string(v, key);
      if (!s) return std::unexpected(s.error());
      *field = std::move(*s);
    }
    auto size = d::optional_u64(v, "size");
    if (!size) return std::unexpected(size.error());
    // An absent size becomes 0, so a reader of the manifest cannot tell it from a recorded 0.
    a.size = size->value_or(0);
    m.assets.push_back(std::move(a));
  }
  return m;
}

// Covers all assets, not just this platform's: one bad digest for another system rejects the
// manifest. An empty list passes here and is reported by select_asset. Only a view is trimmed; the
// stored digest keeps its blanks and letter case.
std::expected<void, Error> validate_manifest_digests(const EngineManifest& manifest) {
  for (const auto& a : manifest.assets) {
    const std::string_view sha = orvek::text::trim(a.sha256);
    if (sha.empty())
      return std::unexpected(
          Error(fmt::format("engine manifest asset {}/{} has empty sha256 (fail-closed)", a.os, a.arch)));
    if (!is_hex64(sha))
      return std::unexpected(Error(fmt::format("engine manifest asset {}/{} has invalid sha256", a.os, a.arch)));
  }
  return {};
}

std::expected<std::string, Error> parse_github_asset_sha256(const Json& asset) {
  auto it = asset.is_object() ? asset.find("digest") : asset.end();
  std::string_view trimmed;
  // Owns the digest text that `trimmed` and later `rest` point into, so it must live until the
  // function returns.
  std::string holder;
  if (asset.is_object() && it != asset.end() && it->is_string()) {
    holder = it->get<std::string>();
    trimmed = orvek::text::trim(holder);
  }
  if (trimmed.empty())
    return std::unexpected(
        Error("GitHub release asset has no digest; publish engine-manifest.json with sha256 (unsigned installs are not "
              "allowed)"));
  // The algorithm label is optional. "sha256:" plus 64 digits is 71 characters, and dropping 7
  // leaves the 64 that is_hex64 wants. Another label, such as "sha512:", is not removed and so
  // fails that test.
  std::string_view rest = trimmed;
  if (rest.size() >= 7 && (rest.starts_with("sha256:") || rest.starts_with("SHA256:")))
    rest = orvek::text::trim(rest.substr(7));
  if (!is_hex64(rest))
    return std::unexpected(Error(fmt::format("GitHub release asset digest is not a valid sha256 hex: {}", trimmed)));
  return orvek::text::ascii_lower(rest);
}

// The first match wins. The pointer refers into `manifest.assets`, so it holds only while the
// manifest lives and its list is unchanged.
std::expected<const EngineAsset*, Error> select_asset(const EngineManifest& manifest) {
  for (const auto& a : manifest.assets)
    if (a.os == kPlatformOs && a.arch == kPlatformArch) return &a;
  return std::unexpected(
      Error(fmt::format("no AI engine archive for {}/{} in release manifest", kPlatformOs, kPlatformArch)));
}

std::expected<EngineManifest, Error> synthesize_manifest_from_github_release(HttpClient& client) {
  auto body =
      get_text(client, latest_release_api_url(), {"Accept: application/vnd.github+json"}, "release record too large");
  if (!body) {
    if (body.error().kind == HttpFailure::Kind::Body) return std::unexpected(Error(body.error().message));
    return std::unexpected(models::transfer_error("failed fetching GitHub latest release", body.error()));
  }
  if (!body->head.ok())
    return std::unexpected(Error(fmt::format("engine manifest unavailable ({}) and GitHub release API returned HTTP {}",
                                             default_manifest_location(), body->head.status_text())));
  Json release;
  try {
    release = Json::parse(body->text);
  } catch (const Json::exception& e) {
    return std::unexpected(Error(e.what()));
  }
  // Kept when the release has no text tag. A tag loses its leading "v" letters below: "v1.4.0"
  // becomes "1.4.0".
  std::string version = "latest";
  if (release.is_object()) {
    auto tag = release.find("tag_name");
    if (tag != release.end() && tag->is_string()) version = tag->get<std::string>();
  }
  while (!version.empty() && version.front() == 'v') version.erase(0, 1);

  const std::string prefix = name_prefix();
  const std::string none = fmt::format("no {}.* asset on latest GitHub Release (engine-manifest.json missing)", prefix);
  auto assets = release.is_object() ? release.find("assets") : release.end();
  if (!release.is_object() || assets == release.end() || !assets->is_array()) return std::unexpected(Error(none));
  // Malformed or foreign assets are skipped, but the first one with the right prefix decides: if
  // its digest or address is unusable the search ends in an error, without trying later ones.
  for (const auto& a : *assets) {
    if (!a.is_object()) continue;
    auto name = a.find("name");
    if (name == a.end() || !name->is_string()) continue;
    if (!name->get<std::string>().starts_with(prefix)) continue;
    auto sha = parse_github_asset_sha256(a);
    if (!sha) return std::unexpected(std::move(sha.error()));
    auto url = a.find("browser_download_url");
    if (url == a.end() || !url->is_string())
      return std::unexpected(Error("release asset missing browser_download_url"));
    std::uint64_t size = 0;
    if (auto s = a.find("size"); s != a.end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
    // The single asset is labelled with the running platform, which is what select_asset compares.
    EngineManifest m{version,
                     {{std::string(kPlatformOs), std::string(kPlatformArch), url->get<std::string>(), *sha, size}}};
    return m;
  }
  return std::unexpected(Error(none));
}

std::expected<EngineManifest, Error> fetch_manifest(const std::optional<std::string>& location,
                                                    const std::atomic<bool>* cancel) {
  const std::string where = location ? *location : default_manifest_location();
  HttpClient::Options options;
  options.cancel = cancel;
  auto client = HttpClient::create(options);
  if (!client) return std::unexpected(std::move(client.error()));

  auto body = get_text(*client, where, {}, "engine manifest too large");
  if (!body) {
    if (body.error().kind == HttpFailure::Kind::Body)
      return std::unexpected(models::transfer_error("invalid engine-manifest.json", body.error()));
    return std::unexpected(
        models::transfer_error(fmt::format("failed fetching engine manifest from {}", where), body.error()));
  }
  // Only an answered request with a non-2xx status leads to the GitHub fallback; a failed transfer
  // has already returned above. The fallback asks for the configured repository, even when
  // `location` named another place.
  if (!body->head.ok()) {
    auto synthesized = synthesize_manifest_from_github_release(*client);
    if (!synthesized) {
      return std::unexpected(
          std::move(synthesized.error())
              .with_context(
                  fmt::format("Could not download the AI runtime. {} failed and the GitHub API fallback could "
                              "not provide a verified digest ({}). Publish engine-manifest.json with sha256 "
                              "for each asset on the latest GitHub Release ({}).",
                              where, synthesized.error().message(), models::provision_settings().engine_repository)));
    }
    if (auto ok = validate_manifest_digests(*synthesized); !ok) return std::unexpected(std::move(ok.error()));
    return synthesized;
  }
  auto manifest = parse_engine_manifest(body->text);
  if (!manifest) return std::unexpected(Error(manifest.error()).with_context("invalid engine-manifest.json"));
  if (auto ok = validate_manifest_digests(*manifest); !ok) return std::unexpected(std::move(ok.error()));
  // The parser's error type is a plain string, so the value is moved out into this function's own
  // result type.
  return std::move(*manifest);
}

}  // namespace orvek::python
