// The masked-export, demask and mapping-protection commands.
//
// masking_export masks a document's text with the given entities:
//   {"format": "txt", "text": "Ali 0501234567", "entities": [...]}
//     -> "masking_export" {"entities", "format": "txt", "placeholder",
//        "preserve_length", "strategy", "text"} to the worker that serves
//        masking; its reply envelope is the answer, unchanged. Each of
//        `strategy`, `placeholder` and `preserve_length` not given is the
//        configured [masking] value at the time of the call. `entities`
//        is handed on unread: an array from a call's text goes on as its
//        own bytes (commands/call.h), never as a tree of values.
//   {"format": "json", ...} (any text format but txt)
//     -> the same, but the JSON document in data.content is written again
//        without originals: entities keep id, label, replacement, start, end,
//        page, chunk, confidence, source(s), status and rule; mapping entries
//        lose `original` and `spellings` (data.mapping itself stays, for
//        demasking)
//   {"format": "PDF", "pages": [...], "entities": [...]} with zorvin serving masking
//     -> "masking_apply" (no `format` key; `entities_applied` false, so the
//        answer leaves that list out) to zorvin; the file is built here
//        and answered in an envelope of our own: fresh id, version "1.0",
//        data {content (Base64), encoding "base64", entities_skipped (as
//        masking gave it), format, mapping, mime_type, mode, path null,
//        report}, or success false with
//        {"EXPORT_FAILED", message}; an in-place DOCX is checked with every
//        enabled rule of the shared rule engine outside its body
//   a PDF or DOCX while the Python engine serves masking
//     -> the Python engine's own "masking_export", reply unchanged
// masking_demask sends "masking_demask" {mapping, format (lower-cased,
// "text" by default), text}; the document form ("document", "docx") first
// checks `sourcePath` and adds its canonical path as `source_path`.
// protect_demask_mapping / unprotect_demask_mapping seal or open the
// `original` (and `spellings`) of each entry of `mapping` with the user's
// mapping key, kept under the data folder of the runtime paths; they answer
// the list of entries, or reject with "crypto: " and the reason.
//
// Rejections: argument errors (before anything runs), the path checks' texts,
// "masked DOCX path required for document demask", "document demask requires
// a .docx path", "masking_apply returned empty data", and the gateway's error
// texts unchanged. Path checks, key loading and file building run on the
// blocking pool, never on a runtime thread. No state is kept between calls.
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/export_commands_test.cpp.
#include "groups.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <orvek/protocol/protocol.h>
#include <orvek/text/text.h>

#include "config/zorvin_fields.h"
#include "crypto/credential_store.h"
#include "crypto/demask_map.h"
#include "documents/masking_export.h"
#include "gateway.h"
#include "python/manager.h"
#include "runtime/runtime.h"
#include "security/path_security.h"
#include "sidecar/manager.h"

namespace orvek::commands {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::atomic<crypto::CredentialStore*> g_mapping_store{nullptr};

crypto::CredentialStore& mapping_store() {
  crypto::CredentialStore* s = g_mapping_store.load();
  return s != nullptr ? *s : crypto::system_credential_store();
}

// What the masking commands copy from the configuration, under its lock.
struct MaskingSettings {
  std::uint64_t timeout = 1;  // max(masking.timeout_seconds, 1)
  std::vector<std::string> allowed_extensions;
  std::uint64_t max_size_mb = 0;
  bool zorvin_masks = false;  // zorvin.enabled and zorvin.masking "native"
  // The configured masking defaults, for a request that names none
  // (config::masking_request_defaults).
  Json request_defaults;
};

asio::awaitable<MaskingSettings> masking_settings(Context& ctx) {
  auto c = co_await ctx.state.config->lock();
  MaskingSettings s;
  s.timeout = std::max<std::uint64_t>(c->masking.timeout_seconds, 1);
  s.allowed_extensions = c->documents.allowed_extensions;
  s.max_size_mb = c->documents.max_size_mb;
  s.zorvin_masks = c->zorvin.enabled && c->zorvin.masking == config::SidecarBackend::Native;
  s.request_defaults = config::masking_request_defaults(*c);
  co_return s;
}

using CheckedPath = std::expected<std::optional<fs::path>, std::string>;

// The source path check, on the blocking pool (it stats and resolves).
asio::awaitable<CheckedPath> check_source_path(std::optional<std::string> path, const MaskingSettings& s) {
  auto job = [path = std::move(path), exts = s.allowed_extensions, limit = s.max_size_mb]() -> CheckedPath {
    auto checked = security::validate_optional_source_path(path, exts, limit);
    if (!checked) return std::unexpected(security::message(checked.error()));
    return std::move(*checked);
  };
  auto checked = co_await runtime::run_blocking(std::move(job));
  co_return checked;
}

std::string path_text(const fs::path& path) { return orvek::text::to_valid_utf8(path.string()); }

bool engines_available(const Context& ctx) {
  // Only a partial state (tests of the router alone) lacks these.
  return ctx.state.python && ctx.state.sidecar && ctx.state.config;
}
constexpr const char* kNoEngines = "engine workers are not available";

Answer reply_answer(const worker::Reply& reply) {
  return reply ? Answer::envelope(*reply) : Answer::error(reply.error());
}

// The rule check of the text an in-place DOCX holds where import does not
// read (field codes, link targets, alt text, attributes, other parts):
// every enabled rule, under the engine's lock (on the blocking pool, where
// the export runs); nothing to check while rule detection is off.
documents::masking_export::RuleScan rule_scan(std::shared_ptr<BlockingLock<regex::RegexEngine>> engine) {
  using documents::masking_export::RuleFinding;
  if (!engine) return {};
  return [engine = std::move(engine)](
             const std::vector<std::string>& texts) -> std::expected<std::vector<RuleFinding>, std::string> {
    std::vector<regex::ChunkInput> chunks;
    chunks.reserve(texts.size());
    for (const std::string& t : texts) chunks.push_back({std::to_string(chunks.size()), t, {}, {}});
    auto found = engine->with([&](regex::RegexEngine& e) { return e.detect_chunks(chunks); });
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      if (found->error().kind() == regex::RegexError::Kind::Disabled) return std::vector<RuleFinding>{};
      return std::unexpected(found->error().text());
    }
    std::vector<RuleFinding> findings;
    for (const regex::RegexEntity& e : **found) {
      std::size_t text = 0;  // the chunk's id is its text's index
      std::from_chars(e.chunk.data(), e.chunk.data() + e.chunk.size(), text);
      findings.push_back({text, static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.end), e.label});
    }
    return findings;
  };
}

// The saved JSON export keeps no original: each entity only the keys below,
// each mapping entry without `original` and `spellings`, written again in the export's
// indented form. The reply's own `mapping` stays for demasking. Content
// that is not a JSON object is left as it is.
void drop_originals(protocol::IpcResponse& reply) {
  static constexpr std::string_view kEntityKeys[] = {"id",    "label",      "replacement", "start",   "end",    "page",
                                                     "chunk", "confidence", "source",      "sources", "status", "rule"};
  if (!reply.success || !reply.data || !reply.data->is_object()) return;
  auto content = reply.data->find("content");
  if (content == reply.data->end() || !content->is_string()) return;
  Json doc = Json::parse(content->get_ref<const std::string&>(), nullptr, false);
  if (!doc.is_object()) return;
  if (auto entities = doc.find("entities"); entities != doc.end() && entities->is_array()) {
    Json kept = Json::array();
    for (const Json& entity : *entities) {
      if (!entity.is_object()) continue;
      Json k = Json::object();
      for (std::string_view key : kEntityKeys) {
        if (auto v = entity.find(key); v != entity.end()) k[std::string(key)] = *v;
      }
      kept.push_back(std::move(k));
    }
    *entities = std::move(kept);
  }
  if (auto mapping = doc.find("mapping"); mapping != doc.end() && mapping->is_array()) {
    Json kept = Json::array();
    for (Json& entry : *mapping) {
      if (!entry.is_object()) continue;
      entry.erase("original");
      entry.erase("spellings");
      kept.push_back(std::move(entry));
    }
    *mapping = std::move(kept);
  }
  auto written = protocol::indented_json(doc);
  *content = written ? std::move(*written) : std::string("{}");
}

// The mapping of masking's answer only goes on to our answer (the file takes
// its pairs from it once): it is held as its text while the file is built,
// and the memory of its tree is handed back first. The tree was read on the
// worker client's thread; the build runs on another, whose allocations would
// not reuse those pages, so without both an export holds them to its end.
void hold_mapping_as_text(Json& data) {
  if (!data.is_object()) return;
  auto mapping = data.find("mapping");
  if (mapping == data.end() || !mapping->is_array()) return;
  std::string text;
  if (!protocol::append_json_value(text, *mapping)) return;
  *mapping = protocol::raw_json(std::vector<std::uint8_t>(text.begin(), text.end()));
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The masked PDF or DOCX from zorvin's "masking_apply", in our own envelope.
asio::awaitable<Answer> export_through_zorvin(Context& ctx, Json payload, const std::string& format,
                                              std::optional<fs::path> source, std::uint64_t timeout) {
  payload.erase("format");
  // The file is built from the pages and the mapping: the applied entities
  // (one record per place) are asked to stay out of the answer. A worker
  // that lists them anyway has them dropped below.
  payload["entities_applied"] = false;
  auto reply = co_await route_ipc(ctx.state, "masking_apply", std::move(payload), timeout);
  if (!reply) co_return Answer::error(reply.error());
  if (!reply->success) co_return Answer::envelope(*reply);
  if (!reply->data || reply->data->is_null()) co_return Answer::error("masking_apply returned empty data");
  std::string id = protocol::uuid_v4();
  Json skipped = reply->data->is_object() ? reply->data->value("entities_skipped", Json::array()) : Json::array();
  // What the file is not built from goes before it is built: the applied
  // entities (one record per finding) and the pages' text once more.
  if (reply->data->is_object()) {
    reply->data->erase("entities_applied");
    if (auto pages = reply->data->find("masked_pages");
        pages != reply->data->end() && pages->is_array() && !pages->empty())
      reply->data->erase("masked_text");
  }
  auto build = [format, data = std::move(*reply->data), source = std::move(source), id,
                rules = rule_scan(ctx.state.regex), skipped = std::move(skipped)]() mutable {
    hold_mapping_as_text(data);
    auto built = documents::masking_export::build_binary_export(format, std::move(data), source, rules);
    if (built && built->is_object()) (*built)["entities_skipped"] = std::move(skipped);
    return built ? documents::masking_export::success_response(id, std::move(*built))
                 : documents::masking_export::error_response(id, built.error());
  };
  auto envelope = co_await runtime::run_blocking(std::move(build));
  co_return Answer::envelope(envelope);
}

// The entries of a `mapping` argument: an array's elements, else none.
std::vector<Json> mapping_entries(const Args& args) {
  Json mapping = args.json("mapping").value_or(Json());
  if (!mapping.is_array()) return {};
  std::vector<Json> entries;
  entries.reserve(mapping.size());
  for (Json& e : mapping) entries.push_back(std::move(e));
  return entries;
}

enum class MapOp { Protect, Unprotect };

asio::awaitable<Answer> run_mapping_op(const Args& args, MapOp op) {
  auto job = [entries = mapping_entries(args), op]() -> std::expected<std::vector<Json>, crypto::DemaskMapCryptoError> {
    auto dir = crypto::default_key_directory();
    if (op == MapOp::Protect) {
      if (!dir) return std::unexpected(dir.error());
      return crypto::protect_mapping(entries, *dir, mapping_store());
    }
    // Without a key folder only a list holding sealed entries fails: the
    // folder-less form looks for the key only when it needs one.
    if (!dir) return crypto::unprotect_mapping(entries);
    return crypto::unprotect_mapping(entries, *dir, mapping_store());
  };
  auto done = co_await runtime::run_blocking(std::move(job));
  if (!done) co_return Answer::error("crypto: " + done.error().message);
  co_return Answer::value(Json(std::move(*done)));
}

}  // namespace

asio::awaitable<Answer> masking_export(Context& ctx, const Args& args) {
  if (!engines_available(ctx)) co_return Answer::error(kNoEngines);
  const MaskingSettings settings = co_await masking_settings(ctx);
  auto source = co_await check_source_path(args.text("sourcePath"), settings);
  if (!source) co_return Answer::error(source.error());

  // nlohmann::json keeps its keys in byte order.
  const std::string format = args.text("format").value_or("");
  // Entities (null included), pages, format and the given options, moved:
  // a document's findings are not held twice while it is masked.
  Json payload = args.take_payload();
  // Each of strategy, placeholder and preserve_length that the request leaves
  // out comes from the configured [masking] section, so the saved settings act
  // whichever worker masks (the page sends none of them).
  config::fill_masking_request(payload, settings.request_defaults);
  if (*source) payload["source_path"] = path_text(**source);

  const std::string lower = text::to_lower(format);
  const bool document = lower == "pdf" || lower == "docx";
  if (document && settings.zorvin_masks) {
    auto built = co_await export_through_zorvin(ctx, std::move(payload), lower, std::move(*source), settings.timeout);
    co_return built;
  }
  if (document) {
    auto reply = co_await ipc_call_timeout(ctx.state, "masking_export", std::move(payload), settings.timeout);
    co_return reply_answer(reply);
  }
  auto reply = co_await route_ipc(ctx.state, "masking_export", std::move(payload), settings.timeout);
  if (reply && lower != "txt") drop_originals(*reply);
  co_return reply_answer(reply);
}

asio::awaitable<Answer> masking_demask(Context& ctx, const Args& args) {
  if (!engines_available(ctx)) co_return Answer::error(kNoEngines);
  const MaskingSettings settings = co_await masking_settings(ctx);
  const std::string format = text::to_lower(args.text("format").value_or("text"));

  Json payload = args.payload();  // mapping, text
  payload["format"] = format;

  if (format == "document" || format == "docx") {
    auto source = co_await check_source_path(args.text("sourcePath"), settings);
    if (!source) co_return Answer::error(source.error());
    if (!*source) co_return Answer::error("masked DOCX path required for document demask");
    if (security::path_extension_lower(**source) != "docx")
      co_return Answer::error("document demask requires a .docx path");
    payload["source_path"] = path_text(**source);
  }
  auto reply = co_await route_ipc(ctx.state, "masking_demask", std::move(payload), settings.timeout);
  co_return reply_answer(reply);
}

asio::awaitable<Answer> protect_demask_mapping(Context&, const Args& args) {
  auto answer = co_await run_mapping_op(args, MapOp::Protect);
  co_return answer;
}

asio::awaitable<Answer> unprotect_demask_mapping(Context&, const Args& args) {
  auto answer = co_await run_mapping_op(args, MapOp::Unprotect);
  co_return answer;
}

namespace testing {
void set_mapping_credential_store(crypto::CredentialStore* store) { g_mapping_store.store(store); }
}  // namespace testing

// The entries of this group, in the handler's order.
namespace {

using T = ArgType;
constexpr bool opt = true;
constexpr bool req = false;
constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

constexpr ArgSpec kMapping[] = {{"mapping", T::Json}};
constexpr ArgSpec kMaskingDemask[] = {{"text", T::Text, opt, "text"},
                                      {"mapping", T::Json, req, "mapping"},
                                      {"format", T::Text, opt},
                                      {"sourcePath", T::Text, opt}};
constexpr ArgSpec kMaskingExport[] = {{"format", T::Text, req, "format"},
                                      {"documentId", T::Text, opt, "document_id"},
                                      {"filename", T::Text, opt, "filename"},
                                      {"pages", T::Json, opt, "pages"},
                                      {"text", T::Text, opt, "text"},
                                      {"entities", T::PassedOn, req, "entities"},
                                      {"strategy", T::Text, opt, "strategy"},
                                      {"placeholder", T::Text, opt, "placeholder"},
                                      {"preserveLength", T::Bool, opt, "preserve_length"},
                                      {"sourcePath", T::Text, opt}};

const CommandEntry kExportCommands[] = {
    {1, "unprotect_demask_mapping", kNone, kMapping, unprotect_demask_mapping, "Record<string, unknown>[]"},
    {2, "protect_demask_mapping", kNone, kMapping, protect_demask_mapping, "Record<string, unknown>[]"},
    {3, "masking_demask", PNC, kMaskingDemask, masking_demask, "ReplyEnvelope<MaskingDemaskResult>"},
    {4, "masking_export", PNC, kMaskingExport, masking_export, "ReplyEnvelope<MaskingExportResult>"},
};
static_assert(std::size(kExportCommands) == kExportCommandCount);

}  // namespace

std::span<const CommandEntry> export_commands() { return kExportCommands; }

}  // namespace orvek::commands
