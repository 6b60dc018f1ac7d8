// "masking_export": the txt or JSON content of a masked export, from a
// masked result passed back in or from masking the payload afresh. Tested by
// tests/masking/demask_test.cpp and tests/service/text_process_test.cpp.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvek/protocol/protocol.h>

#include <orvek/search/needle_matcher.h>
#include <orvek/text/text.h>
#include "masking/masking.h"

namespace zorvin::masking {

using orvek::search::NeedleMatcher;
namespace tu = orvek::text;
namespace {

// The export content: `doc` written with the line protocol's forms of
// strings and numbers, then indented. nullopt when it cannot be written.
std::optional<std::string> export_content(const Json& doc) {
  auto text = orvek::protocol::indented_json(doc);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// `text` with every original of `mapping` replaced by its replacement:
// longest originals first, each where its own search finds it and nothing
// longer took the place already. Entries without two texts, or with an
// empty original, are passed over.
std::string apply_mapping(std::string_view text, const Json& mapping) {
  if (!mapping.is_array()) return std::string(text);
  struct Pair {
    std::string_view original;
    std::string_view replacement;
    std::size_t chars;
  };
  std::vector<Pair> pairs;
  for (const Json& entry : mapping) {
    if (!entry.is_object()) continue;
    auto o = entry.find("original");
    auto r = entry.find("replacement");
    if (o == entry.end() || r == entry.end() || !o->is_string() || !r->is_string()) continue;
    const std::string& original = o->get_ref<const std::string&>();
    if (original.empty()) continue;
    pairs.push_back(Pair{original, r->get_ref<const std::string&>(), tu::char_count(original)});
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.chars > b.chars; });
  std::vector<std::string_view> needles;
  for (const Pair& p : pairs) needles.push_back(p.original);
  NeedleMatcher matcher(needles);
  std::vector<NeedleMatcher::Match> found;
  matcher.find(text, found);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
  });
  std::vector<char> taken(text.size(), 0);
  std::vector<NeedleMatcher::Match> kept;
  for (const auto& m : found) {
    const std::size_t end = m.start + pairs[m.needle].original.size();
    if (std::find(taken.begin() + static_cast<std::ptrdiff_t>(m.start),
                  taken.begin() + static_cast<std::ptrdiff_t>(end),
                  1) != taken.begin() + static_cast<std::ptrdiff_t>(end))
      continue;
    std::fill(taken.begin() + static_cast<std::ptrdiff_t>(m.start), taken.begin() + static_cast<std::ptrdiff_t>(end),
              1);
    kept.push_back(m);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::string out;
  std::size_t last = 0;
  for (const auto& m : kept) {
    out.append(text.substr(last, m.start - last));
    out.append(pairs[m.needle].replacement);
    last = m.start + pairs[m.needle].original.size();
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace

HandlerResult masking_export(const SidecarConfig& config, const Json& payload) {
  std::string format = "json";
  if (payload.is_object()) {
    auto it = payload.find("format");
    if (it != payload.end() && it->is_string()) format = it->get<std::string>();
  }
  format = tu::to_lower(format);
  if (format == "pdf" || format == "docx") {
    return handler_error(
        "NOT_IMPLEMENTED",
        "export format '" + format + "' is produced by the desktop application; zorvin exports txt and json only");
  }

  Json result;
  const bool reuse = payload.is_object() && payload.contains("masked_text") && payload.contains("report");
  if (reuse) {
    auto take = [&](const char* key) -> const Json* {
      auto it = payload.find(key);
      return it == payload.end() ? nullptr : &*it;
    };
    result = Json::object();
    result["masked_text"] = payload.at("masked_text");
    if (const Json* v = take("masked_pages")) {
      result["masked_pages"] = *v;
    } else if (const Json* v2 = take("pages")) {
      result["masked_pages"] = *v2;
    } else {
      result["masked_pages"] = Json::array();
    }
    const Json* entities = take("entities");
    result["entities_applied"] = entities ? *entities : Json::array();
    const Json* mapping = take("mapping");
    result["mapping"] = mapping ? *mapping : Json::array();
    result["report"] = payload.at("report");
  } else {
    auto masked = masking_apply(config, payload);
    if (!masked) return std::unexpected(masked.error());
    result = std::move(*masked);
  }

  auto member = [&](const char* key) {
    auto it = result.find(key);
    return it == result.end() ? Json(nullptr) : *it;
  };
  const Json& masked_text = result["masked_text"];
  std::string export_text = masked_text.is_string() ? masked_text.get<std::string>() : std::string();

  std::string content;
  if (format == "txt") {
    content = export_text;
  } else {
    Json doc = Json::object();
    doc["entities"] = member("entities_applied");
    doc["mapping"] = member("mapping");
    doc["masked_pages"] = member("masked_pages");
    doc["masked_text"] = export_text;
    doc["report"] = member("report");
    // The file's name may hold a value the document holds (a contract named
    // after its parties): it is masked with the same mapping.
    if (Json& report = doc["report"]; report.is_object()) {
      if (auto it = report.find("filename"); it != report.end() && it->is_string()) {
        *it = apply_mapping(it->get_ref<const std::string&>(), doc["mapping"]);
      }
    }
    auto written = export_content(doc);
    content = written ? std::move(*written) : std::string("{}");
  }

  Json data = Json::object();
  data["content"] = std::move(content);
  // What masking could not place; a reused result names none.
  data["entities_skipped"] = result.contains("entities_skipped") ? result["entities_skipped"] : Json::array();
  data["format"] = format;
  data["mapping"] = member("mapping");
  data["mode"] = "rebuild";
  data["path"] = nullptr;
  data["report"] = member("report");
  return data;
}

}  // namespace zorvin::masking
