// The page's road of one document for the rule tests. See pipeline_driver.h.
#include "pipeline_driver.h"

#include <cstdlib>
#include <future>

#include <fmt/format.h>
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
  // Reports success without sending anything, so a command that emits progress carries on as if
  // the page had heard it.
  bool emit_json(std::string_view, std::string) override { return true; }
  void open_dialog(commands::OpenDialogOptions, std::move_only_function<void(std::vector<std::string>)> done) override {
    // The callback is called at once with an empty selection, so a command that waits for a choice
    // is not left hanging without a window.
    done({});
  }
  commands::AppDirs dirs() const override { return {}; }
};

}  // namespace

// Owns the application state and the router that shares it. The two helpers peel off the two
// layers of an answer: call() gives the bare value, engine() the data inside an envelope.
struct PipelineDriver::Impl {
  std::shared_ptr<commands::AppState> state;
  std::unique_ptr<commands::Router> router;

  // The answer of one command: its value, or its error as text.
  std::expected<Json, std::string> call(std::string_view name, Json args) {
    std::promise<commands::Answer> answer;
    auto got = answer.get_future();
    // The callback holds a reference to the local promise, so this function must not return before
    // the answer is in. It has to run exactly once: a second call would throw, and with none get()
    // would wait forever.
    router->dispatch(name, std::move(args), [&answer](commands::Answer a) { answer.set_value(std::move(a)); });
    commands::Answer a = got.get();
    // The command name is put in front of the error, which tells a failing test which step broke.
    if (!a.ok) return std::unexpected(fmt::format("{}: {}", name, a.json));
    return Json::parse(a.json);
  }
  // The data of an engine command's answer envelope.
  std::expected<Json, std::string> engine(std::string_view name, Json args) {
    auto reply = call(name, std::move(args));
    if (!reply) return reply;
    // A command can succeed and still carry a failed envelope. A missing "success" field counts as
    // failure.
    if (!reply->value("success", false)) return std::unexpected(fmt::format("{}: {}", name, reply->dump()));
    return (*reply)["data"];
  }
};

PipelineDriver::PipelineDriver(const fs::path& scratch, const std::string& zorvin, const std::string& rules_dir)
    : impl_(std::make_unique<Impl>()) {
  // Both folders are made before the variables below name them.
  fs::create_directories(scratch / "user");
  fs::create_directories(scratch / "models");
  ::setenv("ORVEK_USER_CONFIG_DIR", (scratch / "user").c_str(), 1);
  ::setenv("ORVEK_MODELS__DIRECTORY", (scratch / "models").c_str(), 1);
  ::setenv("ORVEK__GLINER__ENABLED", "false", 1);
  ::setenv("ORVEK__SLM__ENABLED", "false", 1);
  ::setenv("ORVEK__ZORVIN__ENABLED", "true", 1);
  ::setenv("ORVEK__ZORVIN__BINARY_PATH", zorvin.c_str(), 1);
  ::setenv("ORVEK__REGEX__RULES_DIR", rules_dir.c_str(), 1);
  // The names are built from the capability, so "CHUNKING" sets ORVEK__ZORVIN__CHUNKING to
  // "native". setenv copies its strings, so the temporary may die after the call.
  for (const char* capability : {"CHUNKING", "FUSION", "MASKING", "GLINER", "MODELS", "OCR", "SLM"})
    ::setenv(fmt::format("ORVEK__ZORVIN__{}", capability).c_str(), "native", 1);
  // Setup runs after all variables are in place, since configuration read before that would miss
  // them.
  impl_->state = lib::run_setup(lib::standard_dirs()).state;
  impl_->router =
      std::make_unique<commands::Router>(lib::runtime_executor(), impl_->state, std::make_shared<QuietApp>());
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
PipelineDriver::~PipelineDriver() = default;

// Each step feeds the next, and the first one to fail ends the run with its own error text.
std::expected<std::vector<FoundEntity>, std::string> PipelineDriver::entities_of(const fs::path& file) {
  auto doc = impl_->call("extract_document", {{"path", file.string()}});
  if (!doc) return std::unexpected(doc.error());
  Json pages = Json::array();
  // Only the number and the text of a page go on to chunking. Both must be present, as operator[]
  // on a const object cannot add a missing key.
  for (const auto& p : (*doc)["pages"]) pages.push_back({{"page_number", p["page_number"]}, {"text", p["text"]}});
  const Json id = (*doc)["document_id"];

  auto chunked = impl_->engine("chunk_document", {{"documentId", id}, {"pages", pages}, {"strategy", nullptr}});
  if (!chunked) return std::unexpected(chunked.error());
  Json chunks = Json::array();
  for (const auto& c : (*chunked)["chunks"])
    chunks.push_back(
        {{"id", c["id"]}, {"text", c["text"]}, {"page_start", c["page_start"]}, {"page_end", c["page_end"]}});

  // This answer has no envelope, hence call() and not engine(); "entities" sits at its top level.
  auto found = impl_->call("detect_regex", {{"documentId", id}, {"chunks", chunks}});
  if (!found) return std::unexpected(found.error());
  std::vector<FoundEntity> out;
  // Finding nothing is a success with an empty list, and the fusion step is left out.
  if ((*found)["entities"].empty()) return out;

  auto fused = impl_->engine("fusion_merge", {{"documentId", id},
                                              {"regexEntities", (*found)["entities"]},
                                              {"glinerEntities", Json::array()},
                                              {"slmNewEntities", Json::array()},
                                              {"slmRejectedIds", Json::array()},
                                              {"slmValidatedIds", Json::array()}});
  if (!fused) return std::unexpected(fused.error());
  for (const auto& e : (*fused)["entities"]) {
    // A missing field becomes an empty text or 0 instead of an error.
    out.push_back({e.value("label", ""), e.value("text", ""), e.value("confidence", 0.0), e.value("source", "")});
  }
  return out;
}

// Runs the import step alone. Each page is followed by a newline, so even a single page ends with
// one, and a document without pages gives an empty string.
std::expected<std::string, std::string> PipelineDriver::text_of(const fs::path& file) {
  auto doc = impl_->call("extract_document", {{"path", file.string()}});
  if (!doc) return std::unexpected(doc.error());
  std::string text;
  for (const auto& p : (*doc)["pages"]) text += p.value("text", "") + "\n";
  return text;
}

}  // namespace orvek::regex::testing
