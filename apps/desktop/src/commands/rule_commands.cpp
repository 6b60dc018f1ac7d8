// The rule commands: detection over chunks, the secrets and residual scans,
// the rule list and its switches, reload, custom-rule import and export. Each
// runs its whole engine operation under the engine's blocking lock on the
// blocking pool, so rule commands run one at a time and never hold a runtime
// thread; a holder that failed inside leaves every later call refused with
// "poisoned lock: another task failed inside".
//
//   {"documentId": "d1", "chunks": [{"id": "c1", "text": "..."}]} -> detect_regex
//     -> {"entities": [...], "stats": {...}, "document_id": "d1"}
//
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/rule_commands_test.cpp.
#include "groups.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "regex/config_bridge.h"
#include "regex/loader.h"
#include "regex/secrets.h"
#include "runtime/runtime.h"

namespace orvek::commands {
namespace {

using Json = nlohmann::ordered_json;

// Runs f(engine) -> std::expected<Json, regex::RegexError> under the engine
// lock on the blocking pool; the answer is the value or the error's text.
template <class F>
asio::awaitable<Answer> under_engine(Context& ctx, F f) {
  auto lock = ctx.state.regex;
  if (!lock) co_return Answer::error("rule engine is not available");
  // Named before the co_await: g++ 12 destroys a lambda temporary inside a
  // co_await expression twice.
  auto job = [lock, f = std::move(f)]() mutable {
    return lock->with([&](regex::RegexEngine& engine) -> std::expected<Json, std::string> {
      auto r = f(engine);
      if (!r) return std::unexpected(r.error().text());
      return std::move(*r);
    });
  };
  auto done = co_await runtime::run_blocking(std::move(job));
  if (!done) co_return Answer::error(done.error());  // poisoned
  if (!*done) co_return Answer::error(done->error());
  co_return Answer::value(**done);
}

Json list_json(const auto& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(regex::to_json(item));
  return out;
}

Json rule_list(const regex::RegexEngine& engine) { return list_json(engine.registry().summaries(false)); }

Json scan_result(const std::vector<regex::ResidualHit>& hits) {
  Json out = Json::object();
  out["hits"] = list_json(hits);
  out["categories"] = regex::residual_categories(hits);
  return out;
}

}  // namespace

asio::awaitable<Answer> detect_regex(Context& ctx, const Args& args) {
  auto document_id = args.text("documentId").value_or("");
  auto chunks = args.chunks("chunks").value_or(std::vector<regex::ChunkInput>{});
  auto op = [document_id = std::move(document_id),
             chunks = std::move(chunks)](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    auto found = engine.detect_with_stats(chunks);
    if (!found) return std::unexpected(found.error());
    Json out = Json::object();
    out["entities"] = list_json(found->first);
    out["stats"] = regex::to_json(found->second);
    out["document_id"] = document_id;
    return out;
  };
  co_return co_await under_engine(ctx, std::move(op));
}

asio::awaitable<Answer> scan_secrets(Context& ctx, const Args& args) {
  auto text = args.text("text").value_or("");
  auto op = [text = std::move(text)](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    return scan_result(engine.scan_secrets(text));
  };
  co_return co_await under_engine(ctx, std::move(op));
}

asio::awaitable<Answer> scan_residuals(Context& ctx, const Args& args) {
  auto text = args.text("text").value_or("");
  auto ignore = args.texts("ignoreReplacements").value_or(std::vector<std::string>{});
  auto op = [text = std::move(text),
             ignore = std::move(ignore)](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    return scan_result(engine.scan_residuals(text, ignore));
  };
  co_return co_await under_engine(ctx, std::move(op));
}

asio::awaitable<Answer> set_regex_rule_enabled(Context& ctx, const Args& args) {
  auto id = args.text("ruleId").value_or("");
  bool enabled = args.boolean("enabled").value_or(false);
  auto op = [id = std::move(id), enabled](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    if (auto r = engine.registry().set_rule_enabled(id, enabled); !r) return std::unexpected(r.error());
    return rule_list(engine);
  };
  co_return co_await under_engine(ctx, std::move(op));
}

asio::awaitable<Answer> import_regex_custom_rules(Context& ctx, const Args& args) {
  auto yaml = args.text("yaml").value_or("");
  bool replace = args.boolean("replace").value_or(false);
  // The size test and the reading come first: a bad text never waits for,
  // or meets, the engine lock.
  auto read = [yaml = std::move(yaml)]() -> std::expected<std::vector<regex::RegexRule>, std::string> {
    if (auto size = regex::loader::reject_oversized_yaml(yaml); !size) return std::unexpected(size.error().text());
    auto parsed = regex::loader::parse_rules_text(yaml);
    if (!parsed) return std::unexpected(fmt::format("invalid custom rules YAML: {}", parsed.error()));
    return parsed;
  };
  auto rules = co_await runtime::run_blocking(std::move(read));
  if (!rules) co_return Answer::error(rules.error());
  auto op = [rules = std::move(*rules), replace](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    auto count = engine.import_custom_rules(rules, replace);
    if (!count) return std::unexpected(count.error());
    return Json(static_cast<std::uint64_t>(*count));
  };
  co_return co_await under_engine(ctx, std::move(op));
}

asio::awaitable<Answer> export_regex_rules(Context& ctx, const Args& args) {
  std::string format = args.text("format").value_or("yaml");
  for (char& c : format)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool json = format == "json";
  auto op = [json](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    auto text = json ? engine.registry().export_merged_json() : engine.registry().export_merged_yaml();
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  };
  co_return co_await under_engine(ctx, std::move(op));
}

// The [regex] section as configured now, copied with the configuration lock
// released before the engine lock is taken.
asio::awaitable<std::optional<config::RegexDetectionConfig>> regex_section(Context& ctx) {
  if (!ctx.state.config) co_return std::nullopt;
  auto c = co_await ctx.state.config->lock();
  co_return c->regex;
}

asio::awaitable<Answer> get_regex_config(Context& ctx, const Args&) {
  auto section = co_await regex_section(ctx);
  if (!section) co_return Answer::error("configuration is not available");
  Json shown = Json::parse(section->body(), nullptr, false);
  if (shown.is_discarded()) co_return Answer::error("configuration is not available");
  auto op = [shown = std::move(shown)](regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    Json out = Json::object();
    out["config"] = shown;
    out["rules"] = rule_list(engine);
    return out;
  };
  co_return co_await under_engine(ctx, std::move(op));
}

asio::awaitable<Answer> reload_regex_rules(Context& ctx, const Args&) {
  auto section = co_await regex_section(ctx);
  if (!section) co_return Answer::error("configuration is not available");
  // The rules directory stays as resolved at start-up; the four switches are
  // kept even when the reload then fails.
  auto op = [settings = regex::settings_from_config(*section)](
                regex::RegexEngine& engine) -> std::expected<Json, regex::RegexError> {
    engine.apply_flags(settings);
    if (auto r = engine.registry().reload(); !r) return std::unexpected(r.error());
    return rule_list(engine);
  };
  co_return co_await under_engine(ctx, std::move(op));
}

// The entries of this group, in the handler's order.
namespace {

using T = ArgType;
constexpr bool opt = true;

constexpr ArgSpec kExportRules[] = {{"format", T::Text, opt}};
constexpr ArgSpec kImportRules[] = {{"yaml", T::Text}, {"replace", T::Bool, opt}};
constexpr ArgSpec kSetRuleEnabled[] = {{"ruleId", T::Text}, {"enabled", T::Bool}};
constexpr ArgSpec kScanResiduals[] = {{"text", T::Text}, {"ignoreReplacements", T::TextList, opt}};
constexpr ArgSpec kScanSecrets[] = {{"text", T::Text}};
constexpr ArgSpec kDetectRegex[] = {{"documentId", T::Text}, {"chunks", T::Chunks}};

const CommandEntry kRuleCommands[] = {
    {32, "export_regex_rules", kRegex, kExportRules, export_regex_rules, "string"},
    {33, "import_regex_custom_rules", kRegex, kImportRules, import_regex_custom_rules, "number"},
    {34, "reload_regex_rules", kConfig | kRegex, {}, reload_regex_rules, "RuleSummary[]"},
    {35, "set_regex_rule_enabled", kRegex, kSetRuleEnabled, set_regex_rule_enabled, "RuleSummary[]"},
    {36, "get_regex_config", kConfig | kRegex, {}, get_regex_config, "RegexConfigResponse"},
    {37, "scan_residuals", kRegex, kScanResiduals, scan_residuals, "ScanSecretsResult"},
    {38, "scan_secrets", kRegex, kScanSecrets, scan_secrets, "ScanSecretsResult"},
    {39, "detect_regex", kRegex, kDetectRegex, detect_regex, "DetectRegexResult"},
};
static_assert(std::size(kRuleCommands) == kRuleCommandCount);

}  // namespace

std::span<const CommandEntry> rule_commands() { return kRuleCommands; }

}  // namespace orvek::commands
