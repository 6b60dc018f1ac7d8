// Span-model files, settings and loading; see runtime.h.
// Tested by tests/gliner/runtime_test.cpp.
#include "gliner/runtime.h"

#include <sched.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <orvek/text/text.h>
#include "util/files.h"

namespace zorvin::gliner {

namespace fs = std::filesystem;

std::string default_ent() { return "<<ENT>>"; }
std::string default_sep() { return "<<SEP>>"; }
std::string default_pooling() { return "first"; }

namespace {

using Json = nlohmann::json;

// Takes whole numbers from zero up: 0 and 12 pass, while -1, 3.0 and "12" fail. The sign is tested
// only for values held as signed, because the parser stores non-negative literals as unsigned. On
// failure out is left untouched.
bool read_count(const Json& v, std::uint64_t& out) {
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) return false;
  out = v.get<std::uint64_t>();
  return true;
}

bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Passing an error code keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A settings file is a few kilobytes; anything this large is not one.
std::optional<std::string> slurp_settings(const fs::path& p) {
  // The limit is 16 * 1048576 = 16777216 bytes. The read error is dropped here, so load cannot
  // tell an absent settings file from an unreadable one and treats both as "try the next name".
  auto text = files::read_regular(p, 16u << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Counts the CPUs in the affinity mask rather than those in the machine, so a process pinned to 2
// of 16 CPUs gets 2. If the mask cannot be read, the hardware count is used, and since that may be
// 0 when unknown, 4 is the last resort. The result is therefore at least 1.
std::size_t available_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 4;
}

// Compares ASCII letters without regard to case or locale: 'C' is 67, and 67 + 32 = 99 is 'c'. The
// length must match too, so "CUDA" passes and "cuda:0" does not.
bool iequals_cuda(std::string_view device) {
  if (device.size() != 4) return false;
  const char* want = "cuda";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = device[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

// Starts the messages of failed runtime calls in load, which sets them apart from missing-file and
// tokenizer errors.
constexpr const char* kPrefix = "onnxruntime ";

}  // namespace

std::optional<RawGlinerConfig> parse_raw_config(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // a byte-order mark is not JSON
  static const std::unordered_set<std::string> known{"max_width", "max_len", "ent_token", "sep_token",
                                                     "subtoken_pooling"};
  // The parsed object holds one value per key, so a repeated key can no longer be seen once
  // parsing is done. The callback has to notice it on the way.
  bool duplicate = false;
  std::unordered_set<std::string> seen;
  Json root;
  try {
    root = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Depth 1 means a key of the root object. {"max_width": 12, "max_width": 8} is refused, but
      // a max_width inside a nested object does not count, and keys outside the known set may
      // repeat.
      if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
        const auto& key = parsed.get_ref<const std::string&>();
        if (known.contains(key) && !seen.insert(key).second) duplicate = true;
      }
      // Returning true keeps the value in the tree; the callback only observes.
      return true;
    });
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (duplicate) return std::nullopt;
  RawGlinerConfig raw;
  if (root.is_object()) {
    // An absent key keeps the default from RawGlinerConfig, but a present key of the wrong type,
    // null included, rejects the whole text instead of falling back.
    if (auto it = root.find("max_width"); it != root.end() && !read_count(*it, raw.max_width)) return std::nullopt;
    if (auto it = root.find("max_len"); it != root.end() && !read_count(*it, raw.max_len)) return std::nullopt;
    if (auto it = root.find("ent_token"); it != root.end() && !read_text(*it, raw.ent_token)) return std::nullopt;
    if (auto it = root.find("sep_token"); it != root.end() && !read_text(*it, raw.sep_token)) return std::nullopt;
    if (auto it = root.find("subtoken_pooling"); it != root.end() && !read_text(*it, raw.subtoken_pooling))
      return std::nullopt;
    return raw;
  }
  // The same settings may come as a list, read by position in the order below. [12, 512] sets
  // max_width to 12 and max_len to 512 and leaves the rest at their defaults; an empty list
  // changes nothing, and a sixth element is an error.
  if (root.is_array()) {
    if (root.size() > 5) return std::nullopt;
    std::size_t n = root.size();
    if (n > 0 && !read_count(root[0], raw.max_width)) return std::nullopt;
    if (n > 1 && !read_count(root[1], raw.max_len)) return std::nullopt;
    if (n > 2 && !read_text(root[2], raw.ent_token)) return std::nullopt;
    if (n > 3 && !read_text(root[3], raw.sep_token)) return std::nullopt;
    if (n > 4 && !read_text(root[4], raw.subtoken_pooling)) return std::nullopt;
    return raw;
  }
  return std::nullopt;
}

OnnxGlinerConfig OnnxGlinerConfig::from_raw(const RawGlinerConfig& raw) {
  OnnxGlinerConfig c;
  // Small values are raised, not refused: a max_len of 3 becomes 8 and a max_width of 0 becomes 1.
  // There is no upper limit here, and the strings are copied as they are.
  c.max_len = std::max<std::uint64_t>(raw.max_len, 8);
  c.max_width = std::max<std::uint64_t>(raw.max_width, 1);
  c.ent_token = raw.ent_token;
  c.sep_token = raw.sep_token;
  c.subtoken_pooling = raw.subtoken_pooling;
  return c;
}

// Turns a candidate path into a model directory. It tries the path as an .onnx file, then as a
// directory holding model.onnx, then looks one level down. File system errors give no result
// rather than an exception.
std::optional<fs::path> onnx_dir(const fs::path& candidate) {
  std::error_code ec;
  auto status = fs::status(candidate, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_regular_file(status) && candidate.extension() == ".onnx") {
    fs::path parent = candidate.parent_path();
    // A bare "model.onnx" has an empty parent, which would not work as a directory path, so the
    // current directory is named explicitly.
    return parent.empty() ? fs::path(".") : parent;
  }
  if (is_file(candidate / "model.onnx")) return candidate;
  // Only direct subdirectories are searched. Their order is up to the file system, so if several
  // hold a model, which one is returned is not fixed. A candidate that is not a directory fails
  // here.
  fs::directory_iterator it(candidate, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    // A separate error code lets one unreadable entry be skipped without being mistaken for a
    // failure of the iteration itself.
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !entry_ec && is_file(it->path() / "model.onnx")) return it->path();
  }
  return std::nullopt;
}

// The order of the pushes is the order of preference, and the first candidate that onnx_dir
// accepts wins. A configured path without a model is therefore passed over silently in favour of a
// later one. MODEL_PATH is asked for only when ORVEK_MODELS__DIRECTORY is not set.
std::optional<fs::path> resolve_model_dir(const std::string& configured, const EnvLookup& env) {
  std::vector<fs::path> candidates;
  if (!orvek::text::trim(configured).empty()) candidates.emplace_back(configured);
  if (auto dir = env("ORVEK_GLINER_MODEL_DIR")) candidates.emplace_back(*dir);
  if (auto base = env("ORVEK_MODELS__DIRECTORY"))
    candidates.push_back(fs::path(*base) / "gliner");
  else if (auto model_path = env("MODEL_PATH"))
    candidates.push_back(fs::path(*model_path) / "gliner");
  // These fallbacks are relative to the working directory, so the result can depend on where the
  // process was started.
  candidates.emplace_back("./data/models/gliner");
  candidates.emplace_back("../../data/models/gliner");
  candidates.emplace_back("../../../data/models/gliner");
  if (auto source = env(kSourceDirVariable)) candidates.push_back(fs::path(*source) / "../../../data/models/gliner");
  for (const auto& c : candidates)
    if (auto dir = onnx_dir(c)) return dir;
  return std::nullopt;
}

// The first spelling found wins, so a tokenizer that knows both uses "[PAD]". With neither, the id
// is 0.
std::uint32_t pad_id(const Tokenizer& tokenizer) {
  if (auto id = tokenizer.token_to_id("[PAD]")) return *id;
  if (auto id = tokenizer.token_to_id("<pad>")) return *id;
  return 0;
}

OnnxGliner::OnnxGliner(onnx::SessionPtr session, Tokenizer tokenizer, OnnxGlinerConfig config, std::string device,
                       std::vector<std::string> input_names, std::uint32_t pad, bool span_mask_is_bool)
    : session_(std::move(session)),
      tokenizer_(std::move(tokenizer)),
      config_(std::move(config)),
      device_(std::move(device)),
      input_names_(std::move(input_names)),
      pad_id_(pad),
      span_mask_is_bool_(span_mask_is_bool) {}

std::expected<std::unique_ptr<OnnxGliner>, std::string> OnnxGliner::load(const fs::path& path,
                                                                         std::string_view device) {
  fs::path network, dir;
  if (is_file(path)) {
    network = path;
    dir = path.has_parent_path() ? path.parent_path() : path;
  } else {
    network = path / "model.onnx";
    dir = path;
  }
  if (!is_file(network)) return std::unexpected("model.onnx not found under " + dir.string());
  if (!is_file(dir / "tokenizer.json")) return std::unexpected("tokenizer.json not found under " + dir.string());

  auto tokenizer = Tokenizer::from_file(dir / "tokenizer.json");
  if (!tokenizer) return std::unexpected("failed loading tokenizer: " + tokenizer.error());

  OnnxGlinerConfig config;
  // The first file that can be read and parsed supplies all settings; the two are never merged. A
  // malformed gliner_config.json lets config.json take over, and if neither works, the defaults
  // stay and loading goes on.
  for (const char* name : {"gliner_config.json", "config.json"}) {
    auto text = slurp_settings(dir / name);
    if (!text) continue;
    if (auto raw = parse_raw_config(*text)) {
      config = OnnxGlinerConfig::from_raw(*raw);
      break;
    }
  }

  const OrtApi& api = onnx::api();
  auto env = onnx::env();
  OrtSessionOptions* raw_options = nullptr;
  if (auto err = onnx::take_status(api.CreateSessionOptions(&raw_options)); !err.empty())
    return std::unexpected(std::string(kPrefix) + "session builder: " + err);
  // The handle gets its owner at once, so that each early return below releases it.
  onnx::SessionOptionsPtr options(raw_options);
  if (auto err = onnx::take_status(
          api.SetSessionGraphOptimizationLevel(options.get(), static_cast<GraphOptimizationLevel>(3)));
      !err.empty())
    return std::unexpected(std::string(kPrefix) + "opt level: " + err);
  if (auto err = onnx::take_status(api.SetIntraOpNumThreads(options.get(), static_cast<int>(available_threads())));
      !err.empty())
    return std::unexpected(std::string(kPrefix) + "threads: " + err);
  // Must come before CreateSession, which dereferences env.
  if (!env) return std::unexpected(std::string(kPrefix) + "load model: " + env.error());
  OrtSession* raw_session = nullptr;
  if (auto err = onnx::take_status(api.CreateSession(*env, network.c_str(), options.get(), &raw_session)); !err.empty())
    return std::unexpected(std::string(kPrefix) + "load model: " + err);
  onnx::SessionPtr session(raw_session);

  // The default allocator belongs to the runtime and must not be released here.
  OrtAllocator* allocator = nullptr;
  if (auto err = onnx::take_status(api.GetAllocatorWithDefaultOptions(&allocator)); !err.empty())
    return std::unexpected(std::string(kPrefix) + "load model: " + err);
  std::size_t count = 0;
  if (auto err = onnx::take_status(api.SessionGetInputCount(session.get(), &count)); !err.empty())
    return std::unexpected(std::string(kPrefix) + "load model: " + err);
  std::vector<std::string> names;
  bool span_mask_bool = false, seen_span_mask = false;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto err = onnx::take_status(api.SessionGetInputName(session.get(), i, allocator, &name)); !err.empty())
      return std::unexpected(std::string(kPrefix) + "load model: " + err);
    // The name is copied before its buffer goes back to the allocator that made it. The list keeps
    // the model's own input order.
    names.emplace_back(name);
    allocator->Free(allocator, name);
    if (names.back() != "span_mask" || seen_span_mask) continue;
    seen_span_mask = true;
    OrtTypeInfo* raw_info = nullptr;
    // Failing to learn the type is not fatal: span_mask_bool stays false and the model still
    // loads.
    if (!onnx::take_status(api.SessionGetInputTypeInfo(session.get(), i, &raw_info)).empty()) continue;
    onnx::TypeInfoPtr info(raw_info);
    // Points into info, so it must not be used after info is gone.
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    if (!onnx::take_status(api.CastTypeInfoToTensorInfo(info.get(), &tensor)).empty() || tensor == nullptr) continue;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (onnx::take_status(api.GetTensorElementType(tensor, &type)).empty())
      span_mask_bool = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
  }
  // Must be looked up before the tokenizer is moved into the new object below.
  std::uint32_t pad = pad_id(*tokenizer);
  return std::make_unique<OnnxGliner>(std::move(session), std::move(*tokenizer), std::move(config),
                                      iequals_cuda(device) ? "cuda" : "cpu", std::move(names), pad, span_mask_bool);
}

}  // namespace zorvin::gliner
