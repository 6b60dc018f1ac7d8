// The engine environment: the `uv` runs (exact command lines, environment,
// working directory, closed standard input), their failures, the
// protocol-source rewrite, python-bidi and the first-run decision, with a
// script standing in for `uv` and one for the environment's interpreter.
#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install/archives.h"
#include "models/loopback.h"
#include "models/settings.h"
#include "models/support.h"
#include "python/engine_install.h"
#include "python/install.h"
#include "python/start_command.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using models::test::read_file;

// Logs every run into uv.log of its working directory, then acts as uv.mode says.
constexpr const char* kUvStandin = R"(#!/bin/sh
d=$(pwd)
{ printf 'cwd=%s\n' "$d"; printf 'argv='; for a in "$@"; do printf '[%s]' "$a"; done; printf '\n'
  printf 'env=%s|%s|%s|%s|%s\n' "${UV_LINK_MODE-unset}" "${VIRTUAL_ENV-unset}" "${CONDA_PREFIX-unset}" \
    "${CONDA_DEFAULT_ENV-unset}" "${CONDA_PYTHON_EXE-unset}"
  if read -r x; then echo stdin=data; else echo stdin=empty; fi
} >> "$d/uv.log"
mode=$(cat "$d/uv.mode" 2>/dev/null)
has() { case " $mode " in *" $1 "*) return 0;; esac; return 1; }
case "$1" in
sync)
  if [ "$2" = "--frozen" ] && has frozen-fails; then mkdir -p .venv; echo " lock out of date " >&2; echo "resolved 3"; exit 2; fi
  if has sync-fails; then mkdir -p .venv; echo "no solution" >&2; exit 1; fi
  mkdir -p .venv/bin; cp "$d/python.standin" .venv/bin/python; chmod +x .venv/bin/python
  has not-ready || touch .venv/ready
  exit 0;;
pip)
  if has pip-fails; then printf '  no such package\n\n' >&2; exit 1; fi
  has bidi-broken || touch .venv/bidi
  exit 0;;
esac
exit 9
)";

// Imports succeed when the environment holds the matching marker.
constexpr const char* kPythonStandin = R"(#!/bin/sh
v=$(dirname "$0")/..
case "$2" in
"import dotenv, loguru, pydantic") [ -f "$v/ready" ];;
"from bidi.algorithm import get_display") [ -f "$v/bidi" ];;
*) exit 3;;
esac
)";

// Checks how the engine's Python environment is built, repaired and reused, with shell scripts in
// place of uv and the interpreter. make_engine lays out an engine folder whose uv.mode file
// selects the failure that uv acts out. The uv script appends each run to uv.log and leaves marker
// files in .venv, and those markers decide which imports the interpreter script accepts. The tests
// call the engine functions, then compare the log, the recorded events and the files left on disk.
void write(const fs::path& p, const std::string& text,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  models::test::write_file(p, text);
  fs::permissions(p, mode);
}
constexpr fs::perms kExec = fs::perms::owner_all;

// Holds the event recorder and the builders for engine folders and expected log text. sink_
// captures this, so it must not be used after the fixture is gone.
class EngineEnv : public models::test::ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    // These imitate a shell in which another environment is active. If uv received one that should
    // be removed, its value would appear in the log instead of unset and the exact comparison
    // would fail.
    setenv("VIRTUAL_ENV", "/tmp/other-venv", 1);
    setenv("CONDA_PREFIX", "/opt/conda", 1);
    setenv("CONDA_DEFAULT_ENV", "base", 1);
    setenv("CONDA_PYTHON_EXE", "/opt/conda/bin/python", 1);
    sink_ = [this](std::string_view, std::string_view payload) {
      auto j = nlohmann::json::parse(payload);
      // Stage and message are joined by a bar so that whole event lists compare as plain strings.
      // A payload that lacks either one as a string makes this throw.
      events_.push_back(j["stage"].get<std::string>() + "|" + j["message"].get<std::string>());
    };
  }
  // An engine with main.py, the stand-ins and `uv` at `uv_rel` (none when empty).
  fs::path make_engine(const fs::path& dir, const std::string& mode, bool packaged,
                       const std::string& uv_rel = "bin/uv") {
    write(dir / "main.py", "print()");
    write(dir / "python.standin", kPythonStandin, kExec);
    // mode is a list of words separated by spaces, and the script matches whole words:
    // "frozen-fails sync-fails" makes both forms of sync fail.
    write(dir / "uv.mode", mode);
    if (!uv_rel.empty()) write(dir / uv_rel, kUvStandin, kExec);
    // This marker file is what makes the folder a packaged install; without it the engine counts
    // as a checkout, and a failed frozen sync may be retried without --frozen.
    if (packaged) write(dir / ".orvek-packaged-install", "version=0.12.5\n");
    return dir;
  }
  // Leaves the same interpreter and markers as successful uv runs would, but without running uv,
  // so uv.log stays absent. With bidi false, the runtime imports work and the python-bidi import
  // fails.
  static void make_ready_venv(const fs::path& dir, bool bidi) {
    write(dir / ".venv/bin/python", kPythonStandin, kExec);
    write(dir / ".venv/ready", "");
    if (bidi) write(dir / ".venv/bidi", "");
  }
  // An absent log reads as empty text, so comparing with "" shows that uv was not run in this
  // directory.
  static std::string log_of(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "uv.log", ec) ? read_file(dir / "uv.log") : std::string();
  }
  // The full log entry of one run: working directory, each argument in its own brackets, five
  // environment values, and whether standard input held data. The script appends, so several runs
  // are expected as these strings joined in order.
  static std::string sync_run(const fs::path& dir, bool frozen) {
    return "cwd=" + dir.string() + "\nargv=[sync]" + (frozen ? "[--frozen]" : "") +
           "[--python][3.12]\nenv=copy|unset|unset|unset|unset\nstdin=empty\n";
  }
  // Differs from the sync entry in its environment too: CONDA_PYTHON_EXE still reaches uv pip,
  // while sync runs without it.
  static std::string pip_run(const fs::path& dir) {
    return "cwd=" + dir.string() + "\nargv=[pip][install][--python][" + (dir / ".venv/bin/python").string() +
           "][python-bidi==0.4.2]\nenv=copy|unset|unset|unset|/opt/conda/bin/python\nstdin=empty\n";
  }

  models::EventSink sink_;
  std::vector<std::string> events_;
};

TEST_F(EngineEnv, SyncReplacesABrokenEnvironmentAndAddsBidiWithTheExactCommands) {
  const fs::path dir = make_engine(root() / "dev", "", false);
  // A .venv without a working interpreter counts as broken, so it is removed before the sync and
  // this file must disappear with it.
  write(dir / ".venv/leftover", "half-built");
  ASSERT_TRUE(sync_engine_deps(sink_, dir).has_value());
  EXPECT_FALSE(fs::exists(dir / ".venv/leftover"));
  EXPECT_TRUE(venv_is_ready(dir));
  EXPECT_TRUE(venv_can_import(dir, "from bidi.algorithm import get_display"));
  EXPECT_EQ(log_of(dir), sync_run(dir, true) + pip_run(dir));
  // One event is expected although uv runs twice: the python-bidi install sends none.
  EXPECT_EQ(events_, std::vector<std::string>{"sync|Running " + (dir / "bin/uv").string() + " sync --frozen…"});
}

TEST_F(EngineEnv, SyncOutcomesByUvBehaviourAndInstallKind) {
  struct Case {
    const char* mode;
    bool packaged;
    const char* error;  // "" for success; {d} is the engine directory
    int sync_runs;
    // A failed sync, or one whose result cannot import the runtime packages, takes .venv away
    // again. A python-bidi failure leaves it, since the rest of the environment works.
    bool venv_after;
  };
  // Sync errors join the trimmed error output and the trimmed standard output with a newline. So "
  // lock out of date " and "resolved 3" become two lines, and "no solution" with nothing on
  // standard output still ends in a newline. The pip error carries the trimmed error output alone.
  const Case cases[] = {
      {"frozen-fails", true, "uv sync --frozen failed in packaged install {d}: lock out of date\nresolved 3", 1, false},
      {"frozen-fails", false, "", 2, true},
      {"frozen-fails sync-fails", false, "uv sync failed in {d}: no solution\n", 2, false},
      {"not-ready", true,
       "uv sync completed but the venv at {d}/.venv/bin/python cannot import runtime packages (python-dotenv, loguru, "
       "pydantic). Retry first-run setup.",
       1, false},
      {"pip-fails", true, "failed installing python-bidi in {d}: no such package", 1, true},
      {"bidi-broken", true, "python-bidi installed but cannot import bidi.algorithm in {d}", 1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.packaged ? " packaged" : " checkout"));
    // Each case gets its own folder (e0, e1 and so on), so no log or .venv carries over from the
    // case before.
    const fs::path dir = make_engine(root() / ("e" + std::to_string(n++)), c.mode, c.packaged);
    events_.clear();
    auto result = sync_engine_deps(sink_, dir);
    std::string expected = c.error;
    // One replacement is enough, because no expected message names the directory twice.
    if (auto at = expected.find("{d}"); at != std::string::npos) expected.replace(at, 3, dir.string());
    if (expected.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), expected);
    }
    const std::string log = log_of(dir);
    std::string syncs = sync_run(dir, true) + (c.sync_runs == 2 ? sync_run(dir, false) : "");
    // Only the start of the log is compared, since a python-bidi run follows wherever the sync
    // left a usable environment.
    EXPECT_EQ(log.substr(0, syncs.size()), syncs);
    EXPECT_EQ(fs::exists(dir / ".venv"), c.venv_after);
    // The retry without --frozen sends no event of its own, so two sync runs still give one.
    EXPECT_EQ(events_.size(), 1U);
  }
}

TEST_F(EngineEnv, UvIsLookedForInOrderAndItsAbsenceRemovesABrokenEnvironment) {
  // Candidates are added from the lowest rank upwards, and each new one must win over those
  // already there: uv.exe, then uv, then bin/uv.exe.
  const fs::path dir = make_engine(root() / "e", "", true, "uv.exe");
  fs::create_directories(dir / "bin/uv");  // a directory does not count
  EXPECT_EQ(bundled_uv_path(dir), dir / "uv.exe");
  write(dir / "uv", kUvStandin, kExec);
  EXPECT_EQ(bundled_uv_path(dir), dir / "uv");
  write(dir / "bin/uv.exe", kUvStandin, kExec);
  EXPECT_EQ(bundled_uv_path(dir), dir / "bin/uv.exe");

  const fs::path bare = make_engine(root() / "bare", "", true, "");
  EXPECT_EQ(bundled_uv_path(bare), std::nullopt);
  // An interpreter that fails on every import makes this environment broken. It is removed even
  // though there is no uv to rebuild it, and no event is sent.
  write(bare / ".venv/bin/python", "#!/bin/sh\nexit 1\n", kExec);
  auto result = sync_engine_deps(sink_, bare);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "bundled uv not found under " + bare.string() + "; re-download the AI engine archive");
  EXPECT_FALSE(fs::exists(bare / ".venv"));
  EXPECT_TRUE(events_.empty());

  // Here only python-bidi is missing. The call fails for lack of uv, but the working environment
  // must survive.
  make_ready_venv(bare, false);
  auto bidi = ensure_python_bidi(bare);
  ASSERT_FALSE(bidi.has_value());
  EXPECT_EQ(bidi.error().message(), "bundled uv not found under " + bare.string() + "; cannot install python-bidi");
  EXPECT_TRUE(fs::exists(bare / ".venv/ready"));
}

TEST_F(EngineEnv, BidiAlreadyImportableRunsNothingAndAReadyEnvironmentIsKept) {
  const fs::path dir = make_engine(root() / "e", "", true);
  make_ready_venv(dir, true);
  write(dir / ".venv/keep", "x");
  // The import check comes first and succeeds, so uv is not needed at all.
  ASSERT_TRUE(ensure_python_bidi(dir).has_value());
  EXPECT_EQ(log_of(dir), "");
  ASSERT_TRUE(sync_engine_deps(sink_, dir).has_value());
  EXPECT_TRUE(fs::exists(dir / ".venv/keep"));  // a ready environment is synced in place
  // A ready environment still gets its frozen sync, but no pip run, because the python-bidi marker
  // was kept.
  EXPECT_EQ(log_of(dir), sync_run(dir, true));
  // A folder that does not exist is answered with false, like a failed import.
  EXPECT_FALSE(venv_can_import(root() / "nowhere", "import os"));
}

TEST_F(EngineEnv, ProtocolSourceIsRewrittenOnlyWithTheVendoredPackage) {
  const std::string project = "[tool.uv.sources]\nproto = { path = \"../../packages/protocol\" }\n";
  const std::string lock = "source = { directory = \"../../packages/protocol\" }\n# ../../packages/protocol\n";
  const fs::path dir = make_engine(root() / "e", "", true);
  write(dir / "pyproject.toml", project);
  write(dir / "uv.lock", lock);
  // The rewrite depends on vendor/protocol/pyproject.toml. Without it the call succeeds and
  // changes nothing.
  ASSERT_TRUE(rewrite_protocol_source_for_packaged_install(dir).has_value());
  EXPECT_EQ(read_file(dir / "pyproject.toml"), project);  // no vendored package: untouched

  write(dir / "vendor/protocol/pyproject.toml", "[project]");
  // The sync performs the rewrite itself, so no separate call is needed here.
  ASSERT_TRUE(sync_engine_deps(sink_, dir).has_value());
  EXPECT_EQ(read_file(dir / "pyproject.toml"), "[tool.uv.sources]\nproto = { path = \"vendor/protocol\" }\n");
  // Each occurrence in the text is replaced, the one in the comment line included.
  EXPECT_EQ(read_file(dir / "uv.lock"), "source = { directory = \"vendor/protocol\" }\n# vendor/protocol\n");
  // The second rewrite finds nothing to replace and must not write the file again, which an
  // unchanged modification time shows.
  const auto stamp = fs::last_write_time(dir / "uv.lock");
  ASSERT_TRUE(rewrite_protocol_source_for_packaged_install(dir).has_value());
  EXPECT_EQ(fs::last_write_time(dir / "uv.lock"), stamp);

  // The bytes FF FE cannot occur in UTF-8, so reading fails even though the path to replace is
  // present.
  write(dir / "uv.lock", "\xff\xfe../../packages/protocol");
  auto bad = rewrite_protocol_source_for_packaged_install(dir);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "failed reading " + (dir / "uv.lock").string());
}

TEST_F(EngineEnv, FirstRunUsesTheInstalledEngineAndCompletesItsEnvironment) {
  const fs::path dir = installed_engine_dir();
  make_engine(dir, "", true);
  // The engine's model data must end up in the models data folder even when the environment needs
  // no work.
  write(dir / "data/models/registry.json", R"({"models":[]})");
  make_ready_venv(dir, true);
  auto ready = bootstrap_if_needed(sink_);
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(*ready, dir);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(log_of(dir), "");
  EXPECT_TRUE(fs::is_regular_file(models_data_dir() / "registry.json"));

  // With .venv gone its python-bidi marker is gone too, so both uv runs come back. The two events
  // come from different steps: the first announces the completion, the second is the sync's own.
  fs::remove_all(dir / ".venv");
  ASSERT_TRUE(bootstrap_if_needed(sink_).has_value());
  EXPECT_EQ(events_, (std::vector<std::string>{"sync|Completing AI engine dependency install…",
                                               "sync|Running " + (dir / "bin/uv").string() + " sync --frozen…"}));
  EXPECT_EQ(log_of(dir), sync_run(dir, true) + pip_run(dir));
}

TEST_F(EngineEnv, FirstRunTakesALocatedEngineWithoutTouchingItsEnvironment) {
  // This engine lies outside the install folder and has no .venv. It is still returned as it is,
  // with no sync and no event.
  const fs::path dir = make_engine(root() / "elsewhere", "", false);
  write(dir / "data/models/ocr_manifest.json", "{}");
  setenv("ORVEK_AI_ENGINE_DIR", dir.c_str(), 1);
  auto found = bootstrap_if_needed(sink_);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Both sides are made canonical so that links or a different spelling of the same folder do not
  // matter.
  EXPECT_EQ(fs::canonical(*found), fs::canonical(dir));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(log_of(dir), "");
  EXPECT_FALSE(fs::exists(dir / ".venv"));
  EXPECT_EQ(read_file(models_data_dir() / "ocr_manifest.json"), "{}");
}

TEST_F(EngineEnv, FirstRunWithoutAnyEngineInstallsOneAndSyncsIt) {
  models::test::LoopbackServer server;
  auto s = models::provision_settings();
  // The settings must be in place before default_manifest_location() is called, because the
  // manifest path is obtained below by cutting the server's origin off its result.
  s.release_site_base = s.release_api_base = server.origin();
  s.plain_http_bases = {server.origin()};
  models::set_provision_settings(s);
  const fs::path tgz = root() / "src.tgz";
  // The archive carries no uv.mode, so the script reads an empty mode and every step succeeds. The
  // scripts are stored as 0755 so that they can run once unpacked.
  test::write_archive(tgz, {test::dir("engine"), test::file("engine/main.py", "print()"),
                            test::file("engine/python.standin", kPythonStandin, 0755), test::dir("engine/bin"),
                            test::file("engine/bin/uv", kUvStandin, 0755)});
  const std::string archive = read_file(tgz);
  server.serve("/dl/engine.tar.gz", archive);
  const std::string manifest = default_manifest_location().substr(server.origin().size());
  // The digest is computed from the very bytes being served, so the download passes its check.
  server.serve(manifest, R"({"version":"3.1","assets":[{"os":"linux","arch":"x86_64","url":")" +
                             server.url("/dl/engine.tar.gz") + R"(","sha256":")" + models::test::sha256_hex(archive) +
                             "\"}]}");
  auto dir = bootstrap_if_needed(sink_);
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, installed_engine_dir());
  EXPECT_TRUE(venv_is_ready(*dir));
  EXPECT_TRUE(venv_can_import(*dir, "from bidi.algorithm import get_display"));
  EXPECT_EQ(log_of(*dir), sync_run(*dir, true) + pip_run(*dir));
  // The number of progress events in between is left open, so only the first two and the last
  // three are compared.
  ASSERT_GE(events_.size(), 6U);
  EXPECT_EQ(events_[0], "bootstrap|Downloading the AI runtime into app data…");
  EXPECT_EQ(events_[1], "manifest|Fetching engine manifest…");
  EXPECT_EQ(events_[events_.size() - 3], "sync|Installing Python dependencies (uv sync)…");
  EXPECT_EQ(events_[events_.size() - 2], "sync|Running " + (*dir / "bin/uv").string() + " sync --frozen…");
  EXPECT_EQ(events_.back(), "done|AI engine 3.1 ready");
}

}  // namespace
}  // namespace orvek::python
