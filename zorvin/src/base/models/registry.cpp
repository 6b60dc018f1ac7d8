// Reading registry.json strictly, and the built-in entries.
// Tested by tests/models/models_test.cpp.
#include <set>

#include <orvek/pins.h>
#include <orvek/protocol/protocol.h>

#include "models/models.h"
#include "util/files.h"

namespace zorvin::models {
namespace {

// Builds the document while refusing a known key given twice in the document
// object or in an entry; unknown keys may repeat.
class RegistrySax : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  // Exceptions are switched off in the base, so a syntax error does not throw but shows up in
  // `is_errored()` and the result of `sax_parse`, both of which parse_registry tests.
  explicit RegistrySax(Json& out) : Base(out, false) {}

  // The kind of a new object follows from the frame it opens in. For {"models": [{"name": "a"}]}
  // the outer object is kDocument and the inner one kEntry; an object nested inside an entry is
  // kOther, so its keys may repeat.
  bool start_object(std::size_t n) {
    Kind kind = Kind::kOther;
    if (frames_.empty())
      kind = Kind::kDocument;
    else if (frames_.back().kind == Kind::kModelsArray)
      kind = Kind::kEntry;
    frames_.push_back({kind, {}, {}});
    return Base::start_object(n);
  }
  bool start_array(std::size_t n) {
    // Only an array directly under the document's "models" key counts; the key was stored by
    // `key()` just before this call.
    Kind kind = !frames_.empty() && frames_.back().kind == Kind::kDocument && frames_.back().key == "models"
                    ? Kind::kModelsArray
                    : Kind::kOther;
    frames_.push_back({kind, {}, {}});
    return Base::start_array(n);
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    f.key = k;
    static const std::set<std::string> kDocKeys{"models"};
    static const std::set<std::string> kEntryKeys{"name", "version", "type", "path", "sha256", "size_bytes"};
    const auto* known = f.kind == Kind::kDocument ? &kDocKeys : f.kind == Kind::kEntry ? &kEntryKeys : nullptr;
    // Returning false stops the parse, so a second "path" in one entry rejects the whole registry.
    // Unknown keys are not put in `seen`; when one repeats, its last value stays in the document.
    if (known && known->contains(k) && !f.seen.insert(k).second) return false;
    return Base::key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return Base::end_object();
  }
  bool end_array() {
    frames_.pop_back();
    return Base::end_array();
  }

 private:
  enum class Kind { kDocument, kModelsArray, kEntry, kOther };
  struct Frame {
    Kind kind;
    std::string key;
    std::set<std::string> seen;
  };
  // One frame for each object or array still open, innermost last. Every start call pushes and
  // every end call pops, so `key()` finds the frame of its own object at the back.
  std::vector<Frame> frames_;
};

// All or nothing: one entry with a missing or mistyped field makes the result nullopt, and the
// valid entries before it are dropped too.
std::optional<std::vector<RegistryEntry>> parse_registry(const std::string& text) {
  if (!orvek::text::is_valid_utf8(text)) return std::nullopt;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;  // the reader would skip it silently
  Json doc;
  RegistrySax sax(doc);
  bool ok = false;
  try {
    // The last two arguments make the reader strict: text after the document is an error, and
    // comments are not accepted.
    ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!ok || sax.is_errored() || !doc.is_object()) return std::nullopt;
  auto models = doc.find("models");
  if (models == doc.end() || !models->is_array()) return std::nullopt;

  std::vector<RegistryEntry> entries;
  for (const Json& item : *models) {
    if (!item.is_object()) return std::nullopt;
    RegistryEntry entry;
    for (auto [key, field] : {std::pair{"name", &entry.name}, std::pair{"version", &entry.version},
                              std::pair{"type", &entry.type}, std::pair{"path", &entry.path}}) {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    // An explicit null counts as absent, here and for "size_bytes".
    if (auto it = item.find("sha256"); it != item.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      entry.sha256 = it->get<std::string>();
    }
    if (auto it = item.find("size_bytes"); it != item.end() && !it->is_null()) {
      // Only a plain non-negative integer passes: 5 is accepted, while -5 and 5.0 are refused.
      if (!it->is_number_unsigned()) return std::nullopt;
      entry.size_bytes = it->get<std::uint64_t>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::vector<RegistryEntry> load_registry(const fs::path& models_dir) {
  // A registry lists a handful of models; a larger file is not one.
  constexpr std::size_t kMaxRegistryBytes = 16u << 20;
  auto text = files::read_regular(models_dir / "registry.json", kMaxRegistryBytes);
  // An unreadable file and a rejected one look the same to callers: models_status then lists only
  // its OCR row, and models_ensure falls back to the built-in entries.
  if (!text) return {};
  return parse_registry(*text).value_or(std::vector<RegistryEntry>{});
}

std::optional<RegistryEntry> builtin_entry(std::string_view name) {
  if (name == "gliner") {
    // No digest is given here, so verify_local_entry asks the pins for one. With the models
    // directory /srv/models, the path resolves to /srv/models/gliner, because resolve_entry_path
    // drops the base's own "models".
    return RegistryEntry{"gliner", "2.1", "ner", "models/gliner", std::nullopt, orvek::pins::kGlinerModelSize};
  }
  if (name == "slm") return RegistryEntry{"slm", "2.5", "slm", "models/slm", std::nullopt, std::nullopt};
  return std::nullopt;
}

DigestPins builtin_digest_pins() {
  return [](std::string_view name) -> std::optional<std::string> {
    if (!builtin_entry(name)) return std::nullopt;
    const auto* pin = orvek::pins::find_model_pin(name);
    // The empty text must stay distinct from nullopt: verify_local_entry answers INVALID for the
    // first and makes no digest comparison for the second.
    return std::string(pin ? pin->sha256 : "");
  };
}

}  // namespace zorvin::models
