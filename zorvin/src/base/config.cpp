// Builds SidecarConfig from defaults, configuration files and environment.
// Tested by tests/config/config_test.cpp.
#include "config.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include <orvek/protocol/protocol.h>
#include <orvek/tomlcheck/tomlcheck.h>
#include <toml++/toml.h>

#include "util/files.h"

namespace zorvin {
namespace {

namespace fs = std::filesystem;

// Builds one SidecarConfig by laying sources over each other: built-in defaults, then up to three
// TOML files, then environment variables. SidecarConfig::from_env drives the order; apply_file_at
// reads, checks and parses one file, apply_file copies its known keys, and apply_environment comes
// last. The same record is passed through every step, so a source changes only the fields it has a
// usable value for and the rest keep what an earlier one left. The model path rules look at that
// earlier state, so reordering the steps changes their result.
std::string join_path(const std::string& dir, const char* name) { return (fs::path(dir) / name).string(); }

// Configuration files are a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxConfigFileBytes = 4u << 20;

std::optional<std::string> read_utf8_file(const std::string& path) {
  auto text = files::read_regular(path, kMaxConfigFileBytes);
  if (!text || !orvek::text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Applies the keys zorvin honours from one parsed configuration file.
void apply_file(SidecarConfig& c, const toml::table& doc) {
  // as_table gives null for an absent key or another type, and value_exact does not convert, so
  // enabled = 1 or enabled = "true" leaves the flag as it was.
  if (const toml::table* slm = doc["slm"].as_table()) {
    if (auto v = (*slm)["enabled"].value_exact<bool>()) c.slm.enabled = *v;
    if (auto v = (*slm)["mode"].value_exact<std::string>()) c.slm.mode = *v;
    if (auto v = (*slm)["model"].value_exact<std::string>()) c.slm.model = *v;
    // An integer is not an exact double, so temperature = 1 is missed by the first read and needs
    // the second one; 0.1 is taken by the first.
    if (auto f = (*slm)["temperature"].value_exact<double>())
      c.slm.temperature = static_cast<float>(*f);
    else if (auto i = (*slm)["temperature"].value_exact<std::int64_t>())
      c.slm.temperature = static_cast<float>(*i);
    // Integers out of the field's range leave the field unchanged.
    if (auto v = (*slm)["max_tokens"].value_exact<std::int64_t>(); v && *v >= 0 && *v <= UINT32_MAX)
      c.slm.max_tokens = static_cast<std::uint32_t>(*v);
    // The sign is tested before the cast because -1 would otherwise turn into
    // 18446744073709551615.
    if (auto v = (*slm)["batch_size"].value_exact<std::int64_t>(); v && *v >= 0)
      c.slm.batch_size = static_cast<std::uint64_t>(*v);
    if (auto v = (*slm)["device"].value_exact<std::string>()) c.slm.device = *v;
    if (auto v = (*slm)["timeout_seconds"].value_exact<std::int64_t>(); v && *v >= 0)
      c.slm.timeout_seconds = static_cast<std::uint64_t>(*v);
    if (auto v = (*slm)["skip_dense_chunks"].value_exact<bool>()) c.slm.skip_dense_chunks = *v;
    // The list replaces the earlier one instead of extending it. Elements that are not strings are
    // dropped one by one, so ["a", 3, "b"] gives a and b, and an array without a single string
    // keeps the earlier list.
    if (const toml::array* targets = (*slm)["target_entities"].as_array()) {
      std::vector<std::string> found;
      for (const auto& element : *targets)
        if (auto s = element.value_exact<std::string>()) found.push_back(*s);
      if (!found.empty()) c.slm.target_entities = std::move(found);
    }
  }
  if (const toml::table* models = doc["models"].as_table()) {
    // The explicit path is applied before the directory, which only fills a path that is still
    // empty. That also holds across files: if default.toml has directory "/a" and user.toml has
    // "/b", the path stays /a/slm, while a [models.slm] path in user.toml would replace it.
    if (const toml::table* slm = (*models)["slm"].as_table())
      if (auto p = (*slm)["path"].value_exact<std::string>(); p && !p->empty()) c.slm.model_path = *p;
    if (auto dir = (*models)["directory"].value_exact<std::string>(); dir && c.slm.model_path.empty())
      c.slm.model_path = join_path(*dir, "slm");
  }
  if (const toml::table* fusion = doc["fusion"].as_table())
    if (auto v = (*fusion)["overlap_iou_threshold"].value_exact<double>()) c.fusion.overlap_iou_threshold = *v;
}

void apply_file_at(SidecarConfig& c, const std::string& path) {
  auto text = read_utf8_file(path);
  // The parser recurses once per level: a deep file is as broken as a bad one.
  if (!text || orvek::tomlcheck::too_deep(*text)) return;
  try {
    // The whole text is parsed before any key is applied, so a syntax error on the last line still
    // leaves c untouched.
    toml::table doc = toml::parse(*text, path);
    apply_file(c, doc);
  } catch (const toml::parse_error&) {
    // A broken file contributes nothing.
  }
}

// Folds ASCII letters only, independent of the locale. Any other text, such as "on" or an empty
// value, reads as false, so a variable that is set decides the flag either way.
bool read_bool(const std::string& value) {
  std::string lower;
  for (char ch : value) lower.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
  return lower == "true" || lower == "yes" || lower == "1";
}

// from_chars accepts no plus sign, so one is removed first; the digit test then turns away "++5"
// and "-5". The number must fill the whole text and fit T: "+42" gives 42, while "12x", or
// 4294967296 for a 32-bit field, gives nullopt.
template <typename T>
std::optional<T> read_unsigned(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  T out{};
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

// Drops one leading plus, which from_chars would refuse, but not before another sign: "+0.5" gives
// 0.5, while "+-1" keeps its plus and fails. Trailing characters also make the result nullopt.
template <typename T>
std::optional<T> read_float(std::string_view value) {
  if (value.size() > 1 && value.front() == '+' && value[1] != '-' && value[1] != '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  T out{};
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out, std::chars_format::general);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

// Both an unset variable and a value its reader rejects leave the field alone, so max_tokens given
// as "abc" keeps the file's number, or 512 if no file set one.
template <typename T, typename Reader>
void set_from(const EnvLookup& env, const char* name, T& field, Reader read) {
  if (auto v = env(name))
    if (auto parsed = read(*v)) field = *parsed;
}

void apply_environment(SidecarConfig& c, const EnvLookup& env) {
  auto u32 = [](const std::string& v) { return read_unsigned<std::uint32_t>(v); };
  auto u64 = [](const std::string& v) { return read_unsigned<std::uint64_t>(v); };
  auto f64 = [](const std::string& v) { return read_float<double>(v); };
  auto f32 = [](const std::string& v) { return read_float<float>(v); };
  // This reader accepts everything, so a variable that is set but empty overwrites the field with
  // an empty string.
  auto text = [](const std::string& v) { return std::optional<std::string>(v); };
  auto boolean = [](const std::string& v) { return std::optional<bool>(read_bool(v)); };

  set_from(env, "ORVEK_CHUNKING__LEGACY__MAX_SENTENCES", c.chunking.legacy.max_sentences, u32);
  set_from(env, "ORVEK_CHUNKING__LEGACY__MAX_TOKENS", c.chunking.legacy.max_tokens, u32);
  set_from(env, "ORVEK_FUSION__REGEX_WEIGHT", c.fusion.regex_weight, f64);
  set_from(env, "ORVEK_FUSION__GLINER_WEIGHT", c.fusion.gliner_weight, f64);
  set_from(env, "ORVEK_FUSION__SLM_WEIGHT", c.fusion.slm_weight, f64);
  set_from(env, "ORVEK_FUSION__OVERLAP_IOU_THRESHOLD", c.fusion.overlap_iou_threshold, f64);
  set_from(env, "ORVEK_MASKING__DEFAULT_STRATEGY", c.masking.default_strategy, text);
  set_from(env, "ORVEK_MASKING__PLACEHOLDER", c.masking.placeholder, text);
  set_from(env, "ORVEK_MASKING__HASH_KEY_FILE", c.masking.hash_key_file, text);
  set_from(env, "ORVEK_GLINER__ENABLED", c.gliner.enabled, boolean);
  set_from(env, "ORVEK_GLINER__MODEL", c.gliner.model, text);
  set_from(env, "ORVEK_GLINER__BATCH_SIZE", c.gliner.batch_size, u64);
  set_from(env, "ORVEK_GLINER__CONFIDENCE_THRESHOLD", c.gliner.confidence_threshold, f32);
  set_from(env, "ORVEK_GLINER__DEVICE", c.gliner.device, text);
  set_from(env, "ORVEK_GLINER_MODEL_DIR", c.gliner.model_dir, text);
  set_from(env, "ORVEK_OCR__ENABLED", c.ocr.enabled, boolean);
  if (auto v = env("ORVEK_OCR__LANGUAGES")) {
    std::vector<std::string> codes;
    std::size_t start = 0;
    // The bound includes the text's size so that an empty last piece ends the loop normally:
    // "ar,en," yields ar, en and an empty piece at 6, then start becomes 7. Empty pieces are
    // dropped, and a value of only commas keeps the earlier languages.
    while (start <= v->size()) {
      std::size_t comma = v->find(',', start);
      if (comma == std::string::npos) comma = v->size();
      std::string piece(orvek::text::trim(std::string_view(*v).substr(start, comma - start)));
      if (!piece.empty()) codes.push_back(std::move(piece));
      start = comma + 1;
    }
    if (!codes.empty()) c.ocr.languages = std::move(codes);
  }
  set_from(env, "ORVEK_SLM__ENABLED", c.slm.enabled, boolean);
  set_from(env, "ORVEK_SLM__MODE", c.slm.mode, text);
  set_from(env, "ORVEK_SLM__MODEL", c.slm.model, text);
  set_from(env, "ORVEK_SLM__TEMPERATURE", c.slm.temperature, f32);
  set_from(env, "ORVEK_SLM__MAX_TOKENS", c.slm.max_tokens, u32);
  set_from(env, "ORVEK_SLM__TIMEOUT_SECONDS", c.slm.timeout_seconds, u64);
  set_from(env, "ORVEK_SLM__SKIP_DENSE_CHUNKS", c.slm.skip_dense_chunks, boolean);

  const auto models_dir = env("ORVEK_MODELS__DIRECTORY");
  const auto model_path = env("MODEL_PATH");
  // ORVEK_MODELS__DIRECTORY wins over MODEL_PATH whenever it is set. Both operands are const
  // lvalues of one type, so the reference binds to one of them without a copy.
  const auto& base_dir = models_dir ? models_dir : model_path;

  // The variable is looked up again because set_from does not tell whether it applied. Without it,
  // a base directory /m gives /m/gliner.
  if (!env("ORVEK_GLINER_MODEL_DIR") && base_dir) c.gliner.model_dir = join_path(*base_dir, "gliner");

  // The first two variables override a path from the files; the base directory only fills an empty
  // one. With MODEL_PATH=/m, a path from a file stays, and otherwise it becomes /m/slm.
  if (auto v = env("ORVEK_MODELS__SLM__PATH")) {
    c.slm.model_path = *v;
  } else if (auto dir = env("ORVEK_SLM_MODEL_DIR")) {
    c.slm.model_path = *dir;
  } else if (c.slm.model_path.empty() && base_dir) {
    c.slm.model_path = join_path(*base_dir, "slm");
  }
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  // The null test must come first, since the text check needs a real string.
  if (value == nullptr || !orvek::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid; defaults() copies it into each record.
const std::vector<std::string>& default_gliner_labels() {
  static const std::vector<std::string> labels = {
      "شخص",   "مدعي", "مدعى عليه", "قاضٍ",   "محامٍ",       "طبيب",  "رقم هاتف",  "بريد إلكتروني", "هوية وطنية",
      "منظمة", "شركة", "محكمة",     "وزارة", "جهة حكومية", "عنوان", "حساب بنكي", "آيبان"};
  return labels;
}

// Only a starting value: a target_entities array in a file can replace it, whereas no file key or
// variable here touches the gliner labels.
const std::vector<std::string>& default_slm_target_entities() {
  static const std::vector<std::string> labels = {
      "شخص",        "مدعي",      "مدعى عليه",    "قاضٍ",      "محامٍ",      "طبيب",      "رقم هاتف",  "بريد إلكتروني",
      "هوية وطنية", "رقم إقامة", "رقم جواز سفر", "رقم قضية", "رقم حكم",   "رقم قرار",  "رقم وكالة", "رقم صك",
      "رقم معاملة", "رقم ملف",   "رقم وظيفي",    "رقم طبي",  "منظمة",     "شركة",      "مؤسسة",     "جهة حكومية",
      "محكمة",      "وزارة",     "هيئة",         "لجنة",     "قسم",       "حساب بنكي", "آيبان",     "لوحة مركبة",
      "عنوان",      "مدينة",     "منطقة",        "دولة",     "سجل تجاري", "رقم ضريبي", "رقم ترخيص"};
  return labels;
}

// The member initialisers leave both label lists empty, so a plain SidecarConfig has no labels;
// start from this function instead.
SidecarConfig SidecarConfig::defaults() {
  SidecarConfig c;
  c.gliner.labels = default_gliner_labels();
  c.slm.target_entities = default_slm_target_entities();
  return c;
}

SidecarConfig SidecarConfig::from_env() { return from_env(process_env); }

// Files are applied from general to specific, so for a key read from several of them the last
// usable value normally wins. ORVEK_ENV=production selects production.toml, and it matters only
// when ORVEK_CONFIG_DIR is set; user.toml depends on its own directory variable.
SidecarConfig SidecarConfig::from_env(const EnvLookup& env) {
  SidecarConfig c = defaults();
  std::vector<std::string> files;
  if (auto dir = env("ORVEK_CONFIG_DIR")) {
    files.push_back(join_path(*dir, "default.toml"));
    std::string env_name = env("ORVEK_ENV").value_or("development");
    files.push_back((fs::path(*dir) / (env_name + ".toml")).string());
  }
  if (auto dir = env("ORVEK_USER_CONFIG_DIR")) files.push_back(join_path(*dir, "user.toml"));
  for (const auto& file : files) apply_file_at(c, file);
  apply_environment(c, env);
  return c;
}

}  // namespace zorvin
