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
// language-model setter, and any of those when the reload moved a value of
// zorvin's start environment (the fusion weights and overlap threshold,
// config/zorvin_fields.h), with a restart of zorvin; the push never changes
// the answer.
//
// The entries at the end of this file join the command table (table.cpp).
// Tested by tests/commands/settings_commands_test.cpp.
#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/loader.h"
#include "config/user_prefs.h"
#include "config/zorvin_fields.h"
#include "documents/manager.h"
#include "gateway.h"
#include "groups.h"
#include "python/manager.h"
#include "runtime/runtime.h"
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

// What a setter asks of the workers after the swap. A Reload becomes a
// restart of zorvin when the reloaded configuration moved a value of its
// start environment (config::start_settings_differ): zorvin reads those at
// start only.
enum class Push { None, Reload, RestartZorvin };

// The value type of a preference row (PrefField<P, T> -> T).
template <class F>
struct FieldType;
template <class P, class T>
struct FieldType<prefs::PrefField<P, T>> {
  using type = T;
};
template <class F>
using field_type = typename FieldType<std::remove_cvref_t<F>>::type;

template <class T>
constexpr ArgType arg_type_of() {
  if constexpr (std::is_same_v<T, bool>) return ArgType::Bool;
  if constexpr (std::is_same_v<T, std::string>) return ArgType::Text;
  if constexpr (std::is_same_v<T, std::uint32_t>) return ArgType::U32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return ArgType::U64;
  if constexpr (std::is_same_v<T, float>) return ArgType::F32;
  if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgType::TextList;
}

// A setter's arguments: one optional argument per preference row.
template <class Prefs>
constexpr auto setter_args = std::apply(
    [](const auto&... f) {
      return std::array<ArgSpec, sizeof...(f)>{ArgSpec{f.arg, arg_type_of<field_type<decltype(f)>>(), true}...};
    },
    prefs::pref_fields(std::type_identity<Prefs>{}));

// Each shown section: its preferences record, writer, place in AppConfig and
// the push after the swap.
template <auto Write, auto Section, Push Kind>
struct ShownSection {
  static constexpr auto write = Write;
  static constexpr auto section = Section;
  static constexpr Push push = Kind;
};
template <class P>
struct Shown;
template <>
struct Shown<prefs::PrivacyPrefs> : ShownSection<&prefs::set_privacy_config, &config::AppConfig::privacy, Push::None> {
};
template <>
struct Shown<prefs::OcrPrefs> : ShownSection<&prefs::set_ocr_config, &config::AppConfig::ocr, Push::Reload> {};
template <>
struct Shown<prefs::AppearancePrefs>
    : ShownSection<&prefs::set_appearance_config, &config::AppConfig::appearance, Push::None> {};
template <>
struct Shown<prefs::MaskingPrefs>
    : ShownSection<&prefs::set_masking_config, &config::AppConfig::masking, Push::Reload> {};
template <>
struct Shown<prefs::FusionPrefs> : ShownSection<&prefs::set_fusion_config, &config::AppConfig::fusion, Push::Reload> {};
template <>
struct Shown<prefs::SlmPrefs> : ShownSection<&prefs::set_slm_config, &config::AppConfig::slm, Push::RestartZorvin> {};
template <>
struct Shown<prefs::GlinerPrefs> : ShownSection<&prefs::set_gliner_config, &config::AppConfig::gliner, Push::Reload> {};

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
asio::awaitable<Answer> run_setter(Context& ctx, Prefs given) {
  constexpr auto section = Shown<Prefs>::section;
  Push push = Shown<Prefs>::push;
  if (!ctx.state.config) co_return Answer::error(kNoConfig);
  auto held = co_await serial().write.lock();
  auto job = [given = std::move(given)]() -> std::expected<config::AppConfig, std::string> {
    auto before = prefs::read_user_toml();  // when unreadable, the writer says why
    if (auto written = Shown<Prefs>::write(given); !written) return std::unexpected(written.error().message());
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
    if (push == Push::Reload && config::start_settings_differ(*shared, *reloaded)) push = Push::RestartZorvin;
    *shared = *reloaded;
    std::lock_guard g(serial().counters);
    swap = ++serial().swaps;
  }
  held.release();

  if constexpr (std::is_same_v<Prefs, prefs::OcrPrefs>) co_await update_documents(ctx, *reloaded, swap);
  if (push != Push::None)
    co_await push_worker_config(ctx.state.python, ctx.state.sidecar, *reloaded, push == Push::RestartZorvin);
  co_return Answer::raw_value(((*reloaded).*section).body());
}

// The getter of a section: its view in the shared AppConfig.
template <class Prefs>
asio::awaitable<Answer> get_section(Context& ctx, const Args&) {
  constexpr auto section = Shown<Prefs>::section;
  if (!ctx.state.config) co_return Answer::error(kNoConfig);
  std::string body;
  {
    auto shared = co_await ctx.state.config->lock();
    body = ((*shared).*section).body();
  }
  co_return Answer::raw_value(std::move(body));
}

// The setter of a section: its arguments are the section's preference rows
// (user_prefs::pref_fields), each handed to the writer when given.
template <class Prefs>
asio::awaitable<Answer> set_section(Context& ctx, const Args& args) {
  Prefs given;
  std::apply([&](const auto&... f) { ((given.*(f.member) = args.value<field_type<decltype(f)>>(f.arg)), ...); },
             prefs::pref_fields(std::type_identity<Prefs>{}));
  co_return co_await run_setter(ctx, std::move(given));
}

}  // namespace

runtime::Task<void> push_worker_config(Shared<python::PythonManager> python,
                                       Shared<sidecar::NativeSidecarManager> sidecar, config::AppConfig config,
                                       bool restart_zorvin) {
  if (python && !config.zorvin.profile_b()) {
    auto reply = co_await ipc_call<python::PythonManager>(python, "reload_config", worker::Json::object());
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
      co_await worker->request_with_timeout("reload_config", worker::Json::object(), worker->default_timeout());
  (void)reply;
}

// The entries of this group, in the handler's order.
namespace {

constexpr std::uint8_t PNC = kPython | kSidecar | kConfig;

const CommandEntry kSettingsCommands[] = {
    {7, "set_privacy_config", kConfig, setter_args<prefs::PrivacyPrefs>, set_section<prefs::PrivacyPrefs>,
     "PrivacyConfig"},
    {8, "get_privacy_config", kConfig, {}, get_section<prefs::PrivacyPrefs>, "PrivacyConfig"},
    {9, "set_ocr_config", kConfig | kDocuments | kPython | kSidecar, setter_args<prefs::OcrPrefs>,
     set_section<prefs::OcrPrefs>, "OcrConfig"},
    {10, "get_ocr_config", kConfig, {}, get_section<prefs::OcrPrefs>, "OcrConfig"},
    {11, "set_appearance_config", kConfig, setter_args<prefs::AppearancePrefs>, set_section<prefs::AppearancePrefs>,
     "AppearanceConfig"},
    {12, "get_appearance_config", kConfig, {}, get_section<prefs::AppearancePrefs>, "AppearanceConfig"},
    {13, "set_masking_config", PNC, setter_args<prefs::MaskingPrefs>, set_section<prefs::MaskingPrefs>,
     "MaskingConfig"},
    {14, "get_masking_config", kConfig, {}, get_section<prefs::MaskingPrefs>, "MaskingConfig"},
    {18, "set_fusion_config", PNC, setter_args<prefs::FusionPrefs>, set_section<prefs::FusionPrefs>, "FusionConfig"},
    {19, "get_fusion_config", kConfig, {}, get_section<prefs::FusionPrefs>, "FusionConfig"},
    {24, "set_slm_config", PNC, setter_args<prefs::SlmPrefs>, set_section<prefs::SlmPrefs>, "SlmConfig"},
    {25, "get_slm_config", kConfig, {}, get_section<prefs::SlmPrefs>, "SlmConfig"},
    {30, "set_gliner_config", PNC, setter_args<prefs::GlinerPrefs>, set_section<prefs::GlinerPrefs>, "GlinerConfig"},
    {31, "get_gliner_config", kConfig, {}, get_section<prefs::GlinerPrefs>, "GlinerConfig"},
};
static_assert(std::size(kSettingsCommands) == kSettingsCommandCount);

}  // namespace

std::span<const CommandEntry> settings_commands() { return kSettingsCommands; }

}  // namespace orvek::commands
