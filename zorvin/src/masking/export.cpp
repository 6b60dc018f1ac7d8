// "masking_export": the txt or JSON content of a masked export, from a
// masked result passed back in or from masking the payload afresh. Tested by
// tests/masking/demask_test.cpp and tests/service/text_process_test.cpp.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvek/protocol/protocol.h>

#include <orvek/search/invisible.h>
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

// A file name as its words read: `_`, `-`, `.` and runs of white space as
// one blank, characters a reader does not see left out, letters in lower
// case. With `origin`, for every byte written, the byte range of the
// character of `text` it comes from.
std::string name_words(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>* origin = nullptr) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = orvek::search::invisible_at(text, i)) {
      i += n;
      continue;
    }
    const tu::Decoded d = tu::decode(text, i);
    const std::size_t start = i;
    i += d.length;
    if (d.code_point == '_' || d.code_point == '-' || d.code_point == '.' || tu::is_white_space(d.code_point)) {
      blank = !out.empty();
      continue;
    }
    if (blank) {
      out.push_back(' ');
      if (origin) origin->emplace_back(start, start);
      blank = false;
    }
    const std::size_t before = out.size();
    tu::append_lower(out, d.code_point);
    if (origin) origin->resize(out.size(), {start, i});
    (void)before;
  }
  return out;
}

// `name` with every value of `mapping` (its `original`) replaced by its
// replacement wherever the name's words spell
// it: longest values first, each where its own search finds it and nothing
// longer took the place already. Entries without two texts, and empty
// values, are passed over.
std::string mask_file_name(std::string_view name, const Json& mapping) {
  if (!mapping.is_array()) return std::string(name);
  struct Pair {
    std::string words;
    std::string_view replacement;
    std::size_t chars;
  };
  std::vector<Pair> pairs;
  for (const Json& entry : mapping) {
    if (!entry.is_object()) continue;
    auto r = entry.find("replacement");
    if (r == entry.end() || !r->is_string()) continue;
    auto add = [&](const Json& value) {
      if (!value.is_string()) return;
      std::string words = name_words(value.get_ref<const std::string&>());
      if (words.empty()) return;
      const std::size_t chars = tu::char_count(words);
      pairs.push_back(Pair{std::move(words), r->get_ref<const std::string&>(), chars});
    };
    // The value's whole text only. Its `spellings` add nothing a name's
    // words would not read alike (other white space, invisible characters),
    // or are the pieces of a value cut by a page break, which are not values
    // of their own.
    auto o = entry.find("original");
    if (o == entry.end() || !o->is_string()) continue;
    add(*o);
  }
  if (pairs.empty()) return std::string(name);
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.chars > b.chars; });
  std::vector<std::pair<std::size_t, std::size_t>> origin;
  const std::string words = name_words(name, &origin);
  std::vector<std::string_view> needles;
  for (const Pair& p : pairs) needles.push_back(p.words);
  NeedleMatcher matcher(needles);
  std::vector<NeedleMatcher::Match> found;
  matcher.find(words, found);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
  });
  std::vector<char> taken(words.size(), 0);
  struct Cut {
    std::size_t start;
    std::size_t end;  // in `name`
    std::string_view replacement;
  };
  std::vector<Cut> cuts;
  for (const auto& m : found) {
    const std::size_t end = m.start + pairs[m.needle].words.size();
    if (std::find(taken.begin() + static_cast<std::ptrdiff_t>(m.start),
                  taken.begin() + static_cast<std::ptrdiff_t>(end),
                  1) != taken.begin() + static_cast<std::ptrdiff_t>(end))
      continue;
    std::fill(taken.begin() + static_cast<std::ptrdiff_t>(m.start), taken.begin() + static_cast<std::ptrdiff_t>(end),
              1);
    cuts.push_back(Cut{origin[m.start].first, origin[end - 1].second, pairs[m.needle].replacement});
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.start < b.start; });
  std::string out;
  std::size_t last = 0;
  for (const Cut& c : cuts) {
    out.append(name.substr(last, c.start - last));
    out.append(c.replacement);
    last = c.end;
  }
  out.append(name.substr(last));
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
    // after its parties): it is masked with the same mapping, its words
    // read apart from the marks that join them and from letter case.
    if (Json& report = doc["report"]; report.is_object()) {
      if (auto it = report.find("filename"); it != report.end() && it->is_string()) {
        *it = mask_file_name(it->get_ref<const std::string&>(), doc["mapping"]);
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
