// The page's road of one document for the pipeline tests. See pipeline_driver.h.
#include "pipeline_driver.h"

#include <cstdlib>
#include <future>

#include <fmt/format.h>
#include <orvek/text/text.h>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "lib/startup.h"

namespace orvek::regex::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Events are dropped and dialogs never open.
class QuietApp : public commands::AppHandle {
 public:
  bool emit_json(std::string_view, std::string) override { return true; }
  void open_dialog(commands::OpenDialogOptions, std::move_only_function<void(std::vector<std::string>)> done) override {
    done({});
  }
  commands::AppDirs dirs() const override { return {}; }
};

}  // namespace

struct PipelineDriver::Impl {
  std::shared_ptr<commands::AppState> state;
  std::unique_ptr<commands::Router> router;

  // The answer of one command: its value, or its error as text.
  std::expected<Json, std::string> call(std::string_view name, Json args) {
    std::promise<commands::Answer> answer;
    auto got = answer.get_future();
    router->dispatch(name, std::move(args), [&answer](commands::Answer a) { answer.set_value(std::move(a)); });
    commands::Answer a = got.get();
    if (!a.ok) return std::unexpected(fmt::format("{}: {}", name, a.json));
    return Json::parse(a.json);
  }
  // The data of an engine command's answer envelope.
  std::expected<Json, std::string> engine(std::string_view name, Json args) {
    auto reply = call(name, std::move(args));
    if (!reply) return reply;
    if (!reply->value("success", false)) return std::unexpected(fmt::format("{}: {}", name, reply->dump()));
    return (*reply)["data"];
  }
};

PipelineDriver::PipelineDriver(const fs::path& scratch, const std::string& zorvin, const std::string& rules_dir)
    : impl_(std::make_unique<Impl>()) {
  fs::create_directories(scratch / "user");
  fs::create_directories(scratch / "models");
  fs::create_directories(scratch / "data");
  ::setenv("ORVEK_USER_CONFIG_DIR", (scratch / "user").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);  // the mapping and hash keys
  ::setenv("ORVEK_MODELS__DIRECTORY", (scratch / "models").c_str(), 1);
  ::setenv("ORVEK__GLINER__ENABLED", "false", 1);
  ::setenv("ORVEK__SLM__ENABLED", "false", 1);
  ::setenv("ORVEK__ZORVIN__ENABLED", "true", 1);
  ::setenv("ORVEK__ZORVIN__BINARY_PATH", zorvin.c_str(), 1);
  ::setenv("ORVEK__REGEX__RULES_DIR", rules_dir.c_str(), 1);
  for (const char* capability : {"CHUNKING", "FUSION", "MASKING", "GLINER", "MODELS", "OCR", "SLM"})
    ::setenv(fmt::format("ORVEK__ZORVIN__{}", capability).c_str(), "native", 1);
  impl_->state = lib::run_setup(lib::standard_dirs()).state;
  impl_->router =
      std::make_unique<commands::Router>(lib::runtime_executor(), impl_->state, std::make_shared<QuietApp>());
}

PipelineDriver::~PipelineDriver() = default;

std::expected<ReviewedDocument, std::string> PipelineDriver::review(const fs::path& file) {
  auto doc = impl_->call("extract_document", {{"path", file.string()}});
  if (!doc) return std::unexpected(doc.error());
  ReviewedDocument reviewed{file, (*doc)["document_id"].get<std::string>(), Json::array(), Json::array()};
  for (const auto& p : (*doc)["pages"])
    reviewed.pages.push_back({{"page_number", p["page_number"]}, {"text", p["text"]}});
  const std::string& id = reviewed.document_id;

  auto chunked =
      impl_->engine("chunk_document", {{"documentId", id}, {"pages", reviewed.pages}, {"strategy", nullptr}});
  if (!chunked) return std::unexpected(chunked.error());
  Json chunks = Json::array();
  for (const auto& c : (*chunked)["chunks"])
    chunks.push_back(
        {{"id", c["id"]}, {"text", c["text"]}, {"page_start", c["page_start"]}, {"page_end", c["page_end"]}});

  auto found = impl_->call("detect_regex", {{"documentId", id}, {"chunks", chunks}});
  if (!found) return std::unexpected(found.error());
  if ((*found)["entities"].empty()) return reviewed;  // the page skips fusion

  auto fused = impl_->engine("fusion_merge", {{"documentId", id},
                                              {"regexEntities", (*found)["entities"]},
                                              {"glinerEntities", Json::array()},
                                              {"slmNewEntities", Json::array()},
                                              {"slmRejectedIds", Json::array()},
                                              {"slmValidatedIds", Json::array()}});
  if (!fused) return std::unexpected(fused.error());
  reviewed.entities = (*fused)["entities"];
  return reviewed;
}

std::expected<std::vector<FoundEntity>, std::string> PipelineDriver::entities_of(const fs::path& file) {
  auto reviewed = review(file);
  if (!reviewed) return std::unexpected(reviewed.error());
  std::vector<FoundEntity> out;
  for (const auto& e : reviewed->entities) {
    out.push_back({e.value("label", ""), e.value("text", ""), e.value("confidence", 0.0), e.value("source", "")});
  }
  return out;
}

std::expected<void, std::string> PipelineDriver::set_strategy(std::string_view strategy) {
  auto saved = impl_->call("set_masking_config", {{"defaultStrategy", strategy}});
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::expected<Json, std::string> PipelineDriver::export_as(const ReviewedDocument& doc, std::string_view format) {
  Json accepted = Json::array();
  for (const Json& e : doc.entities) {
    if (e.value("status", "") == "accepted") accepted.push_back(e);
  }
  return impl_->engine("masking_export", {{"format", format},
                                          {"documentId", doc.document_id},
                                          {"filename", doc.path.filename().string()},
                                          {"pages", doc.pages},
                                          {"entities", std::move(accepted)},
                                          {"sourcePath", doc.path.string()}});
}

std::expected<std::string, std::string> PipelineDriver::demask(std::string_view text, const Json& mapping) {
  static constexpr std::string_view kRowKeys[] = {"label", "original", "replacement", "page",
                                                  "start", "end",      "spellings",   "places"};
  Json rows = Json::array();
  for (const Json& entry : mapping) {
    Json row = Json::object();
    for (std::string_view key : kRowKeys) {
      if (auto v = entry.find(key); v != entry.end()) row[std::string(key)] = *v;
    }
    rows.push_back(std::move(row));
  }
  auto data = impl_->engine("masking_demask", {{"text", text}, {"mapping", std::move(rows)}, {"format", "text"}});
  if (!data) return std::unexpected(data.error());
  return data->value("demasked_text", "");
}

void accept_all(ReviewedDocument& doc) {
  for (Json& e : doc.entities) e["status"] = "accepted";
}

namespace {

// The length of `text` in UTF-16 units, as the page's strings count it.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += orvek::text::next_char(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

void add_entity(ReviewedDocument& doc, std::string_view text, std::string_view label, std::uint32_t page) {
  const std::string typed(orvek::text::trim(text));
  Json start = nullptr;
  Json end = nullptr;
  for (const Json& p : doc.pages) {
    if (p.value("page_number", 0u) != page) continue;
    const std::string page_text = p.value("text", "");
    if (auto at = page_text.find(typed); at != std::string::npos) {
      start = utf16_length(std::string_view(page_text).substr(0, at));
      end = start.get<std::size_t>() + utf16_length(typed);
    }
    break;
  }
  const std::string id = fmt::format("manual_{}", doc.entities.size());
  doc.entities.push_back({{"id", id},
                          {"label", label},
                          {"text", typed},
                          {"start", start},
                          {"end", end},
                          {"confidence", 1},
                          {"sources", {"manual"}},
                          {"status", "accepted"},
                          {"page", page},
                          {"chunk", nullptr},
                          {"rule", nullptr}});
}

std::expected<std::string, std::string> PipelineDriver::text_of(const fs::path& file) {
  auto doc = impl_->call("extract_document", {{"path", file.string()}});
  if (!doc) return std::unexpected(doc.error());
  std::string text;
  for (const auto& p : (*doc)["pages"]) text += p.value("text", "") + "\n";
  return text;
}

}  // namespace orvek::regex::testing
