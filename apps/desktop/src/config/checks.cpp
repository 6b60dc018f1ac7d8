// The rule table of the settings checks, and the two walks over it: the
// validator's (loaded sections, in table order) and the writers' (given
// values, in each writer's order). Tested by tests/config/checks_test.cpp.
#include "checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <orvek/text/text.h>

namespace orvek::config::detail {
namespace {

namespace prefs = user_prefs;

// What a check looks at: a flag, an unsigned number, a 32-bit float, a text
// or the length of a list.
struct Items {
  std::size_t count;
};
using Subject = std::variant<bool, std::uint64_t, float, std::string_view, Items>;

Subject subject(bool v) { return Subject(std::in_place_type<bool>, v); }
Subject subject(std::uint32_t v) { return Subject(std::in_place_type<std::uint64_t>, v); }
Subject subject(std::uint64_t v) { return Subject(std::in_place_type<std::uint64_t>, v); }
Subject subject(float v) { return Subject(std::in_place_type<float>, v); }
Subject subject(const std::string& v) { return Subject(std::in_place_type<std::string_view>, v); }
Subject subject(const std::vector<std::string>& v) { return Subject(std::in_place_type<Items>, Items{v.size()}); }

// What makes a value fail its check.
struct Test {
  enum class Kind : std::uint8_t {
    AtLeastOne,     // a number that is 0
    AtMost,         // a number above `most`, or a text longer than `most` bytes
    Within,         // a float below `lo`, above `hi` or not a number
    AboveZeroUpTo,  // a float that is 0 or less, above `hi` or not a number
    OneOf,          // a text that is none of `words` (whole text, case-sensitive)
    NotEmpty,       // an empty text or list
    NotBlank,       // a text that is empty once white space is trimmed from both ends
    IsTrue,         // a flag that is false
  };
  Kind kind;
  float lo = 0;
  float hi = 0;
  std::uint64_t most = 0;
  std::span<const std::string_view> words = {};
};

constexpr Test kAtLeastOne{Test::Kind::AtLeastOne};
constexpr Test kNotEmpty{Test::Kind::NotEmpty};
constexpr Test kNotBlank{Test::Kind::NotBlank};
constexpr Test kIsTrue{Test::Kind::IsTrue};
constexpr Test at_most(std::uint64_t most) { return {Test::Kind::AtMost, 0, 0, most}; }
constexpr Test within(float lo, float hi) { return {Test::Kind::Within, lo, hi}; }
constexpr Test above_zero_up_to(float hi) { return {Test::Kind::AboveZeroUpTo, 0, hi}; }
constexpr Test one_of(std::span<const std::string_view> words) { return {Test::Kind::OneOf, 0, 0, 0, words}; }

constexpr std::string_view kDevices[] = {"auto", "cpu", "cuda", "mps"};
constexpr std::string_view kSlmModes[] = {"completion", "review", "both"};
constexpr std::string_view kStrategies[] = {"hash", "blackbox", "synthetic", "placeholder"};
constexpr std::string_view kThemes[] = {"system", "light", "dark"};
constexpr std::string_view kConsents[] = {"unset", "declined", "accepted"};

// The largest number a TOML integer holds.
constexpr auto kMaxTomlInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The model text reaches zorvin through its environment at every start: a
// longer one could make every start fail.
constexpr std::uint64_t kMaxSlmModelBytes = 4096;

bool fails(const Test& t, const Subject& value) {
  using K = Test::Kind;
  if (const auto* flag = std::get_if<bool>(&value)) {
    if (t.kind == K::IsTrue) return !*flag;
  } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    if (t.kind == K::AtLeastOne) return *number == 0;
    if (t.kind == K::AtMost) return *number > t.most;
  } else if (const auto* real = std::get_if<float>(&value)) {
    if (t.kind == K::Within) return !(*real >= t.lo && *real <= t.hi);
    if (t.kind == K::AboveZeroUpTo) return !(*real > 0.0f && *real <= t.hi);
  } else if (const auto* text = std::get_if<std::string_view>(&value)) {
    if (t.kind == K::OneOf) return std::find(t.words.begin(), t.words.end(), *text) == t.words.end();
    if (t.kind == K::NotEmpty) return text->empty();
    if (t.kind == K::NotBlank) return orvek::text::trim(*text).empty();
    if (t.kind == K::AtMost) return text->size() > t.most;
  } else if (const auto* items = std::get_if<Items>(&value)) {
    if (t.kind == K::NotEmpty) return items->count == 0;
  }
  return true;  // a test that does not fit its value refuses every value
}

// When a place makes a rule's check.
enum class When : std::uint8_t {
  Never,        // not at this place
  Always,       // the validator: always; a writer: whenever the value is given
  Enabled,      // only while the section's `enabled` is true (a writer: given true in the same call)
  Placeholder,  // only while `default_strategy` is "placeholder" (a writer: given so in the same call)
};

// How one place makes a rule's check: when, and the text of its refusal. A
// writer checks its given values in an order of its own (`order`, counted
// from 1 within the section); the validator keeps the table's order.
struct Place {
  When when = When::Never;
  std::string_view text = {};
  int order = 0;
};

// The page type of a section no settings page writes.
struct NoPrefs {};

// One check of a key of section S, which the page record P may give: how
// the key is read from the loaded section and from the page's values (none:
// not given), the test, and what each place makes of it.
template <class S, class P>
struct Rule {
  Subject (*loaded)(const S& section);              // null: the validator does not look
  std::optional<Subject> (*given)(const P& prefs);  // null: the writer does not look
  Test test;
  Place validator;
  Place writer;
};

template <class M, class C>
C class_of(M C::*);

template <class T>
const T& member_at(const T& value) {
  return value;
}
template <class T, class M, class... Ms>
const auto& member_at(const T& value, M member, Ms... rest) {
  return member_at(value.*member, rest...);
}

// The loaded value at a member path, at<&OcrConfig::performance, &OcrPerformanceConfig::workers>.
template <auto First, auto... Rest>
Subject at(const decltype(class_of(First))& section) {
  return subject(member_at(section, First, Rest...));
}

// The page's value of a member, none when not given.
template <auto Member>
std::optional<Subject> given(const decltype(class_of(Member))& page) {
  const auto& value = page.*Member;
  if (!value) return std::nullopt;
  return subject(*value);
}

// The validator looks at the languages the recognition settings resolve to
// (the list, else `language` split at commas), not at the list as written.
Subject resolved_languages(const OcrConfig& ocr) { return subject(ocr.resolved_languages()); }

template <class S>
bool applies_to_loaded(When when, const S& section) {
  switch (when) {
    case When::Never:
      return false;
    case When::Always:
      return true;
    case When::Enabled:
      if constexpr (requires { section.enabled; }) return section.enabled;
      return true;
    case When::Placeholder:
      if constexpr (requires { section.default_strategy; }) return section.default_strategy == "placeholder";
      return true;
  }
  return true;
}

template <class P>
bool applies_to_given(When when, const P& page) {
  switch (when) {
    case When::Never:
      return false;
    case When::Always:
      return true;
    case When::Enabled:
      if constexpr (requires { page.enabled; }) return page.enabled == true;
      return true;
    case When::Placeholder:
      if constexpr (requires { page.default_strategy; }) return page.default_strategy == "placeholder";
      return true;
  }
  return true;
}

// A place that makes a check has a way to read the value and a text; the
// writer's orders are 1, 2, ... without gaps or repeats.
template <class S, class P, std::size_t N>
constexpr bool well_formed(const Rule<S, P> (&rules)[N]) {
  int writer_checks = 0;
  for (const auto& r : rules) {
    if ((r.loaded == nullptr) != (r.validator.when == When::Never) ||
        (r.validator.when != When::Never) == r.validator.text.empty())
      return false;
    if ((r.given == nullptr) != (r.writer.when == When::Never) ||
        (r.writer.when != When::Never) == r.writer.text.empty())
      return false;
    if (r.writer.when != When::Never) ++writer_checks;
  }
  for (int order = 1; order <= writer_checks; ++order) {
    int seen = 0;
    for (const auto& r : rules) seen += r.writer.when != When::Never && r.writer.order == order ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}

constexpr When Always = When::Always;
constexpr When Enabled = When::Enabled;
constexpr When Placeholder = When::Placeholder;
constexpr Place kNowhere{};

// The table, section by section in the validator's order. Each row: the
// loaded value, the page's value, the test, the validator's check (dotted
// key) and the writer's check (bare key, with its place in the writer's order).

constexpr Rule<IpcConfig, NoPrefs> kIpcRules[] = {
    {at<&IpcConfig::timeout_seconds>, nullptr, kAtLeastOne, {Always, "ipc.timeout_seconds must be >= 1"}, kNowhere},
};

constexpr Rule<PerformanceConfig, NoPrefs> kPerformanceRules[] = {
    {at<&PerformanceConfig::max_workers>,
     nullptr,
     kAtLeastOne,
     {Always, "performance.max_workers must be >= 1"},
     kNowhere},
    {at<&PerformanceConfig::batch_size>,
     nullptr,
     kAtLeastOne,
     {Always, "performance.batch_size must be >= 1"},
     kNowhere},
};

constexpr Rule<LoggingConfig, NoPrefs> kLoggingRules[] = {
    {at<&LoggingConfig::max_size_mb>, nullptr, kAtLeastOne, {Always, "logging.max_size_mb must be >= 1"}, kNowhere},
};

constexpr Rule<DocumentsConfig, NoPrefs> kDocumentsRules[] = {
    {at<&DocumentsConfig::max_size_mb>, nullptr, kAtLeastOne, {Always, "documents.max_size_mb must be >= 1"}, kNowhere},
    {at<&DocumentsConfig::max_pages>, nullptr, kAtLeastOne, {Always, "documents.max_pages must be >= 1"}, kNowhere},
    {at<&DocumentsConfig::allowed_extensions>,
     nullptr,
     kNotEmpty,
     {Always, "documents.allowed_extensions must not be empty"},
     kNowhere},
};

constexpr Rule<OcrConfig, prefs::OcrPrefs> kOcrRules[] = {
    {at<&OcrConfig::timeout_seconds>,
     given<&prefs::OcrPrefs::timeout_seconds>,
     kAtLeastOne,
     {Always, "ocr.timeout_seconds must be >= 1"},
     {Always, "timeout_seconds must be >= 1", 2}},
    {at<&OcrConfig::performance, &OcrPerformanceConfig::workers>,
     given<&prefs::OcrPrefs::workers>,
     kAtLeastOne,
     {Always, "ocr.performance.workers must be >= 1"},
     {Always, "workers must be >= 1", 4}},
    {resolved_languages,
     given<&prefs::OcrPrefs::languages>,
     kNotEmpty,
     {Always, "ocr.languages must not be empty"},
     {Always, "languages must not be empty", 1}},
    {nullptr,
     given<&prefs::OcrPrefs::timeout_seconds>,
     at_most(kMaxTomlInteger),
     kNowhere,
     {Always, "timeout_seconds must be <= 9223372036854775807", 3}},
    {nullptr,
     given<&prefs::OcrPrefs::low_confidence_threshold>,
     within(0, 1),
     kNowhere,
     {Always, "low_confidence_threshold must be between 0 and 1", 5}},
};

constexpr Rule<ChunkingConfig, NoPrefs> kChunkingRules[] = {
    {at<&ChunkingConfig::timeout_seconds>,
     nullptr,
     kAtLeastOne,
     {Always, "chunking.timeout_seconds must be >= 1"},
     kNowhere},
    {at<&ChunkingConfig::legacy, &ChunkingLegacyConfig::enabled>,
     nullptr,
     kIsTrue,
     {Always, "chunking.legacy.enabled must be true"},
     kNowhere},
    {at<&ChunkingConfig::legacy, &ChunkingLegacyConfig::max_sentences>,
     nullptr,
     kAtLeastOne,
     {Always, "chunking.legacy.max_sentences must be >= 1"},
     kNowhere},
    {at<&ChunkingConfig::legacy, &ChunkingLegacyConfig::max_tokens>,
     nullptr,
     kAtLeastOne,
     {Always, "chunking.legacy.max_tokens must be >= 1"},
     kNowhere},
};

constexpr Rule<RegexDetectionConfig, NoPrefs> kRegexRules[] = {
    {at<&RegexDetectionConfig::rules_dir>, nullptr, kNotEmpty, {Always, "regex.rules_dir must not be empty"}, kNowhere},
};

constexpr Rule<GlinerConfig, prefs::GlinerPrefs> kGlinerRules[] = {
    {at<&GlinerConfig::batch_size>,
     given<&prefs::GlinerPrefs::batch_size>,
     kAtLeastOne,
     {Always, "gliner.batch_size must be >= 1"},
     {Always, "batch_size must be >= 1", 3}},
    {at<&GlinerConfig::timeout_seconds>,
     nullptr,
     kAtLeastOne,
     {Always, "gliner.timeout_seconds must be >= 1"},
     kNowhere},
    {at<&GlinerConfig::confidence_threshold>,
     given<&prefs::GlinerPrefs::confidence_threshold>,
     within(0, 1),
     {Always, "gliner.confidence_threshold must be between 0 and 1"},
     {Always, "confidence_threshold must be between 0 and 1", 2}},
    {at<&GlinerConfig::device>,
     given<&prefs::GlinerPrefs::device>,
     one_of(kDevices),
     {Always, "gliner.device must be auto, cpu, cuda, or mps"},
     {Always, "device must be auto, cpu, cuda, or mps", 1}},
    {at<&GlinerConfig::labels>,
     given<&prefs::GlinerPrefs::labels>,
     kNotEmpty,
     {Enabled, "gliner.labels must not be empty when enabled"},
     {Always, "labels must not be empty", 4}},
};

constexpr Rule<SlmConfig, prefs::SlmPrefs> kSlmRules[] = {
    {at<&SlmConfig::batch_size>,
     given<&prefs::SlmPrefs::batch_size>,
     kAtLeastOne,
     {Always, "slm.batch_size must be >= 1"},
     {Always, "batch_size must be >= 1", 6}},
    {at<&SlmConfig::max_tokens>,
     given<&prefs::SlmPrefs::max_tokens>,
     kAtLeastOne,
     {Always, "slm.max_tokens must be >= 1"},
     {Always, "max_tokens must be >= 1", 5}},
    {at<&SlmConfig::timeout_seconds>, nullptr, kAtLeastOne, {Always, "slm.timeout_seconds must be >= 1"}, kNowhere},
    {at<&SlmConfig::temperature>,
     given<&prefs::SlmPrefs::temperature>,
     within(0, 2),
     {Always, "slm.temperature must be between 0 and 2"},
     {Always, "temperature must be between 0 and 2", 4}},
    {at<&SlmConfig::device>,
     given<&prefs::SlmPrefs::device>,
     one_of(kDevices),
     {Always, "slm.device must be auto, cpu, cuda, or mps"},
     {Always, "device must be auto, cpu, cuda, or mps", 3}},
    {at<&SlmConfig::target_entities>,
     given<&prefs::SlmPrefs::target_entities>,
     kNotEmpty,
     {Enabled, "slm.target_entities must not be empty when enabled"},
     {Always, "target_entities must not be empty", 7}},
    {nullptr,
     given<&prefs::SlmPrefs::mode>,
     one_of(kSlmModes),
     kNowhere,
     {Always, "mode must be completion, review, or both", 1}},
    {nullptr,
     given<&prefs::SlmPrefs::model>,
     at_most(kMaxSlmModelBytes),
     kNowhere,
     {Always, "model must be at most 4096 bytes", 2}},
};

constexpr Rule<FusionConfig, prefs::FusionPrefs> kFusionRules[] = {
    {at<&FusionConfig::regex_weight>,
     given<&prefs::FusionPrefs::regex_weight>,
     within(0, 1),
     {Always, "fusion.regex_weight must be between 0 and 1"},
     {Always, "regex_weight must be between 0 and 1", 1}},
    {at<&FusionConfig::gliner_weight>,
     given<&prefs::FusionPrefs::gliner_weight>,
     within(0, 1),
     {Always, "fusion.gliner_weight must be between 0 and 1"},
     {Always, "gliner_weight must be between 0 and 1", 2}},
    {at<&FusionConfig::slm_weight>,
     given<&prefs::FusionPrefs::slm_weight>,
     within(0, 1),
     {Always, "fusion.slm_weight must be between 0 and 1"},
     {Always, "slm_weight must be between 0 and 1", 3}},
    {at<&FusionConfig::overlap_iou_threshold>,
     given<&prefs::FusionPrefs::overlap_iou_threshold>,
     above_zero_up_to(1),
     {Always, "fusion.overlap_iou_threshold must be in (0, 1]"},
     {Always, "overlap_iou_threshold must be in (0, 1]", 4}},
    {at<&FusionConfig::timeout_seconds>,
     nullptr,
     kAtLeastOne,
     {Always, "fusion.timeout_seconds must be >= 1"},
     kNowhere},
};

constexpr Rule<MaskingConfig, prefs::MaskingPrefs> kMaskingRules[] = {
    {at<&MaskingConfig::default_strategy>,
     given<&prefs::MaskingPrefs::default_strategy>,
     one_of(kStrategies),
     {Always, "masking.default_strategy must be blackbox, placeholder, hash, or synthetic"},
     {Always, "default_strategy must be blackbox, placeholder, hash, or synthetic", 1}},
    {at<&MaskingConfig::placeholder>,
     given<&prefs::MaskingPrefs::placeholder>,
     kNotBlank,
     {Placeholder, "masking.placeholder must not be empty when strategy is placeholder"},
     {Placeholder, "placeholder must not be empty when strategy is placeholder", 2}},
    {at<&MaskingConfig::timeout_seconds>,
     nullptr,
     kAtLeastOne,
     {Always, "masking.timeout_seconds must be >= 1"},
     kNowhere},
};

constexpr Rule<AppearanceConfig, prefs::AppearancePrefs> kAppearanceRules[] = {
    {at<&AppearanceConfig::theme>,
     given<&prefs::AppearancePrefs::theme>,
     one_of(kThemes),
     {Always, "appearance.theme must be system, light, or dark"},
     {Always, "theme must be system, light, or dark", 1}},
};

constexpr Rule<PrivacyConfig, prefs::PrivacyPrefs> kPrivacyRules[] = {
    {at<&PrivacyConfig::telemetry_consent>,
     given<&prefs::PrivacyPrefs::telemetry_consent>,
     one_of(kConsents),
     {Always, "privacy.telemetry_consent must be unset, declined, or accepted"},
     {Always, "telemetry_consent must be unset, declined, or accepted", 1}},
};

// The sanitizers' instrumentation keeps the compiler from comparing function
// addresses at compile time; the plain build checks the table.
#if !defined(__SANITIZE_ADDRESS__)
static_assert(well_formed(kIpcRules) && well_formed(kPerformanceRules) && well_formed(kLoggingRules) &&
              well_formed(kDocumentsRules) && well_formed(kOcrRules) && well_formed(kChunkingRules) &&
              well_formed(kRegexRules) && well_formed(kGlinerRules) && well_formed(kSlmRules) &&
              well_formed(kFusionRules) && well_formed(kMaskingRules) && well_formed(kAppearanceRules) &&
              well_formed(kPrivacyRules));
#endif

template <class S, class P, std::size_t N>
std::optional<std::string_view> loaded_failure(const S& section, const Rule<S, P> (&rules)[N]) {
  for (const auto& rule : rules) {
    if (!applies_to_loaded(rule.validator.when, section)) continue;
    if (fails(rule.test, rule.loaded(section))) return rule.validator.text;
  }
  return std::nullopt;
}

template <class S, class P, std::size_t N>
std::optional<std::string_view> given_failure(const P& page, const Rule<S, P> (&rules)[N]) {
  std::array<const Rule<S, P>*, N> ordered{};
  for (std::size_t i = 0; i < N; ++i) ordered[i] = &rules[i];
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->writer.order < b->writer.order; });
  for (const auto* rule : ordered) {
    if (!applies_to_given(rule->writer.when, page)) continue;
    if (auto value = rule->given(page); value && fails(rule->test, *value)) return rule->writer.text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> first_loaded_failure(const AppConfig& c) {
  const std::optional<std::string_view> failures[] = {
      loaded_failure(c.ipc, kIpcRules),         loaded_failure(c.performance, kPerformanceRules),
      loaded_failure(c.logging, kLoggingRules), loaded_failure(c.documents, kDocumentsRules),
      loaded_failure(c.ocr, kOcrRules),         loaded_failure(c.chunking, kChunkingRules),
      loaded_failure(c.regex, kRegexRules),     loaded_failure(c.gliner, kGlinerRules),
      loaded_failure(c.slm, kSlmRules),         loaded_failure(c.fusion, kFusionRules),
      loaded_failure(c.masking, kMaskingRules), loaded_failure(c.appearance, kAppearanceRules),
      loaded_failure(c.privacy, kPrivacyRules),
  };
  for (const auto& failure : failures) {
    if (failure) return failure;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_refusal(const prefs::OcrPrefs& p) { return given_failure(p, kOcrRules); }
std::optional<std::string_view> first_refusal(const prefs::SlmPrefs& p) { return given_failure(p, kSlmRules); }
std::optional<std::string_view> first_refusal(const prefs::GlinerPrefs& p) { return given_failure(p, kGlinerRules); }
std::optional<std::string_view> first_refusal(const prefs::FusionPrefs& p) { return given_failure(p, kFusionRules); }
std::optional<std::string_view> first_refusal(const prefs::MaskingPrefs& p) { return given_failure(p, kMaskingRules); }
std::optional<std::string_view> first_refusal(const prefs::PrivacyPrefs& p) { return given_failure(p, kPrivacyRules); }
std::optional<std::string_view> first_refusal(const prefs::AppearancePrefs& p) {
  return given_failure(p, kAppearanceRules);
}

}  // namespace orvek::config::detail
