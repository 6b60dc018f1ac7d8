// The command-line runner. Tested by tests/lib/headless_test.cpp.
#include "lib/headless.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/call.h"
#include "lib/logging.h"
#include "lib/memory_return.h"
#include "lib/startup.h"
#include "orvek/protocol/nesting.h"
#include "orvek/protocol/protocol.h"
#include "orvek/text/text.h"

namespace orvek::lib {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Whole lines from several threads: answers and events share one stream and
// one lock, so lines never interleave.
std::mutex g_line_mutex;

class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line) { write_parts({line}); }
  // One line of several pieces, so a large answer is not copied into a line first.
  void write_parts(std::initializer_list<std::string_view> parts) {
    std::lock_guard g(g_line_mutex);
    for (std::string_view part : parts) out_ << part;
    out_ << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
};

class LineApp : public commands::AppHandle {
 public:
  LineApp(std::ostream& out, commands::AppDirs dirs) : writer_(out), dirs_(std::move(dirs)) {}
  bool emit_json(std::string_view event, std::string payload_json) override {
    writer_.write(R"({"event":)" + nlohmann::json(std::string(event)).dump(-1, ' ', false, kReplace) +
                  R"(,"payload":)" + payload_json + "}");
    return true;
  }
  void open_dialog(commands::OpenDialogOptions, std::move_only_function<void(std::vector<std::string>)> done) override {
    done({});  // no window: every dialog counts as cancelled
  }
  commands::AppDirs dirs() const override { return dirs_; }

 private:
  LineWriter writer_;
  commands::AppDirs dirs_;
};

struct Outstanding {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;
};

void write_answer(LineWriter& writer, const nlohmann::json& id, const commands::Answer& a) {
  writer.write_parts({R"({"id":)", id.dump(-1, ' ', false, kReplace),
                      a.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)", a.json, "}"});
}

}  // namespace

std::shared_ptr<commands::AppHandle> line_app(std::ostream& out, commands::AppDirs dirs) {
  return std::make_shared<LineApp>(out, std::move(dirs));
}

int serve_lines(commands::Router& router, std::istream& in, std::ostream& out) {
  auto writer = std::make_shared<LineWriter>(out);
  auto pending = std::make_shared<Outstanding>();
  std::string line;
  while (std::getline(in, line)) {
    if (orvek::text::is_blank(line)) continue;
    // Depth first, so a line nested too deep never becomes a value; the id
    // is read from the text, so even a line that is not JSON is answered
    // for its request.
    auto outline = protocol::outline_json(line, "id", protocol::kMaxDepth);
    nlohmann::json id = outline.member.value_or(nlohmann::json(nullptr));
    if (outline.depth > protocol::kMaxDepth) {
      write_answer(*writer, id,
                   commands::Answer::error(
                       fmt::format("invalid request line: nested deeper than {} levels", protocol::kMaxDepth)));
      continue;
    }
    // A command's findings that are only handed on stay the line's own bytes.
    auto read = commands::read_call(line);
    if (!read) {
      write_answer(*writer, id, commands::Answer::error(read.error()));
      continue;
    }
    nlohmann::json request = std::move(*read);
    if (request.is_object() && request.contains("id")) id = request["id"];
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
      write_answer(*writer, id,
                   commands::Answer::error("invalid request line: expected {\"id\", \"command\", \"args\"}"));
      continue;
    }
    std::string name = request["command"].get<std::string>();
    memory_moved(line.size());
    // The arguments are moved out, not copied: a request may carry a whole
    // document's pages and findings.
    nlohmann::json args = request.contains("args") ? std::move(request["args"]) : nlohmann::json::object();
    request = nullptr;
    line.clear();
    line.shrink_to_fit();
    {
      std::lock_guard g(pending->mu);
      ++pending->count;
    }
    auto reply = [writer, pending, id](commands::Answer a) {
      write_answer(*writer, id, a);
      memory_moved(a.json.size());
      std::lock_guard g(pending->mu);
      if (--pending->count == 0) pending->cv.notify_all();
    };
    if (!router.dispatch(name, std::move(args), reply)) reply(commands::Answer::error(commands::not_found_text(name)));
  }
  std::unique_lock g(pending->mu);
  pending->cv.wait(g, [&] { return pending->count == 0; });
  return 0;
}

namespace {

// As the window does: once every answer is out, the process ends at once,
// with no clean-up of its own under runtime threads that may still be busy
// (library exit handlers would run beneath them); workers see their input
// end and stop by themselves.
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

void run_headless() {
  if (auto installed = install_logging(LogOptions{.stream = stderr, .filter = std::nullopt, .colour = std::nullopt});
      !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    end_process(1);
  }
  std::ios::sync_with_stdio(false);
  // Reading a request must not flush answers outside the writer's lock.
  std::cin.tie(nullptr);
  auto dirs = standard_dirs();
  Setup setup = run_setup(dirs);
  start_background(setup);
  auto app = line_app(std::cout, dirs);
  commands::Router router(runtime_executor(), setup.state, app);
  end_process(serve_lines(router, std::cin, std::cout));
}

}  // namespace orvek::lib
