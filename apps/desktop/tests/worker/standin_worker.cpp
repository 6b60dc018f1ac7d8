// A stand-in worker for the worker-process tests: one program, several modes,
// for the misbehaviours a real worker rarely shows (silence, early exit,
// answers out of order, unknown ids, progress lines, bad bytes, floods of
// standard error, slow answers). It also plays the Python engine's
// interpreter and its `uv`:
//   standin                      zorvin-like: mode from $ORVEK_STANDIN_MODE
//   standin <script>             interpreter: mode from the script's "mode=" line
//   standin run python <script>  `uv run python <script>`
//   standin -c <code>            the environment's import check: exit 0, or 1
//                                when "<program>.no-packages" exists
// Modes: echo (default), silent, exit_early, exit_in_handshake, ping_fails, ping_no_error,
// stderr_flood, proxy (below), and for "models_ensure" models_failed, models_lower_failed and
// models_refused. Actions of the serving modes are listed in serve().
// With $ORVEK_STANDIN_RECORD set, every request is appended to that file as
// one line "<pid> <action>", so a test can see what each process was sent.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;
std::mutex out_mutex;

void write_fd(int fd, const std::string& bytes) {
  std::lock_guard lock(out_mutex);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(0);  // the reader is gone
    done += static_cast<std::size_t>(n);
  }
}

void out_line(const std::string& line) { write_fd(1, line + "\n"); }
void err_line(const std::string& line) { write_fd(2, line + "\n"); }

void respond(const std::string& id, bool success, const Json& data, const Json& error = nullptr) {
  Json r = {{"id", id},
            {"version", "1.0"},
            {"success", success},
            {"timestamp", "2026-01-01T00:00:00.000Z"},
            {"data", success ? data : Json(nullptr)},
            {"error", error}};
  out_line(r.dump());
}

void record(const std::string& action) {
  const char* path = std::getenv("ORVEK_STANDIN_RECORD");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::to_string(::getpid()) + " " + action + "\n";
  (void)::write(fd, line.data(), line.size());  // one append: lines of several processes never mix
  ::close(fd);
}

Json environment() {
  Json env = Json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

int serve(const std::string& mode, const std::vector<std::string>& argv) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("id") || !req["id"].is_string()) {
      respond("unknown", false, nullptr, {{"code", "INVALID_REQUEST"}, {"message", "bad request"}});
      continue;
    }
    const std::string id = req["id"];
    const std::string action = req.value("action", "");
    const Json payload = req.value("payload", Json::object());
    record(action);
    if (action == "ping") {
      if (mode == "ping_fails")
        respond(id, false, nullptr, {{"code", "NOT_READY"}, {"message", "engine warming up"}});
      else if (mode == "ping_no_error")
        respond(id, false, nullptr);
      else
        respond(id, true, {{"message", "pong"}});
    } else if (action == "shutdown") {
      respond(id, true, {{"message", "shutting down"}});
      return 0;
    } else if (action == "standin_env") {
      respond(id, true, {{"env", environment()}, {"argv", argv}, {"cwd", std::filesystem::current_path().string()}});
    } else if (action == "echo") {
      respond(id, true, payload);
    } else if (action == "sleep") {
      int ms = payload.value("ms", 100);
      std::thread([id, ms, payload] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        respond(id, true, payload);
      }).detach();
    } else if (action == "progress") {
      int count = payload.value("count", 1);
      for (int i = 0; i < count; ++i) out_line(Json{{"kind", "progress"}, {"id", id}, {"n", i}}.dump());
      respond(id, true, {{"sent", count}});
    } else if (action == "invalid_line") {
      out_line("not json");
      out_line(Json{{"id", id}}.dump());
      out_line("   ");
      respond(id, true, {{"after", "invalid"}});
    } else if (action == "invalid_with_content") {  // invalid lines that carry a national ID
      out_line(R"({"id":")" + id + R"(","version":"1.0","success":"1012345678","timestamp":"t"})");
      out_line(R"({"id":"1012345678\q"})");
      respond(id, true, {{"after", "invalid"}});
    } else if (action == "unknown_id") {
      respond("unknown", false, nullptr, {{"code", "INVALID_REQUEST"}, {"message", "stray"}});
      respond(id, true, {{"after", "unknown"}});
    } else if (action == "stderr") {
      for (const auto& l : payload.value("lines", Json::array())) err_line(l.get<std::string>());
      respond(id, true, {{"lines", payload.value("lines", Json::array()).size()}});
    } else if (action == "stderr_raw") {
      write_fd(2, payload.value("raw", ""));
      respond(id, true, nullptr);
    } else if (action == "exit") {
      for (const auto& l : payload.value("stderr", Json::array())) err_line(l.get<std::string>());
      std::_Exit(payload.value("code", 1));
    } else if (action == "models_status") {
      // Rows as an engine may send them: complete, without a name, without a state, a name that is no text.
      respond(id, true,
              {{"models", Json::array({Json{{"name", "ocr"}, {"state", "AVAILABLE"}, {"detail", "ready"}, {"size", 1}},
                                       Json{{"state", "AVAILABLE"}}, Json{{"name", "gliner"}, {"detail", 3}},
                                       Json{{"name", 7}, {"state", "NOT_FOUND"}}})}});
    } else if (action == "models_ensure") {
      // Two progress lines, then one row per name: "FAILED" (mode models_failed) or
      // "failed" (models_lower_failed) for gliner; models_refused answers a failure.
      out_line(Json{{"kind", "progress"}, {"id", id}}.dump());
      out_line(Json{{"kind", "progress"},
                    {"id", id},
                    {"data",
                     {{"stage", "downloading"},
                      {"name", "gliner"},
                      {"percent", 42.6},
                      {"bytes_done", 426},
                      {"bytes_total", 1000}}}}
                   .dump());
      if (mode == "models_refused") {
        respond(id, false, nullptr, {{"code", "MODELS_ENSURE_FAILED"}, {"message", "disk full"}});
      } else {
        Json rows = Json::array();
        for (const auto& n : payload.value("names", Json::array())) {
          std::string state = "AVAILABLE";
          if (n == "gliner" && mode == "models_failed") state = "FAILED";
          if (n == "gliner" && mode == "models_lower_failed") state = "failed";
          rows.push_back({{"name", n}, {"state", state}});
        }
        respond(id, true, {{"models", rows}, {"names", payload.value("names", Json(nullptr))}});
      }
    } else if (action == "bad_utf8") {
      write_fd(1, std::string("\xff\xfe bad\n"));
      respond(id, true, nullptr);
      for (int i = 0; i < 64; ++i) out_line(std::string(4096, 'x'));  // more than a pipe holds
    } else {
      respond(id, false, nullptr, {{"code", "UNKNOWN_ACTION"}, {"message", "unknown action: " + action}});
    }
  }
  return 0;
}

// Mode "proxy": a pass-through in front of the program named by
// $ORVEK_STANDIN_PROXY_TARGET (the real zorvin), line by line both ways,
// that answers a few actions itself, one at a time like the worker:
//   proxy_bad_byte          writes one byte that is not UTF-8 and a line end, no answer
//   proxy_big_line {bytes}  answers with data.text of that many "a", written as it goes
//   proxy_busy {ms}         answers after using the processor for that long
//   proxy_hang {ms}         answers after sleeping that long (no processor time)
int proxy(const char* target) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[0]);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::close(from_child[1]);
    ::execl(target, target, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::thread([fd = from_child[0]] {
    FILE* in = ::fdopen(fd, "r");
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, in)) > 0) write_fd(1, std::string(buf, static_cast<std::size_t>(n)));
    std::_Exit(0);  // the worker is gone
  }).detach();
  std::string line;
  while (std::getline(std::cin, line)) {
    Json req = Json::parse(line, nullptr, false);
    const std::string action = req.is_object() ? req.value("action", "") : "";
    if (!action.starts_with("proxy_")) {
      line += '\n';
      for (std::size_t done = 0; done < line.size();) {
        ssize_t w = ::write(to_child[1], line.data() + done, line.size() - done);
        if (w <= 0) return 0;
        done += static_cast<std::size_t>(w);
      }
      continue;
    }
    const std::string id = req.value("id", "");
    const Json payload = req.value("payload", Json::object());
    if (action == "proxy_bad_byte") {
      write_fd(1, "\xff\n");
    } else if (action == "proxy_big_line") {
      const std::size_t bytes = payload.value("bytes", std::size_t{0});
      std::lock_guard lock(out_mutex);
      auto put = [](const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
          ssize_t w = ::write(1, text.data() + done, text.size() - done);
          if (w <= 0) std::_Exit(0);
          done += static_cast<std::size_t>(w);
        }
      };
      put(R"({"id":")" + id +
          R"(","version":"1.0","success":true,"timestamp":"2026-01-01T00:00:00.000Z","data":{"text":")");
      const std::string chunk(1 << 20, 'a');
      for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        put(chunk.substr(0, n));
        left -= n;
      }
      put("\"}}\n");
    } else if (action == "proxy_busy") {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(payload.value("ms", 100));
      volatile std::uint64_t spin = 0;
      while (std::chrono::steady_clock::now() < until) spin = spin + 1;
      respond(id, true, {{"busy", true}});
    } else if (action == "proxy_hang") {
      std::this_thread::sleep_for(std::chrono::milliseconds(payload.value("ms", 100)));
      respond(id, true, {{"hung", true}});
    }
  }
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the relay's last lines
  return 0;
}

std::string mode_of_script(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("mode=", 0) == 0) return line.substr(5);
  }
  return "echo";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string mode;
  if (args.size() >= 3 && args[1] == "-c") {
    return std::filesystem::exists(args[0] + ".no-packages") ? 1 : 0;
  } else if (args.size() >= 4 && args[1] == "run" && args[2] == "python") {
    mode = mode_of_script(args[3]);
  } else if (args.size() >= 2) {
    mode = mode_of_script(args[1]);
  } else {
    const char* m = std::getenv("ORVEK_STANDIN_MODE");
    mode = m ? m : "echo";
  }

  if (mode == "proxy") {
    const char* target = std::getenv("ORVEK_STANDIN_PROXY_TARGET");
    return target ? proxy(target) : 2;
  }
  if (mode == "silent") {
    std::string sink;
    while (std::getline(std::cin, sink)) {
    }
    return 0;
  }
  if (mode == "exit_in_handshake") {  // outlives the start's pause, then dies before answering
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    err_line("failed while loading");
    return 3;
  }
  if (mode == "exit_early") {
    for (int i = 1; i <= 5; ++i) err_line("early failure " + std::to_string(i));
    return 3;
  }
  if (mode == "exit_on_request") {  // like exit_early, once the first request line is read
    std::string request;
    std::getline(std::cin, request);
    for (int i = 1; i <= 5; ++i) err_line("early failure " + std::to_string(i));
    return 3;
  }
  if (mode == "stderr_flood") {
    std::string chunk(1000, 'e');
    for (int i = 0; i < 4096; ++i) err_line(chunk);  // about 4 MiB
    err_line("flood done");
  }
  return serve(mode, args);
}
