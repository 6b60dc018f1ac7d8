// The real window under xvfb-run + dbus-run-session: the page loads from the
// embedded assets under the content policy, commands and plug-in calls
// round-trip, events arrive in order, local storage survives a restart, and
// a second start hands over to the first. Screenshots are kept under
// build/…/test-artifacts/.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <orvek/testkit/testkit.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs `command -v` through the shell and takes exit status 0 as found. The name is pasted in
// unquoted, so it must be a plain word such as the literals passed in SetUp.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside single quotes the shell treats every character literally except the quote itself, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty string gives '', which still counts as one argument.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// All tests share one home folder, so what one window stores on disk is there for the next.
// LocalStorageSurvivesARestart depends on that; a test that needs a clean folder has to clear it
// itself.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_.emplace("orvek-window");
    home_ = scratch_->path();
    // The XDG base directory rules want the runtime folder open to its owner only, hence the mode
    // 0700 set right after it is made.
    fs::create_directories(home_ / "runtime");
    ::chmod((home_ / "runtime").c_str(), 0700);
    fs::create_directories(ORVEK_TEST_ARTIFACTS);
  }
  static void TearDownTestSuite() { scratch_.reset(); }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests need no check of their own
    // for the tools.
    if (!have("xvfb-run") || !have("dbus-run-session")) GTEST_SKIP() << "xvfb-run or dbus-run-session missing";
  }

  // Runs `inner` (a bash script that may use $ORVEK) inside one X server and
  // one session bus; gives its standard output.
  static std::string run_session(const std::string& inner) {
    // The same file name serves every call, so two sessions must not run at the same time. Passing
    // a file rather than `bash -c` spares `inner` another level of quoting.
    fs::path script = home_ / "session.sh";
    // Values are quoted because they become shell text, while `inner` goes in as it is because it
    // is code. The stream is a temporary, so the script is flushed and closed at the end of this
    // statement, before bash reads it.
    std::ofstream(script) << "set -u\nexport HOME=" << shell_quote(home_.string())
                          << " XDG_RUNTIME_DIR=" << shell_quote((home_ / "runtime").string())
                          << " XDG_DATA_HOME=" << shell_quote((home_ / "data").string())
                          << " XDG_CONFIG_HOME=" << shell_quote((home_ / "config").string())
                          << " ORVEK_CONFIG_DIR=" << shell_quote(ORVEK_SHIPPED_CONFIG_DIR)
                          << " NO_COLOR=1 ORVEK=" << shell_quote(ORVEK_EXE) << "\n"
                          << inner << "\n";
    // The limit of 120 seconds keeps a hung window from blocking the suite; callers then find
    // their markers missing in whatever was printed so far. `-a` lets xvfb-run pick a free display
    // number. Standard error is dropped, so failure messages can show standard output only.
    std::string cmd =
        "timeout 120 xvfb-run -a dbus-run-session -- bash " + shell_quote(script.string()) + " 2>/dev/null";
    std::string out;
    // If the pipe cannot be opened the result is an empty string, and the exit status of the
    // session is not passed on. Callers therefore judge a run by its output alone.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      std::array<char, 4096> buf;
      while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
      ::pclose(p);
    }
    return out;
  }

  // Runs the window with a self-test script; gives the script's value.
  static json run_window(const std::string& js, const std::string& shot) {
    fs::path file = home_ / "selftest.js";
    // The script is written as the body of an async function: it may use `await` at its top level
    // and hands its value back with `return`.
    std::ofstream(file) << js;
    std::string out = run_session("ORVEK_SHELL_SELFTEST=" + shell_quote(file.string()) + " ORVEK_SHELL_SELFTEST_SHOT=" +
                                  shell_quote(std::string(ORVEK_TEST_ARTIFACTS) + "/" + shot) + " \"$ORVEK\"");
    // The marker is 16 characters long, and the JSON after it runs to the end of that line. For
    // "SELFTEST-RESULT true\n" at position 0, `end` is 20 and the text taken is 4 characters from
    // position 16: true.
    auto at = out.find("SELFTEST-RESULT ");
    if (at == std::string::npos) {
      // ASSERT macros need a function that returns void, so this records the failure and returns a
      // JSON null. Callers that index the result stop at their own is_object() check.
      ADD_FAILURE() << "no self-test result:\n" << out;
      return nullptr;
    }
    auto end = out.find('\n', at);
    return json::parse(out.substr(at + 16, end - at - 16));
  }

  // Optional, so that the folder is made when the suite starts and not during static
  // initialisation.
  static inline std::optional<orvek::testkit::ScratchDir> scratch_;
  static fs::path home_;  // the scratch folder, HOME of every session
};
fs::path WindowTest::home_;

// The result of `allSettled` keeps the order of the calls, so the test can address them by index,
// and a refused call does not end the script. `big` is 7 * 1048576 + 5 = 7340037 bytes; it is
// turned into a string 0x8000 bytes at a time because one `apply` with millions of arguments would
// fail. The refused writes aim at big.bin, which must still hold its earlier bytes afterwards.
// Leaving the page is tried near the end, since a navigation that went through would take the
// script with it.
constexpr const char* kRoundTrip = R"JS(
const out = {};
const b = window.__ORVEK_BRIDGE__;
out.flag = window.__ORVEK_SHELL__ === true;
out.bridge = typeof b?.invoke === "function";
out.frozen = Object.isFrozen(b);
const got = [];
const stop = await b.listen("orvek://selftest", (e) => got.push(e.payload.n + ":" + e.payload.text));
const calls = await Promise.allSettled([
  b.invoke("no_such_command", {}),
  b.invoke("chunk_document", {}),
  b.invoke("set_regex_rule_enabled", { ruleId: "x", enabled: "true" }),
  b.invoke("plugin:app|version"),
  b.invoke("plugin:fs|read_text_file", { path: "/etc/hostname" }),
  b.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }),
  b.invoke("plugin:shell|execute", { program: "sh" }),
]);
out.calls = calls.map((c) => (c.status === "fulfilled" ? { value: c.value } : { error: c.reason }));
// A message nested far deeper than any call needs, posted as a hostile page would.
const deep = "[".repeat(100000) + "]".repeat(100000);
out.deep = JSON.parse(
  await window.webkit.messageHandlers.orvek.postMessage('{"command":"chunk_document","args":{"x":' + deep + "}}"),
);
// Findings handed on as the message's own bytes are checked all the same.
out.brokenFinding = JSON.parse(
  await window.webkit.messageHandlers.orvek.postMessage(
    '{"command":"masking_export","args":{"format":"txt","entities":[{"text":"a\\ud800b"}]}}',
  ),
);
const tmp = await b.invoke("plugin:path|resolve_directory", { directory: "temp" });
await b.invoke("plugin:fs|write_file", { path: tmp + "/bytes.bin", contents: new Uint8Array([0, 200, 255]) });
out.bytes = Array.from(await b.invoke("plugin:fs|read_file", { path: tmp + "/bytes.bin" }));
// Contents over several pieces: bytes, the same bytes as Base64 text, and
// text whose pieces would end inside a character (three bytes, a NUL among them, then four-byte ones).
const big = new Uint8Array((7 << 20) + 5).map((_, i) => (i * 7 + (i >> 11)) & 255);
let binary = "";
for (let at = 0; at < big.length; at += 0x8000) binary += String.fromCharCode.apply(null, big.subarray(at, at + 0x8000));
const same = (x) => x.length === big.length && x.every((v, i) => v === big[i]);
await b.invoke("plugin:fs|write_file", { path: tmp + "/big.bin", contents: big });
out.big = same(await b.invoke("plugin:fs|read_file", { path: tmp + "/big.bin" }));
await b.invoke("plugin:fs|write_file", { path: tmp + "/big64.bin", contents: btoa(binary) });
out.big64 = same(await b.invoke("plugin:fs|read_file", { path: tmp + "/big64.bin" }));
const text = "a\u0000b" + "\u{1F600}".repeat(1 << 22);
await b.invoke("plugin:fs|write_text_file", { path: tmp + "/big.txt", contents: text });
out.text = (await b.invoke("plugin:fs|read_text_file", { path: tmp + "/big.txt" })) === text;
const refuse = (contents) => b.invoke("plugin:fs|write_file", { path: tmp + "/big.bin", contents }).catch(String);
// A bad character in the last piece; padding that ends an early piece but not the text; white space.
out.refused = [await refuse(btoa(binary) + "*"), await refuse(btoa("a") + btoa(binary)), await refuse(" " + btoa(binary).slice(1))];
out.kept = same(await b.invoke("plugin:fs|read_file", { path: tmp + "/big.bin" }));
for (let i = 0; i < 150 && got.length < 3; i++) await new Promise((r) => setTimeout(r, 20));
out.events = got;
stop();
localStorage.setItem("orvek.locale", "en");
out.inline = await new Promise((resolve) => {
  document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
  const s = document.createElement("script");
  s.textContent = "window.__inlineRan = true";
  document.head.append(s);
  setTimeout(() => resolve(window.__inlineRan ? "ran" : "silent"), 1000);
});
const before = location.href;
location.href = "https://example.org/";
await new Promise((r) => setTimeout(r, 300));
out.stayed = location.href === before;
out.opened = window.open("https://example.org/") === null;
out.title = document.title;
out.size = [window.innerWidth, window.innerHeight];
return out;
)JS";

TEST_F(WindowTest, PageCommandsEventsAndPolicy) {
  json r = run_window(kRoundTrip, "window.png");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["flag"], true);
  EXPECT_EQ(r["bridge"], true);
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["title"], "ORVEK");
  EXPECT_EQ(r["size"], json::parse("[1280,800]"));
  const json& c = r["calls"];
  // `c` is const, and indexing a const JSON array past its end is undefined, so the count has to
  // hold before the lines below.
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(c[0]["error"], "Command no_such_command not found");
  EXPECT_EQ(
      c[1]["error"],
      "invalid args `documentId` for command `chunk_document`: command chunk_document missing required key documentId");
  // The text "true" is not converted to a boolean.
  EXPECT_EQ(
      c[2]["error"],
      "invalid args `enabled` for command `set_regex_rule_enabled`: invalid type: string \"true\", expected a boolean");
  // Has to change together with the version the application reports.
  EXPECT_EQ(c[3]["value"], "0.12.5");
  // In order: a file outside the granted folders, a `file:` link and a shell command. Only the
  // prefix is compared, so the rest of the message may change.
  for (int i : {4, 5, 6}) EXPECT_TRUE(c[i]["error"].get<std::string>().starts_with("forbidden: ")) << c[i];
  // Posted straight to the message handler and not through `invoke`, so the answer is the raw
  // envelope with `ok` and `error`, not a rejected promise.
  EXPECT_EQ(r["deep"], json::parse(R"({"ok":false,"error":"invalid call: nested deeper than 127 levels"})"));
  EXPECT_EQ(r["brokenFinding"], json::parse(R"({"ok":false,"error":"invalid call"})"));
  EXPECT_EQ(r["bytes"], json::parse("[0,200,255]"));
  EXPECT_EQ(r["big"], true);
  EXPECT_EQ(r["big64"], true);
  EXPECT_EQ(r["text"], true);
  for (const json& refused : r["refused"]) EXPECT_EQ(refused, "invalid argument `contents`: not Base64 text");
  // The loop above would pass on an empty list; the count makes sure all three refusals were
  // there.
  EXPECT_EQ(r["refused"].size(), 3u);
  EXPECT_EQ(r["kept"], true);
  // In order, and text that would break a pasted script arrives intact.
  EXPECT_EQ(r["events"], json({"1:</script>'\"`${x}\\", "2:</script>'\"`${x}\\", "3:</script>'\"`${x}\\"}));
  // The directive named by the violation event. "ran" or "silent" would come from the script's
  // one-second fallback instead.
  EXPECT_EQ(r["inline"], "script-src-elem");
  EXPECT_EQ(r["stayed"], true);
  // True means that `window.open` returned null, so the page got no second window.
  EXPECT_EQ(r["opened"], true);
  EXPECT_GT(fs::file_size(fs::path(ORVEK_TEST_ARTIFACTS) / "window.png"), 1000u);
}

// The page's writes on a disk that fills up (a tmpfs of 6 MiB in the home
// folder; skipped where mounting is not allowed, see the plug-in tests for
// the same with a file-size limit): an export over an earlier one, an export
// where there was none and a project saved over an earlier one, each larger
// than the disk and sent in pieces, leave the earlier files whole and no
// file where there was none.
constexpr const char* kFullDisk = R"JS(
const b = window.__ORVEK_BRIDGE__;
const dir = (await b.invoke("plugin:path|resolve_directory", { directory: "home" })) + "/full-disk";
const out = {};
const attempt = (name, path, contents) => b.invoke(name, { path, contents }).then(() => "written", String);
await b.invoke("plugin:fs|write_file", { path: dir + "/prev.masked.pdf", contents: new Uint8Array(500000).fill(101) });
await b.invoke("plugin:fs|write_text_file", { path: dir + "/project.ORVEK.json", contents: '{"version": 2}' });
const big = new Uint8Array(10 << 20).fill(7);
out.over = await attempt("plugin:fs|write_file", dir + "/prev.masked.pdf", big);
out.fresh = await attempt("plugin:fs|write_file", dir + "/a.masked.docx", big);
out.project = await attempt("plugin:fs|write_text_file", dir + "/project.ORVEK.json", "p".repeat(10 << 20));
const kept = await b.invoke("plugin:fs|read_file", { path: dir + "/prev.masked.pdf" });
out.kept = kept.length === 500000 && kept.every((v) => v === 101);
out.project_kept = await b.invoke("plugin:fs|read_text_file", { path: dir + "/project.ORVEK.json" });
out.names = (await b.invoke("plugin:fs|read_dir", { path: dir })).map((e) => e.name).sort();
return out;
)JS";

TEST_F(WindowTest, WritesThatDoNotFitLeaveTheEarlierFiles) {
  const fs::path disk = home_ / "full-disk";
  fs::create_directories(disk);
  const std::string mount = "mount -t tmpfs -o size=6m tmpfs " + shell_quote(disk.string()) + " 2>/dev/null";
  // The skip returns before `unmount` exists, so nothing is unmounted that was never mounted.
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  // A destructor also runs when an ASSERT leaves the test early. The mount has to go before the
  // suite gives up its scratch folder, because a mount point in use cannot be removed.
  struct Unmount {
    std::string command;
    ~Unmount() { (void)std::system(command.c_str()); }
  } unmount{"umount " + shell_quote(disk.string())};
  json r = run_window(kFullDisk, "full-disk.png");
  ASSERT_TRUE(r.is_object());
  // The message names the file without its folder.
  EXPECT_EQ(r["over"], "failed to write prev.masked.pdf: No space left on device");
  EXPECT_EQ(r["fresh"], "failed to write a.masked.docx: No space left on device");
  EXPECT_EQ(r["project"], "failed to write project.ORVEK.json: No space left on device");
  EXPECT_EQ(r["kept"], true);
  EXPECT_EQ(r["project_kept"], "{\"version\": 2}");
  // The listing is sorted in the script. It also shows that the failed writes left no partial or
  // temporary file behind.
  EXPECT_EQ(r["names"], json({"prev.masked.pdf", "project.ORVEK.json"}));
}

TEST_F(WindowTest, LocalStorageSurvivesARestart) {
  run_window("localStorage.setItem('orvek.setup.celebrated', '1'); return true;", "storage-1.png");
  // A new process with the same home and data folders; a lost value would come back as null.
  json r = run_window("return localStorage.getItem('orvek.setup.celebrated');", "storage-2.png");
  EXPECT_EQ(r, "1");
}

TEST_F(WindowTest, SecondStartHandsOverToTheFirst) {
  fs::path wait = home_ / "wait.js";
  // Keeps the first window open for 2.5 seconds, so that the second start meets a running one.
  std::ofstream(wait) << "await new Promise((r) => setTimeout(r, 2500)); return 'first';";
  // The loop waits up to 200 * 0.1 = 20 seconds for the first window to paint; started sooner, the
  // second could win the race and become the first. The self-test variable applies to the first
  // process only. `wait` comes before `cat` so that first.out is complete. The second start's time
  // in milliseconds is printed for the reader and not checked.
  std::string out = run_session(
      "ORVEK_SHELL_SELFTEST=" + shell_quote(wait.string()) +
      " \"$ORVEK\" > \"$HOME/first.out\" &\n"
      "first=$!\n"
      "for i in $(seq 200); do grep -q FIRST-PAINT-MS \"$HOME/first.out\" 2>/dev/null && break; sleep 0.1; done\n"
      "start=$(date +%s%N)\n"
      "timeout 30 \"$ORVEK\" >/dev/null; echo \"SECOND-EXIT $? $(( ($(date +%s%N) - start) / 1000000 ))\"\n"
      "wait $first; echo \"FIRST-EXIT $?\"\n"
      "cat \"$HOME/first.out\"");
  // A second start that never handed over would be ended by `timeout` and show 124 here.
  EXPECT_NE(out.find("SECOND-EXIT 0 "), std::string::npos) << out;
  EXPECT_NE(out.find("FIRST-EXIT 0"), std::string::npos) << out;
  // The second start's output is thrown away, so this line can only come from first.out, written
  // by the first process.
  EXPECT_NE(out.find("window presented for a second start"), std::string::npos) << out;
  EXPECT_NE(out.find("SELFTEST-RESULT \"first\""), std::string::npos) << out;
}

TEST_F(WindowTest, ScriptKeepsNamedScreenshotsOnItsWay) {
  fs::path shots = home_ / "shots";
  // Cleared first, so that the file count at the end covers this run alone.
  fs::remove_all(shots);
  fs::create_directories(shots);
  fs::path file = home_ / "shots.js";
  std::ofstream(file) << R"JS(
const shot = (n) => window.webkit.messageHandlers.orvek_shot.postMessage(n).then((v) => v, (e) => "refused: " + (e?.message ?? e));
return [await shot("step-1"), await shot("../escape"), await shot(""), await shot(42)];
)JS";
  // Calls run_session directly because run_window sets the variable for a single closing
  // screenshot, not the folder for named ones.
  std::string out = run_session("ORVEK_SHELL_SELFTEST=" + shell_quote(file.string()) +
                                " ORVEK_SHELL_SELFTEST_SHOTS=" + shell_quote(shots.string()) + " \"$ORVEK\"");
  auto at = out.find("SELFTEST-RESULT ");
  ASSERT_NE(at, std::string::npos) << out;
  json r = json::parse(out.substr(at + 16, out.find('\n', at) - at - 16));
  ASSERT_EQ(r.size(), 4u) << r;
  EXPECT_EQ(r[0], true);
  // A name that climbs out of the folder, an empty name and a number; the script turns each
  // rejection into a "refused: " string.
  for (int i : {1, 2, 3}) EXPECT_TRUE(r[i].get<std::string>().starts_with("refused: ")) << r[i];
  // The one file written is a PNG of the window; nothing lands outside the folder.
  std::ifstream png(shots / "step-1.png", std::ios::binary);
  // A PNG starts with the byte 0x89 followed by the letters PNG, hence the offset of 1 below. The
  // zeros make a missing or short file fail the comparison instead of leaving it to chance.
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_GT(fs::file_size(shots / "step-1.png"), 1000u);
  EXPECT_EQ(std::distance(fs::directory_iterator(shots), fs::directory_iterator()), 1);
  // Where "../escape" would have landed: one level above the shots folder, with the .png ending
  // that step-1 received.
  EXPECT_FALSE(fs::exists(home_ / "escape.png"));
}

}  // namespace
