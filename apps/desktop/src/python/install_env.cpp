// The engine's Python environment: the `uv` runs that build it, the
// protocol-source rewrite of packaged installations and python-bidi.
#include <cerrno>
#include <fstream>
#include <future>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "install_log.h"
#include "models/util.h"
#include "orvek/protocol/protocol.h"
#include "python/engine_install.h"
#include "python/install.h"
#include "python/start_command.h"
#include "runtime/runtime.h"

namespace fs = std::filesystem;

namespace orvek::python {
namespace {

using models::Error;
namespace d = models::detail;

constexpr std::string_view kPythonVersion = "3.12";
constexpr std::string_view kBidiPin = "python-bidi==0.4.2";
constexpr std::string_view kBidiImport = "from bidi.algorithm import get_display";
constexpr std::string_view kDevProtocolRef = "../../packages/protocol";
constexpr std::string_view kVendorProtocolRef = "vendor/protocol";

// The result of a child that ran to its end, with whatever exit status. Failures to start it or
// wait for it travel as an error code instead.
struct RunOutput {
  runtime::ExitStatus status;
  std::string out;
  std::string err;
};

// A read error ends the loop just like the end of the stream, and the text so far is delivered, so
// the waiting caller is released either way. The promise is held by reference and must outlive the
// task.
runtime::Task<void> drain(runtime::PipeReader reader, std::promise<std::string>& done) {
  std::string text;
  char buf[8192];
  for (;;) {
    auto n = co_await reader.read_some(std::span<char>(buf, sizeof buf));
    if (!n || *n == 0) break;
    text.append(buf, *n);
  }
  done.set_value(std::move(text));
}

// Runs `cmd` to its end with a closed standard input, both output streams
// collected whole (read concurrently, so neither pipe can fill up).
std::expected<RunOutput, std::error_code> run_collect(runtime::Command cmd) {
  cmd.stdio(runtime::Stdio::Null, runtime::Stdio::Piped, runtime::Stdio::Piped);
  // A private runtime with one thread drives both readers while the calling thread blocks on the
  // futures.
  runtime::Runtime rt(1);
  auto child = runtime::Child::spawn(cmd, rt.executor());
  if (!child) return std::unexpected(child.error());
  std::promise<std::string> out_done, err_done;
  auto out_text = out_done.get_future();
  auto err_text = err_done.get_future();
  rt.spawn(drain(*child->take_stdout(), out_done));
  rt.spawn(drain(*child->take_stderr(), err_done));
  RunOutput result;
  // Both streams are read to their end before the process is waited for: a child blocked on a full
  // pipe would never exit.
  result.out = out_text.get();
  result.err = err_text.get();
  auto status = child->wait_blocking();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

// The inherited environment markers are removed so that uv works on the engine's own .venv and not
// on one active in the user's shell. The copy mode makes uv copy packages from its cache instead
// of linking to them.
runtime::Command uv_command(const fs::path& uv, const fs::path& engine_dir) {
  runtime::Command cmd(uv.string());
  cmd.current_dir(engine_dir).set_env("UV_LINK_MODE", "copy");
  cmd.remove_env("VIRTUAL_ENV").remove_env("CONDA_PREFIX").remove_env("CONDA_DEFAULT_ENV");
  return cmd;
}

runtime::Command sync_command(const fs::path& uv, const fs::path& engine_dir, bool frozen) {
  runtime::Command cmd = uv_command(uv, engine_dir);
  cmd.remove_env("CONDA_PYTHON_EXE");
  cmd.arg("sync");
  // With --frozen uv installs from uv.lock as it stands; without it uv may resolve again and
  // update that file.
  if (frozen) cmd.arg("--frozen");
  cmd.arg("--python").arg(std::string(kPythonVersion));
  return cmd;
}

std::string clean(const std::string& bytes) {
  // The trimmed text is copied into a string within this expression, so nothing refers to the
  // temporary afterwards.
  return std::string(orvek::text::trim(orvek::text::to_valid_utf8(bytes)));
}

Error spawn_error(std::string outer, const std::error_code& ec) {
  return Error(ec.message()).with_context(std::move(outer));
}

std::expected<void, Error> rewrite_file(const fs::path& file) {
  auto read = models::detail::read_text_file(file);
  if (!read)
    return std::unexpected(std::move(read.error()).with_context(fmt::format("failed reading {}", d::path_text(file))));
  const std::string& text = *read;
  // A file without the reference is not written at all, which also makes a repeated run harmless.
  if (text.find(kDevProtocolRef) == std::string::npos) return {};
  std::string out;
  out.reserve(text.size());
  // For `path = "../../packages/protocol"` the hit is at 8: the first 8 characters and the new
  // reference are appended, and pos becomes 8 + 23 = 31. The next search finds nothing and appends
  // the closing quote.
  for (std::size_t pos = 0;;) {
    std::size_t hit = text.find(kDevProtocolRef, pos);
    if (hit == std::string::npos) {
      out.append(text, pos);
      break;
    }
    out.append(text, pos, hit - pos).append(kVendorProtocolRef);
    pos = hit + kDevProtocolRef.size();
  }
  // Written over the file in place, so its mode and links stay.
  errno = 0;
  std::ofstream writer(file, std::ios::binary | std::ios::trunc);
  if (writer) writer.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Closing flushes the buffer, so a late write error shows in the stream state tested next.
  if (writer) writer.close();
  // The stream need not set errno on failure; it was zeroed beforehand, so a stale value is not
  // reported and EIO stands in.
  if (!writer)
    return std::unexpected(
        d::os_failure(errno != 0 ? errno : EIO).with_context(fmt::format("failed rewriting {}", d::path_text(file))));
  return {};
}

}  // namespace

std::optional<fs::path> bundled_uv_path(const fs::path& engine_dir) {
  for (const char* rel : {"bin/uv", "bin/uv.exe", "uv", "uv.exe"}) {
    fs::path candidate = engine_dir / rel;
    if (models::detail::is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

void remove_engine_venv(const fs::path& engine_dir) {
  const fs::path venv = engine_dir / ".venv";
  std::error_code ec;
  // symlink_status looks at the link itself, so a .venv that is a dangling link still counts as
  // present and is removed. Removal errors are ignored.
  if (!fs::exists(fs::symlink_status(venv, ec))) return;
  detail::install_log(spdlog::level::warn, "removing incomplete AI engine venv", {{"path", d::path_text(venv)}});
  fs::remove_all(venv, ec);
}

// A missing interpreter, a failed start and a failed import all give false; the child's output is
// discarded.
bool venv_can_import(const fs::path& engine_dir, const std::string& code) {
  const fs::path python = venv_python_path(engine_dir);
  if (!models::detail::is_file(python)) return false;
  runtime::Command probe(python.string());
  probe.arg("-c").arg(code).current_dir(engine_dir);
  probe.stdio(runtime::Stdio::Null, runtime::Stdio::Null, runtime::Stdio::Null);
  auto status = runtime::run_to_end(std::move(probe));
  return status && status->success();
}

std::expected<void, Error> rewrite_protocol_source_for_packaged_install(const fs::path& engine_dir) {
  // Without the vendored package the relative development reference has to stay, so the files are
  // left alone.
  if (!models::detail::is_file(engine_dir / "vendor" / "protocol" / "pyproject.toml")) return {};
  for (const char* name : {"pyproject.toml", "uv.lock"}) {
    const fs::path file = engine_dir / name;
    if (!models::detail::is_file(file)) continue;
    if (auto ok = rewrite_file(file); !ok) return ok;
  }
  return {};
}

// Tries the import first, so an environment that already has the package needs neither uv nor a
// download. During a sync this comes after uv sync, which by default removes packages that the
// lock file does not list.
std::expected<void, Error> ensure_python_bidi(const fs::path& engine_dir) {
  const std::string code(kBidiImport);
  if (venv_can_import(engine_dir, code)) return {};
  auto uv = bundled_uv_path(engine_dir);
  if (!uv)
    return std::unexpected(
        Error(fmt::format("bundled uv not found under {}; cannot install python-bidi", d::path_text(engine_dir))));
  detail::install_log(spdlog::level::info, "installing python-bidi==0.4.2 for RapidOCR RTL",
                      {{"engine", d::path_text(engine_dir)}});
  runtime::Command cmd = uv_command(*uv, engine_dir);
  cmd.arg("pip").arg("install").arg("--python").arg(venv_python_path(engine_dir).string()).arg(std::string(kBidiPin));
  auto run = run_collect(std::move(cmd));
  if (!run)
    return std::unexpected(
        spawn_error(fmt::format("failed to spawn {} pip install python-bidi", d::path_text(*uv)), run.error()));
  if (!run->status.success())
    return std::unexpected(
        Error(fmt::format("failed installing python-bidi in {}: {}", d::path_text(engine_dir), clean(run->err))));
  if (!venv_can_import(engine_dir, code))
    return std::unexpected(
        Error(fmt::format("python-bidi installed but cannot import bidi.algorithm in {}", d::path_text(engine_dir))));
  return {};
}

std::expected<void, Error> sync_engine_deps(const models::EventSink& sink, const fs::path& engine_dir) {
  if (auto ok = rewrite_protocol_source_for_packaged_install(engine_dir); !ok) return ok;
  // A ready environment is kept and updated in place.
  if (!venv_is_ready(engine_dir)) remove_engine_venv(engine_dir);
  auto uv = bundled_uv_path(engine_dir);
  if (!uv)
    return std::unexpected(Error(
        fmt::format("bundled uv not found under {}; re-download the AI engine archive", d::path_text(engine_dir))));
  const bool packaged = engine_is_packaged_install(engine_dir);
  emit_progress(sink, {"sync", 0, 0, fmt::format("Running {} sync --frozen…", d::path_text(*uv))});

  auto first = run_collect(sync_command(*uv, engine_dir, true));
  if (!first) return std::unexpected(spawn_error(fmt::format("failed to spawn {}", d::path_text(*uv)), first.error()));
  if (!first->status.success()) {
    // A packaged install must match its lock file, so it fails here. Other engines get a second
    // attempt without --frozen, on the same .venv.
    if (packaged) {
      remove_engine_venv(engine_dir);
      return std::unexpected(Error(fmt::format("uv sync --frozen failed in packaged install {}: {}\n{}",
                                               d::path_text(engine_dir), clean(first->err), clean(first->out))));
    }
    auto second = run_collect(sync_command(*uv, engine_dir, false));
    if (!second)
      return std::unexpected(spawn_error(fmt::format("failed to spawn {}", d::path_text(*uv)), second.error()));
    if (!second->status.success()) {
      remove_engine_venv(engine_dir);
      return std::unexpected(Error(fmt::format("uv sync failed in {}: {}\n{}", d::path_text(engine_dir),
                                               clean(second->err), clean(second->out))));
    }
  }
  if (!venv_is_ready(engine_dir)) {
    remove_engine_venv(engine_dir);
    return std::unexpected(Error(fmt::format(
        "uv sync completed but the venv at {} cannot import runtime packages (python-dotenv, loguru, pydantic). "
        "Retry first-run setup.",
        d::path_text(venv_python_path(engine_dir)))));
  }
  // A failure here is returned but leaves the synced .venv in place, so a later run can retry just
  // this package.
  return ensure_python_bidi(engine_dir);
}

EnvironmentSteps engine_environment_steps() {
  EnvironmentSteps steps;
  steps.venv_is_ready = [](const fs::path& dir) { return venv_is_ready(dir); };
  steps.sync_engine_deps = [](const models::EventSink& sink, const fs::path& dir) {
    return sync_engine_deps(sink, dir);
  };
  return steps;
}

std::expected<fs::path, Error> bootstrap_if_needed(const models::EventSink& sink, const std::atomic<bool>* cancel) {
  const fs::path candidate = installed_engine_dir();
  // An installed engine takes precedence, and a failure to complete it is returned instead of
  // falling through to the other choices.
  if (engine_is_installed(candidate)) {
    if (venv_is_ready(candidate)) {
      if (auto ok = ensure_python_bidi(candidate); !ok) return std::unexpected(std::move(ok.error()));
    } else {
      emit_progress(sink, {"sync", 0, 0, "Completing AI engine dependency install…"});
      if (auto ok = sync_engine_deps(sink, candidate); !ok) return std::unexpected(std::move(ok.error()));
    }
    ensure_models_registry(candidate);
    return candidate;
  }
  // Passing null makes the search load the configuration itself. A located engine is returned
  // without its environment being tested or synced, and a failed search simply leads to the
  // download.
  if (auto found = locate_ai_engine_with(nullptr)) {
    ensure_models_registry(*found);
    return *found;
  }
  emit_progress(sink, {"bootstrap", 0, 0, "Downloading the AI runtime into app data…"});
  return install_ai_engine(sink, std::nullopt, engine_environment_steps(), cancel);
}

}  // namespace orvek::python
