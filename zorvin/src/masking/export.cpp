// "masking_export": the txt or JSON content of a masked export, from a
// masked result passed back in or from masking the payload afresh. Tested by
// tests/masking/demask_test.cpp and tests/service/text_process_test.cpp.
#include <optional>
#include <string>
#include <string_view>

#include <orvek/protocol/protocol.h>

#include <orvek/text/text.h>
#include "masking/masking.h"

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

// The export content: `doc` written with the line protocol's forms of
// strings and numbers, then indented. nullopt when it cannot be written.
std::optional<std::string> export_content(const Json& doc) {
  auto text = orvek::protocol::indented_json(doc);
  if (!text) return std::nullopt;
  return std::move(*text);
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
    auto written = export_content(doc);
    content = written ? std::move(*written) : std::string("{}");
  }

  Json data = Json::object();
  data["content"] = std::move(content);
  data["format"] = format;
  data["mapping"] = member("mapping");
  data["mode"] = "rebuild";
  data["path"] = nullptr;
  data["report"] = member("report");
  return data;
}

}  // namespace zorvin::masking
