// The settings commands: a getter and a setter for each of the privacy,
// recognition, appearance, masking, fusion, language-model and span-model
// sections, and the push of a new configuration to the workers.
//
// A getter answers with its section of the shared AppConfig as last loaded
// (compact JSON, snake_case keys in the section's fixed order); it never
// reads a file. A setter hands its optional arguments to the section's
// user.toml writer, loads the whole configuration again, swaps it in as the
// shared AppConfig and answers with the reloaded section:
//
//   {"theme": "dark"} -> set_appearance_config -> {"theme":"dark"}
//   {"theme": "blue"} -> rejected "theme must be system, light, or dark"
//
// The write, the reload and the swap of every setter run under one lock, so
// setters never lose each other's change; the file work runs on the
// blocking pool. When the reload fails, user.toml is put back as it was.
// set_ocr_config also hands the reloaded documents and recognition sections
// to the DocumentManager (after a running extraction). The masking, fusion,
// span-model and recognition setters then push with a "reload_config", the
// language-model setter with a restart of zorvin; the push never changes
// the answer.
//
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/settings_commands_test.cpp.
#include "groups.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "config/loader.h"
#include "config/user_prefs.h"
#include "documents/manager.h"
#include "gateway.h"
#include "python/manager.h"
#include "sidecar/manager.h"

namespace orvek::commands {

// Tells the workers that `config` (a setter's own reloaded copy) is current.
// Outside Profile B the Python engine is started when needed and sent
// "reload_config"; then, while zorvin is enabled, the zorvin manager's copy
// is replaced and zorvin is sent "reload_config" (started first when it
// does not run) or, with `restart_zorvin`, shut down, killed and started
// again. Holds the PythonManager lock only for the engine's start and the
// zorvin manager's lock for the whole zorvin step. Every failure is
// ignored; a null manager is skipped.
runtime::Task<void> push_worker_config(Shared<python::PythonManager> python,
                                       Shared<sidecar::NativeSidecarManager> sidecar, config::AppConfig config,
                                       bool restart_zorvin);

namespace {

namespace prefs = config::user_prefs;

constexpr const char* kNoConfig = "configuration is not available";

// The sections these commands show, each as its compact JSON body.
enum class Section { Privacy, Ocr, Appearance, Masking, Fusion, Slm, Gliner };

std::string body_of(const config::AppConfig& c, Section section) {
  switch (section) {
    case Section::Privacy:
      return c.privacy.body();
    case Section::Ocr:
      return c.ocr.body();
    case Section::Appearance:
      return c.appearance.body();
    case Section::Masking:
      return c.masking.body();
    case Section::Fusion:
      return c.fusion.body();
    case Section::Slm:
      return c.slm.body();
    case Section::Gliner:
      return c.gliner.body();
  }
  return "{}";
}

// What a setter asks of the workers after the swap.
enum class Push { None, Reload, RestartZorvin };

// One writer per preference record.
prefs::WriteResult write(const prefs::PrivacyPrefs& p) { return prefs::set_privacy_config(p); }
prefs::WriteResult write(const prefs::OcrPrefs& p) { return prefs::set_ocr_config(p); }
prefs::WriteResult write(const prefs::AppearancePrefs& p) { return prefs::set_appearance_config(p); }
prefs::WriteResult write(const prefs::MaskingPrefs& p) { return prefs::set_masking_config(p); }
prefs::WriteResult write(const prefs::FusionPrefs& p) { return prefs::set_fusion_config(p); }
prefs::WriteResult write(const prefs::SlmPrefs& p) { return prefs::set_slm_config(p); }
prefs::WriteResult write(const prefs::GlinerPrefs& p) { return prefs::set_gliner_config(p); }

// Setters of this process, one at a time from the write of user.toml to the
// swap of the shared configuration; and which swap last reached the
// DocumentManager, so that a recognition setter that waited behind an
// extraction never puts back settings older than those already there.
struct Serial {
  runtime::AsyncMutex write;
  std::mutex counters;
  std::uint64_t swaps = 0;
  std::uint64_t documents_swap = 0;
};

Serial& serial() {
  static Serial s;
  return s;
}

// Replaces the DocumentManager's documents and recognition settings with
// those of swap number `swap`, unless a later swap got there first.
asio::awaitable<void> update_documents(Context& ctx, const config::AppConfig& reloaded, std::uint64_t swap) {
  if (!ctx.state.documents) co_return;
  auto d = co_await ctx.state.documents->lock();
  {
    std::lock_guard g(serial().counters);
    if (swap <= serial().documents_swap) co_return;
    serial().documents_swap = swap;
  }
  d->set_documents_settings(reloaded.documents);
  d->set_ocr_settings(reloaded.ocr);
}

// The steps every setter runs: write, reload, swap (serialised), the
// DocumentManager for the recognition section, the push, the answer.
template <class Prefs>
asio::awaitable<Answer> run_setter(Context& ctx, Prefs given, Section section, Push push) {
  if (!ctx.state.config) co_return Answer::error(kNoConfig);
  auto held = co_await serial().write.lock();
  auto job = [given = std::move(given)]() -> std::expected<config::AppConfig, std::string> {
    auto before = prefs::read_user_toml();  // when unreadable, the writer says why
    if (auto written = write(given); !written) return std::unexpected(written.error().message());
    auto after = prefs::read_user_toml();
    auto loaded = config::loader::load();
    if (!loaded) {
      // A value the writer passes but the whole configuration refuses would
      // otherwise stay in user.toml and fail every later load, the next
      // start's included.
      if (before && after && *after) (void)prefs::restore_user_toml(**after, *before);
      return std::unexpected(loaded.error().message());
    }
    return std::move(*loaded);
  };
  auto reloaded = co_await runtime::run_blocking(std::move(job));
  if (!reloaded) co_return Answer::error(reloaded.error());
  std::uint64_t swap = 0;
  {
    auto shared = co_await ctx.state.config->lock();
    *shared = *reloaded;
    std::lock_guard g(serial().counters);
    swap = ++serial().swaps;
  }
  held.release();

  if (section == Section::Ocr) co_await update_documents(ctx, *reloaded, swap);
  if (push != Push::None)
    co_await push_worker_config(ctx.state.python, ctx.state.sidecar, *reloaded, push == Push::RestartZorvin);
  co_return Answer::raw_value(body_of(*reloaded, section));
}

asio::awaitable<Answer> run_getter(Context& ctx, Section section) {
  if (!ctx.state.config) co_return Answer::error(kNoConfig);
  std::string body;
  {
    auto shared = co_await ctx.state.config->lock();
    body = body_of(*shared, section);
  }
  co_return Answer::raw_value(std::move(body));
}

}  // namespace

runtime::Task<void> push_worker_config(Shared<python::PythonManager> python,
                                       Shared<sidecar::NativeSidecarManager> sidecar, config::AppConfig config,
                                       bool restart_zorvin) {
  if (python && !config.zorvin.profile_b()) {
    auto reply = co_await ipc_call<python::PythonManager>(python, "reload_config", python::Json::object());
    (void)reply;
  }
  if (!config.zorvin.enabled || !sidecar) co_return;

  auto m = co_await sidecar->lock();
  m->config = config;
  if (restart_zorvin) {
    auto restarted = co_await m->restart();
    (void)restarted;
    co_return;
  }
  auto client = co_await m->ensure_started();
  if (!client) co_return;
  auto worker = std::move(*client);
  auto reply =
      co_await worker->request_with_timeout("reload_config", python::Json::object(), worker->default_timeout());
  (void)reply;
}

asio::awaitable<Answer> get_privacy_config(Context& ctx, const Args&) {
  co_return co_await run_getter(ctx, Section::Privacy);
}
asio::awaitable<Answer> get_ocr_config(Context& ctx, const Args&) { co_return co_await run_getter(ctx, Section::Ocr); }
asio::awaitable<Answer> get_appearance_config(Context& ctx, const Args&) {
  co_return co_await run_getter(ctx, Section::Appearance);
}
asio::awaitable<Answer> get_masking_config(Context& ctx, const Args&) {
  co_return co_await run_getter(ctx, Section::Masking);
}
asio::awaitable<Answer> get_fusion_config(Context& ctx, const Args&) {
  co_return co_await run_getter(ctx, Section::Fusion);
}
asio::awaitable<Answer> get_slm_config(Context& ctx, const Args&) { co_return co_await run_getter(ctx, Section::Slm); }
asio::awaitable<Answer> get_gliner_config(Context& ctx, const Args&) {
  co_return co_await run_getter(ctx, Section::Gliner);
}

asio::awaitable<Answer> set_privacy_config(Context& ctx, const Args& args) {
  prefs::PrivacyPrefs p;
  p.telemetry_consent = args.text("telemetryConsent");
  co_return co_await run_setter(ctx, std::move(p), Section::Privacy, Push::None);
}

asio::awaitable<Answer> set_ocr_config(Context& ctx, const Args& args) {
  prefs::OcrPrefs p;
  p.enabled = args.boolean("enabled");
  p.languages = args.texts("languages");
  p.timeout_seconds = args.u64("timeoutSeconds");
  p.workers = args.u32("workers");
  p.use_gpu = args.boolean("useGpu");
  p.include_confidence = args.boolean("includeConfidence");
  p.include_blocks = args.boolean("includeBlocks");
  p.low_confidence_threshold = args.f32("lowConfidenceThreshold");
  co_return co_await run_setter(ctx, std::move(p), Section::Ocr, Push::Reload);
}

asio::awaitable<Answer> set_appearance_config(Context& ctx, const Args& args) {
  prefs::AppearancePrefs p;
  p.theme = args.text("theme");
  co_return co_await run_setter(ctx, std::move(p), Section::Appearance, Push::None);
}

asio::awaitable<Answer> set_masking_config(Context& ctx, const Args& args) {
  prefs::MaskingPrefs p;
  p.enabled = args.boolean("enabled");
  p.default_strategy = args.text("defaultStrategy");
  p.placeholder = args.text("placeholder");
  p.preserve_length = args.boolean("preserveLength");
  co_return co_await run_setter(ctx, std::move(p), Section::Masking, Push::Reload);
}

asio::awaitable<Answer> set_fusion_config(Context& ctx, const Args& args) {
  prefs::FusionPrefs p;
  p.enabled = args.boolean("enabled");
  p.regex_weight = args.f32("regexWeight");
  p.gliner_weight = args.f32("glinerWeight");
  p.slm_weight = args.f32("slmWeight");
  p.overlap_iou_threshold = args.f32("overlapIouThreshold");
  co_return co_await run_setter(ctx, std::move(p), Section::Fusion, Push::Reload);
}

asio::awaitable<Answer> set_slm_config(Context& ctx, const Args& args) {
  prefs::SlmPrefs p;
  p.enabled = args.boolean("enabled");
  p.mode = args.text("mode");
  p.model = args.text("model");
  p.temperature = args.f32("temperature");
  p.max_tokens = args.u32("maxTokens");
  p.batch_size = args.u32("batchSize");
  p.device = args.text("device");
  p.skip_dense_chunks = args.boolean("skipDenseChunks");
  p.target_entities = args.texts("targetEntities");
  co_return co_await run_setter(ctx, std::move(p), Section::Slm, Push::RestartZorvin);
}

asio::awaitable<Answer> set_gliner_config(Context& ctx, const Args& args) {
  prefs::GlinerPrefs p;
  p.enabled = args.boolean("enabled");
  p.model = args.text("model");
  p.batch_size = args.u32("batchSize");
  p.confidence_threshold = args.f32("confidenceThreshold");
  p.device = args.text("device");
  p.labels = args.texts("labels");
  co_return co_await run_setter(ctx, std::move(p), Section::Gliner, Push::Reload);
}

// The entries of this group, in the handler's order.
namespace {

using T = ArgType;
constexpr bool opt = true;
constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

constexpr ArgSpec kSetPrivacy[] = {{"telemetryConsent", T::Text, opt}};
constexpr ArgSpec kSetOcr[] = {{"enabled", T::Bool, opt},       {"languages", T::TextList, opt},
                               {"timeoutSeconds", T::U64, opt}, {"workers", T::U32, opt},
                               {"useGpu", T::Bool, opt},        {"includeConfidence", T::Bool, opt},
                               {"includeBlocks", T::Bool, opt}, {"lowConfidenceThreshold", T::F32, opt}};
constexpr ArgSpec kSetAppearance[] = {{"theme", T::Text, opt}};
constexpr ArgSpec kSetMasking[] = {{"enabled", T::Bool, opt},
                                   {"defaultStrategy", T::Text, opt},
                                   {"placeholder", T::Text, opt},
                                   {"preserveLength", T::Bool, opt}};
constexpr ArgSpec kSetFusion[] = {{"enabled", T::Bool, opt},
                                  {"regexWeight", T::F32, opt},
                                  {"glinerWeight", T::F32, opt},
                                  {"slmWeight", T::F32, opt},
                                  {"overlapIouThreshold", T::F32, opt}};
constexpr ArgSpec kSetSlm[] = {{"enabled", T::Bool, opt},
                               {"mode", T::Text, opt},
                               {"model", T::Text, opt},
                               {"temperature", T::F32, opt},
                               {"maxTokens", T::U32, opt},
                               {"batchSize", T::U32, opt},
                               {"device", T::Text, opt},
                               {"skipDenseChunks", T::Bool, opt},
                               {"targetEntities", T::TextList, opt}};
constexpr ArgSpec kSetGliner[] = {{"enabled", T::Bool, opt},  {"model", T::Text, opt},
                                  {"batchSize", T::U32, opt}, {"confidenceThreshold", T::F32, opt},
                                  {"device", T::Text, opt},   {"labels", T::TextList, opt}};

const CommandEntry kSettingsCommands[] = {
    {7, "set_privacy_config", kConfig, kSetPrivacy, set_privacy_config, "PrivacyConfig"},
    {8, "get_privacy_config", kConfig, {}, get_privacy_config, "PrivacyConfig"},
    {9, "set_ocr_config", kConfig | kDocuments | kPython | kSidecar, kSetOcr, set_ocr_config, "OcrConfig"},
    {10, "get_ocr_config", kConfig, {}, get_ocr_config, "OcrConfig"},
    {11, "set_appearance_config", kConfig, kSetAppearance, set_appearance_config, "AppearanceConfig"},
    {12, "get_appearance_config", kConfig, {}, get_appearance_config, "AppearanceConfig"},
    {13, "set_masking_config", PNC, kSetMasking, set_masking_config, "MaskingConfig"},
    {14, "get_masking_config", kConfig, {}, get_masking_config, "MaskingConfig"},
    {18, "set_fusion_config", PNC, kSetFusion, set_fusion_config, "FusionConfig"},
    {19, "get_fusion_config", kConfig, {}, get_fusion_config, "FusionConfig"},
    {24, "set_slm_config", PNC, kSetSlm, set_slm_config, "SlmConfig"},
    {25, "get_slm_config", kConfig, {}, get_slm_config, "SlmConfig"},
    {30, "set_gliner_config", PNC, kSetGliner, set_gliner_config, "GlinerConfig"},
    {31, "get_gliner_config", kConfig, {}, get_gliner_config, "GlinerConfig"},
};
static_assert(std::size(kSettingsCommands) == kSettingsCommandCount);

}  // namespace

std::span<const CommandEntry> settings_commands() { return kSettingsCommands; }

}  // namespace orvek::commands
