// Benchmark of the road of one document, command by command through the
// same router the window uses, as the page drives it: "extract_document",
// "chunk_document", "detect_regex", "fusion_merge" and "masking_export"
// (txt), with the span model and the language model switched off in the
// settings and zorvin started beforehand (its start, and the first load of
// the recognition networks, timed apart).
// - a generated text PDF: target, the whole road under 2 s (run it under
//   `taskset -c 0,1` for the two-core figure);
// - a scanned PDF with real recognition: target, the whole road within 10%
//   of the time zorvin takes to recognise the same pages alone.
//
//   bench_road            20-page text PDF, 5-page scanned PDF
//   bench_road --smoke    3 pages and 1 page, for CI
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "commands/commands.h"
#include "documents/pdf_ocr.h"
#include "fixtures.h"
#include "lib/startup.h"
#include "sidecar/manager.h"
#include "worker/worker.h"
#include "zorvin_worker.h"

namespace fs = std::filesystem;
using namespace orvek;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

template <class T>
T wait(runtime::Task<T> task) {
  return asio::co_spawn(lib::runtime_executor(), std::move(task), asio::use_future).get();
}

// Events are counted, not shown; dialogs never open here.
class QuietApp : public commands::AppHandle {
 public:
  bool emit_json(std::string_view, std::string) override {
    ++events;
    return true;
  }
  void open_dialog(commands::OpenDialogOptions, std::move_only_function<void(std::vector<std::string>)> done) override {
    done({});
  }
  commands::AppDirs dirs() const override { return {}; }
  std::atomic<int> events{0};
};

struct Call {
  bool ok = false;
  Json value;
};

Call call(commands::Router& router, std::string_view name, Json args) {
  std::promise<commands::Answer> answer;
  auto got = answer.get_future();
  router.dispatch(name, std::move(args), [&answer](commands::Answer a) { answer.set_value(std::move(a)); });
  commands::Answer a = got.get();
  return Call{a.ok, Json::parse(a.json)};
}

[[noreturn]] void fail(std::string_view stage, const Json& why) {
  fmt::print(stderr, "{} failed: {}\n", stage, why.dump());
  std::exit(1);
}

// Lines of words, every other one with a value the rules find: an e-mail
// address, a valid Saudi IBAN or a mobile number. Short enough to stay on
// the page at the fixture's type sizes.
std::string page_text(std::mt19937& rng, int page, int lines, bool scanned) {
  static const char* kWords[] = {"invoice", "Riyadh", "contract", "account", "branch", "court", "amount", "office"};
  std::string s;
  for (int l = 0; l < lines; ++l) {
    if (l) s += '\n';
    switch (l % 6) {
      case 1:
        s += fmt::format("mail {}x{}@example.com", page, l);
        break;
      case 3:
        s += "IBAN SA0380000000608010167519";
        break;
      case 5:
        s += fmt::format("phone 05{:08}", rng() % 100000000);
        break;
      default:
        for (int w = 0; w < 3; ++w) s += fmt::format("{}{}", w ? " " : "", kWords[rng() % 8]);
    }
  }
  if (scanned) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

struct Road {
  double extract = 0, chunk = 0, rules = 0, fusion = 0, masking = 0;
  std::size_t pages = 0, chunks = 0, entities = 0;
  std::string masked;
  [[nodiscard]] double total() const { return extract + chunk + rules + fusion + masking; }
};

Json pages_of(const Json& doc) {
  Json out = Json::array();
  for (const auto& p : doc["pages"]) out.push_back({{"page_number", p["page_number"]}, {"text", p["text"]}});
  return out;
}

Road road(commands::Router& router, const fs::path& file) {
  Road r;
  auto t = Clock::now();
  Call doc = call(router, "extract_document", {{"path", file.string()}});
  r.extract = since(t);
  if (!doc.ok) fail("extract_document", doc.value);
  const Json id = doc.value["document_id"];
  const Json pages = pages_of(doc.value);
  r.pages = pages.size();

  t = Clock::now();
  Call chunked = call(router, "chunk_document", {{"documentId", id}, {"pages", pages}, {"strategy", nullptr}});
  r.chunk = since(t);
  if (!chunked.ok || !chunked.value["success"].get<bool>()) fail("chunk_document", chunked.value);
  Json chunks = Json::array();
  for (const auto& c : chunked.value["data"]["chunks"])
    chunks.push_back(
        {{"id", c["id"]}, {"text", c["text"]}, {"page_start", c["page_start"]}, {"page_end", c["page_end"]}});
  r.chunks = chunks.size();

  t = Clock::now();
  Call found = call(router, "detect_regex", {{"documentId", id}, {"chunks", chunks}});
  r.rules = since(t);
  if (!found.ok) fail("detect_regex", found.value);
  const Json regex_entities = found.value["entities"];

  Json fused = Json::array();
  if (!regex_entities.empty()) {
    t = Clock::now();
    Call merged = call(router, "fusion_merge",
                       {{"documentId", id},
                        {"regexEntities", regex_entities},
                        {"glinerEntities", Json::array()},
                        {"slmNewEntities", Json::array()},
                        {"slmRejectedIds", Json::array()},
                        {"slmValidatedIds", Json::array()}});
    r.fusion = since(t);
    if (!merged.ok || !merged.value["success"].get<bool>()) fail("fusion_merge", merged.value);
    fused = merged.value["data"]["entities"];
  }
  r.entities = fused.size();

  t = Clock::now();
  Call masked = call(router, "masking_export",
                     {{"format", "txt"},
                      {"documentId", id},
                      {"filename", file.filename().string()},
                      {"pages", pages},
                      {"entities", fused},
                      {"sourcePath", file.string()}});
  r.masking = since(t);
  if (!masked.ok || !masked.value["success"].get<bool>()) fail("masking_export", masked.value);
  r.masked = masked.value["data"]["content"].get<std::string>();
  return r;
}

void print_road(const char* name, const Road& r) {
  fmt::print("{}: {} pages, {} chunks, {} entities\n", name, r.pages, r.chunks, r.entities);
  fmt::print(
      "  extract {:8.1f} ms\n  chunk   {:8.1f} ms\n  rules   {:8.1f} ms\n  fusion  {:8.1f} ms\n"
      "  masking {:8.1f} ms\n  total   {:8.1f} ms\n",
      r.extract * 1e3, r.chunk * 1e3, r.rules * 1e3, r.fusion * 1e3, r.masking * 1e3, r.total() * 1e3);
}

// The values put in the pages must be gone from the masked text.
void check_masked(const char* name, const Road& r) {
  for (const char* value : {"SA0380000000608010167519", "@example.com", "@EXAMPLE.COM"}) {
    if (r.masked.find(value) != std::string::npos) {
      fmt::print(stderr, "{}: \"{}\" is still in the masked text\n", name, value);
      std::exit(1);
    }
  }
  if (r.entities == 0) {
    fmt::print(stderr, "{}: no entity was found\n", name);
    std::exit(1);
  }
}

runtime::Task<std::shared_ptr<worker::WorkerClient>> zorvin_client(commands::AppState& state) {
  auto m = co_await state.sidecar->lock();
  co_return m->client;
}

// Recognition of the given page images alone, one request per page as the
// import sends them.
double recognise(worker::WorkerClient& client, const std::vector<fs::path>& images) {
  const auto t = Clock::now();
  for (std::size_t i = 0; i < images.size(); ++i) {
    Json payload = {{"document_id", "bench"},
                    {"include_blocks", true},
                    {"include_confidence", true},
                    {"pages", Json::array({{{"image_path", images[i].string()}, {"page_number", i + 1}}})},
                    {"source_path", images[i].string()},
                    {"source_type", "image"}};
    auto reply = wait(client.request_with_timeout("ocr_process", std::move(payload), 300));
    if (!reply || !reply->success)
      fail("ocr_process", reply ? Json(reply->error ? reply->error->message : "") : Json(reply.error()));
  }
  return since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const int text_pages = smoke ? 3 : 20;
  const int scanned_pages = smoke ? 1 : 5;
  spdlog::set_level(spdlog::level::warn);

  documents::testing::ScratchDir dir;
  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  const bool networks = documents::testing::make_ocr_models_dir(models);
  // The settings of the run: no span model, no language model, zorvin
  // serving every capability, the user's own preferences left out.
  fs::create_directories(dir.path() / "user");
  ::setenv("ORVEK_USER_CONFIG_DIR", (dir.path() / "user").c_str(), 1);
  ::setenv("ORVEK_MODELS__DIRECTORY", models.c_str(), 1);
  ::setenv("ORVEK__GLINER__ENABLED", "false", 1);
  ::setenv("ORVEK__SLM__ENABLED", "false", 1);
  ::setenv("ORVEK__ZORVIN__ENABLED", "true", 1);
  ::setenv("ORVEK__ZORVIN__BINARY_PATH", ZORVIN_BINARY, 1);
  ::setenv("ORVEK__REGEX__RULES_DIR", ORVEK_SHIPPED_RULES, 1);
  for (const char* capability : {"CHUNKING", "FUSION", "MASKING", "GLINER", "MODELS", "OCR", "SLM"})
    ::setenv(fmt::format("ORVEK__ZORVIN__{}", capability).c_str(), "native", 1);

  auto setup = lib::run_setup(lib::standard_dirs());
  auto app = std::make_shared<QuietApp>();
  commands::Router router(lib::runtime_executor(), setup.state, app);

  auto t = Clock::now();
  Call info = call(router, "chunk_info", Json::object());  // starts zorvin
  const double start = since(t);
  if (!info.ok) fail("zorvin start", info.value);
  fmt::print("zorvin start (with its first request): {:.1f} ms\n", start * 1e3);

  std::mt19937 rng(19);
  std::vector<documents::testing::PdfPageSpec> typed;
  for (int p = 1; p <= text_pages; ++p) typed.push_back({page_text(rng, p, 30, false), false});
  const fs::path text_pdf = dir.path() / "typed.pdf";
  documents::testing::write_pdf(text_pdf, typed);
  road(router, text_pdf);  // warm-up: page caches, first rule and chunk run
  Road text = road(router, text_pdf);
  print_road("text PDF", text);
  check_masked("text PDF", text);
  fmt::print("  target: under 2000 ms -> {}\n", text.total() < 2.0 ? "met" : "NOT met");

  if (!networks) {
    fmt::print("scanned PDF: skipped (recognition networks missing)\n");
    return 0;
  }
  std::vector<documents::testing::PdfPageSpec> scans;
  for (int p = 1; p <= scanned_pages; ++p) scans.push_back({page_text(rng, p, 12, true), true});
  const fs::path scan_pdf = dir.path() / "scanned.pdf";
  documents::testing::write_pdf(scan_pdf, scans);
  std::vector<fs::path> images;
  for (int p = 1; p <= scanned_pages; ++p) {
    images.push_back(dir.path() / fmt::format("page-{}.png", p));
    if (!documents::pdf_ocr::render_page_png(scan_pdf, static_cast<std::uint32_t>(p), images.back()))
      fail("render", Json(p));
  }
  auto client = wait(zorvin_client(*setup.state));
  if (!client) fail("zorvin client", Json(nullptr));
  t = Clock::now();
  recognise(*client, {images.front()});  // loads the recognition networks
  fmt::print("recognition networks load (with one page): {:.1f} ms\n", since(t) * 1e3);

  const double recognition = recognise(*client, images);
  Road scanned = road(router, scan_pdf);
  print_road("scanned PDF", scanned);  // recognised text: the values are not checked
  const double ratio = scanned.total() / recognition;
  fmt::print("  recognition alone {:8.1f} ms; road / recognition = {:.3f}\n", recognition * 1e3, ratio);
  fmt::print("  target: within 10% of recognition -> {}\n", ratio <= 1.10 ? "met" : "NOT met");
  fmt::print("events sent: {}\n", app->events.load());
  return 0;
}
