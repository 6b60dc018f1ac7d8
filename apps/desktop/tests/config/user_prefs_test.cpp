// The user preference writers: checks, the kept layout of user.toml, table
// kinds, escaping, read and write failures, and concurrent writers.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "config/loader.h"
#include "config/user_prefs.h"
#include "test_support.h"

namespace orvek::config::user_prefs {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Calls the preference setters on a real user.toml in a scratch directory and checks the returned
// result, the exact bytes of the file and, where they matter, its mode, links and left-over
// temporaries. The fixture points ORVEK_USER_CONFIG_DIR at a directory that does not exist yet, so
// a test starts with no file and writes one when it needs it. Values are checked before the file
// is read, and the edited text is written last; there are tests for a failure at each of these
// stages. Forked children provide a failing write and an ended writer, threads the concurrent
// writers.
class UserPrefsTest : public test::IsolatedTest {
 protected:
  void SetUp() override {
    // Must run first: it creates the scratch root and clears the inherited ORVEK variables. The
    // variable set below needs no cleanup here, because the base TearDown restores the saved
    // environment.
    IsolatedTest::SetUp();
    dir_ = root() / "user" / "nested";
    file_ = dir_ / "user.toml";
    set_env("ORVEK_USER_CONFIG_DIR", dir_.string());
  }

  // Turns success into "ok", so a table of expected messages needs one comparison per case and a
  // call that wrongly succeeds shows up as "ok" in the failure.
  [[nodiscard]] std::string message_of(const WriteResult& result) const {
    return result ? std::string("ok") : result.error().message();
  }

  // Files in the directory other than user.toml (left-over temporaries).
  [[nodiscard]] std::vector<std::string> strays() const {
    // The directory must exist, or the iterator throws. Its order is unspecified, so sort the
    // result before comparing several names.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != "user.toml") out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Two levels below the root, neither of them created by SetUp, so the first write has to make
  // both.
  fs::path dir_;
  fs::path file_;
};

TEST_F(UserPrefsTest, CreatesDirectoryAndFile) {
  // Guards the premise: if the directory already existed, the write below would prove nothing
  // about creating it.
  ASSERT_FALSE(fs::exists(dir_));
  ASSERT_TRUE(set_appearance_config({.theme = "dark"}));
  EXPECT_EQ(read_file(file_), "[appearance]\ntheme = \"dark\"\n");
  EXPECT_EQ(user_toml_path().value(), file_);
}

TEST_F(UserPrefsTest, KeepsCommentsOrderAndOtherTables) {
  const std::string before =
      "# my settings\n"
      "[gliner]  # span model\n"
      "device = \"cpu\"   # fast enough\n"
      "enabled = false\n"
      "\n"
      "# later\n"
      "[appearance]\n"
      "theme = \"light\"\n";
  write_file(file_, before);
  // The blank model is not stored as given but replaced by the default model id. Keys already in
  // the file keep their lines and trailing comments, which leaves device above enabled; the two
  // new ones follow the table's last entry, ahead of the blank line and "# later".
  ASSERT_TRUE(set_gliner_config({.enabled = true, .model = "  ", .confidence_threshold = 0.4f, .device = "cuda"}));
  EXPECT_EQ(read_file(file_),
            "# my settings\n"
            "[gliner]  # span model\n"
            "device = \"cuda\"   # fast enough\n"
            "enabled = true\n"
            "model = \"Orvek/orvek-gliner-saudi-pii-v2-onnx\"\n"
            "confidence_threshold = 0.4000000059604645\n"
            "\n"
            "# later\n"
            "[appearance]\n"
            "theme = \"light\"\n");
}

TEST_F(UserPrefsTest, WritesOnlyTheNestedTablesNeeded) {
  // Only the threshold is given, so [ocr.performance] is not created. The parent [ocr] is written
  // even though it stays empty.
  ASSERT_TRUE(set_ocr_config({.low_confidence_threshold = 0.6f}));
  EXPECT_EQ(read_file(file_), "[ocr]\n\n[ocr.output]\nlow_confidence_threshold = 0.6000000238418579\n");
  // The second call fills the empty [ocr] in place, replaces the old threshold and adds
  // [ocr.performance] only now that workers has a value.
  ASSERT_TRUE(set_ocr_config({.enabled = false,
                              .languages = std::vector<std::string>{"ar"},
                              .timeout_seconds = 9,
                              .workers = 2,
                              .low_confidence_threshold = 0.5f}));
  EXPECT_EQ(read_file(file_),
            "[ocr]\nenabled = false\nlanguages = [\"ar\"]\ntimeout_seconds = 9\n\n[ocr.output]\n"
            "low_confidence_threshold = 0.5\n\n[ocr.performance]\nworkers = 2\n");
}

TEST_F(UserPrefsTest, ChecksComeFirstAndLeaveTheFileAlone) {
  // Text that cannot be parsed. A setter that read the file before checking its values would
  // report a parse error in place of the messages expected below.
  const std::string broken = "this is [not toml\n";
  write_file(file_, broken);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each call is wrapped in a lambda so that it runs in the loop. Where two values are bad, one
  // message is expected: empty languages are named before workers = 0, and regex_weight before
  // gliner_weight. NaN is refused like a number out of range, and an overlap threshold of 0 is
  // refused because its range excludes 0. The timeout of 1 << 63 is 9223372036854775808, one more
  // than TOML's signed 64-bit integers hold. Paths are trimmed before they are checked, and a
  // backslash separates components too.
  struct Case {
    std::function<WriteResult()> call;
    std::string message;
  } cases[] = {
      {[] { return set_ocr_config({.languages = std::vector<std::string>{}, .workers = 0}); },
       "languages must not be empty"},
      {[] { return set_ocr_config({.timeout_seconds = 0}); }, "timeout_seconds must be >= 1"},
      {[] { return set_ocr_config({.timeout_seconds = std::uint64_t{1} << 63}); },
       "timeout_seconds must be <= 9223372036854775807"},
      {[] { return set_ocr_config({.workers = 0}); }, "workers must be >= 1"},
      {[=] { return set_ocr_config({.low_confidence_threshold = nan}); },
       "low_confidence_threshold must be between 0 and 1"},
      {[] { return set_ocr_config({.low_confidence_threshold = 1.5f}); },
       "low_confidence_threshold must be between 0 and 1"},
      {[] { return set_slm_config({.mode = "Review"}); }, "mode must be completion, review, or both"},
      {[] { return set_slm_config({.model = std::string(4097, 'm')}); }, "model must be at most 4096 bytes"},
      {[] { return set_slm_config({.device = "gpu"}); }, "device must be auto, cpu, cuda, or mps"},
      {[] { return set_slm_config({.temperature = -0.1f}); }, "temperature must be between 0 and 2"},
      {[] { return set_slm_config({.max_tokens = 0}); }, "max_tokens must be >= 1"},
      {[] { return set_slm_config({.batch_size = 0}); }, "batch_size must be >= 1"},
      {[] { return set_slm_config({.target_entities = std::vector<std::string>{}}); },
       "target_entities must not be empty"},
      {[] { return set_gliner_config({.device = "mps "}); }, "device must be auto, cpu, cuda, or mps"},
      {[] { return set_gliner_config({.confidence_threshold = 2.0f}); },
       "confidence_threshold must be between 0 and 1"},
      {[] { return set_gliner_config({.batch_size = 0}); }, "batch_size must be >= 1"},
      {[] { return set_gliner_config({.labels = std::vector<std::string>{}}); }, "labels must not be empty"},
      {[] { return set_fusion_config({.regex_weight = 1.1f, .gliner_weight = -1}); },
       "regex_weight must be between 0 and 1"},
      {[=] { return set_fusion_config({.gliner_weight = nan}); }, "gliner_weight must be between 0 and 1"},
      {[] { return set_fusion_config({.slm_weight = -0.5f}); }, "slm_weight must be between 0 and 1"},
      {[] { return set_fusion_config({.overlap_iou_threshold = 0.0f}); }, "overlap_iou_threshold must be in (0, 1]"},
      {[] { return set_masking_config({.default_strategy = "mask"}); },
       "default_strategy must be blackbox, placeholder, hash, or synthetic"},
      {[] { return set_masking_config({.default_strategy = "placeholder", .placeholder = " \t "}); },
       "placeholder must not be empty when strategy is placeholder"},
      {[] { return set_privacy_config({.telemetry_consent = "Accepted"}); },
       "telemetry_consent must be unset, declined, or accepted"},
      {[] { return set_appearance_config({.theme = "blue"}); }, "theme must be system, light, or dark"},
      {[] { return set_ai_engine_dir("  \t "); }, "ai_engine_dir must not be empty"},
      {[] { return set_ai_engine_dir("engine/dir"); }, "ai_engine_dir must be an absolute path"},
      {[] { return set_ai_engine_dir(" /opt/x/../engine "); }, "path must not contain '..' components"},
      {[] { return set_ai_engine_dir("/opt/x\\..\\engine"); }, "path must not contain '..' components"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.call()), c.message);
  // Checked once after the whole table: a single write by any of the refused calls would have
  // changed these bytes.
  EXPECT_EQ(read_file(file_), broken);

  // A file that does not parse is never replaced.
  auto result = set_appearance_config({.theme = "dark"});
  ASSERT_FALSE(result);
  // The outer message names the file; the chain checked next must hold at least one further entry
  // beneath it.
  EXPECT_EQ(result.error().message(), "invalid TOML in " + file_.string());
  EXPECT_GE(result.error().chain().size(), 2u);
  EXPECT_EQ(read_file(file_), broken);
}

TEST_F(UserPrefsTest, RefusesSectionsThatAreNotTables) {
  // A section is refused even when no value is given, as the empty set_ocr_config({}) on [[ocr]]
  // shows. A nested section matters only when a value belongs to it: "performance = 1" is refused
  // because workers is set.
  struct Case {
    std::string file;
    std::function<WriteResult()> call;
    std::string message;
  } cases[] = {
      {"ocr = {enabled = true}\n", [] { return set_ocr_config({.enabled = true}); }, "ocr must be a table"},
      {"[[ocr]]\nenabled = true\n", [] { return set_ocr_config({}); }, "ocr must be a table"},
      {"[ocr]\nperformance = 1\n", [] { return set_ocr_config({.enabled = true, .workers = 2}); },
       "ocr.performance must be a table"},
      {"[ocr]\noutput = [1]\n", [] { return set_ocr_config({.include_blocks = false}); }, "ocr.output must be a table"},
      {"desktop = \"x\"\n", [] { return set_ai_engine_dir("/opt/engine"); }, "desktop must be a table"},
      {"privacy = 1\n", [] { return set_privacy_config({}); }, "privacy must be a table"},
  };
  for (const auto& c : cases) {
    write_file(file_, c.file);
    EXPECT_EQ(message_of(c.call()), c.message);
    EXPECT_EQ(read_file(file_), c.file);
  }
  // Tables written with dotted keys are tables: their keys are updated in place.
  write_file(file_, "appearance.theme = \"light\"\n[ocr]\nperformance.workers = 2 # two\n");
  ASSERT_TRUE(set_appearance_config({.theme = "dark"}));
  // The new use_gpu key takes the dotted spelling of its neighbour. Adding an [ocr.performance]
  // header instead would define the same table twice, which TOML forbids.
  ASSERT_TRUE(set_ocr_config({.workers = 3, .use_gpu = true}));
  EXPECT_EQ(read_file(file_),
            "appearance.theme = \"dark\"\n[ocr]\nperformance.workers = 3 # two\nperformance.use_gpu = true\n");
  // An [ocr.performance] refusal ignores a harmless [ocr.output].
  write_file(file_, "[ocr]\nperformance = 1\n");
  EXPECT_TRUE(set_ocr_config({.include_blocks = false}));
}

TEST_F(UserPrefsTest, WrittenValuesReadBack) {
  // Copies the shipped defaults into the scratch root and points the loader there, so that the
  // user file is loaded on top of real default values.
  write_file(root() / "cfg/default.toml", read_file(fs::path(ORVEK_SHIPPED_CONFIG_DIR) / "default.toml"));
  set_env("ORVEK_CONFIG_DIR", (root() / "cfg").string());
  // A quote, a backslash, a newline, a tab, a control byte and a UTF-8 letter in one value: a
  // mistake in escaping any of them changes the text that is read back.
  const std::string tricky = "m\"o\\d\nel\t\x01 \xD8\xB4";
  ASSERT_TRUE(set_slm_config({.enabled = true,
                              .mode = "both",
                              .model = tricky,
                              .temperature = 0.7f,
                              .target_entities = std::vector<std::string>{"\"q\"", "x]"}}));
  // Accepted without a placeholder, because an absent value is not checked. This call also creates
  // the [masking] header that the replacement further down searches for.
  ASSERT_TRUE(set_masking_config({.default_strategy = "placeholder"}));
  ASSERT_TRUE(set_fusion_config({.regex_weight = 0.6f, .overlap_iou_threshold = 1.0f}));
  // Only the outer blanks are trimmed; the one inside "or vek" has to survive.
  ASSERT_TRUE(set_ai_engine_dir("  /opt/or vek/engine\t"));
  ASSERT_TRUE(set_privacy_config({.telemetry_consent = "declined"}));
  auto loaded = loader::load();
  ASSERT_TRUE(loaded) << loaded.error().root_cause();
  EXPECT_EQ(loaded->slm.model, tricky);
  EXPECT_EQ(loaded->slm.mode, "both");
  // Exact equality is right here: the file holds the double that the float widened to, and
  // narrowing it again gives the same float.
  EXPECT_EQ(loaded->slm.temperature, 0.7f);
  EXPECT_EQ(loaded->slm.target_entities, (std::vector<std::string>{"\"q\"", "x]"}));
  EXPECT_EQ(loaded->fusion.regex_weight, 0.6f);
  EXPECT_EQ(loaded->desktop.ai_engine_dir, "/opt/or vek/engine");
  EXPECT_EQ(loaded->privacy.telemetry_consent, "declined");
  EXPECT_NE(read_file(file_).find("regex_weight = 0.6000000238418579\n"), std::string::npos);

  // The writers check only what they are given: an empty placeholder in
  // the file is kept, and the next load fails validation.
  write_file(file_, read_file(file_) + "\n");
  std::string text = read_file(file_);
  // 10 is the length of "[masking]" plus its newline, so the header is replaced by itself with the
  // empty placeholder beneath it.
  text.replace(text.find("[masking]\n"), 10, "[masking]\nplaceholder = \"\"\n");
  write_file(file_, text);
  // Succeeds although the file now combines the placeholder strategy with an empty placeholder,
  // since the setter looks at its own arguments only. The load that follows reports the conflict.
  ASSERT_TRUE(set_masking_config({.default_strategy = "placeholder"}));
  auto failed = loader::load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "configuration validation failed");
}

TEST_F(UserPrefsTest, EditsTrickyLayouts) {
  // Valid documents whose layout a line-based editor could misread; every
  // writer must succeed (each edit is checked by a full parse before it is
  // written, so a misread shows as a failure here).
  const std::string docs[] = {
      "",
      "\xEF\xBB\xBFtitle = \"bom\"\n",
      "s = \"\"\"\n[ocr]\nenabled = true\n\"\"\"\n",
      "l = '''\n[gliner]\n'''\n[other]\nk = [\n  \"[ocr]\", # ]\n  {a = \"}\"},\n]\n",
      "[ocr.output]\ninclude_blocks = true\n[ocr.performance]\n",
      "[ocr]\r\nenabled = true\r\n[gliner] # c\r\nlabels = []",
      "[ \"gliner\" ]\n\"device\" = \"cpu\"\n'model' = 'x'\n",
      "d = 1979-05-27 07:32:00\n[appearance]\ntheme = \"light\" #t\n[[list]]\na = 1\n[[list]]\na = 2\n",
      "e = \"\\\"[ocr]\\\"\" # [gliner]\nf = 'a#b'\n",
  };
  // The three setters run in turn on one file, so the later ones also edit what the earlier ones
  // produced.
  for (const auto& doc : docs) {
    write_file(file_, doc);
    // Sets values in [ocr] and in both of its subtables, so one call has to find or create three
    // tables in each document.
    auto ocr = set_ocr_config({.enabled = false,
                               .languages = std::vector<std::string>{"ar"},
                               .workers = 3,
                               .include_blocks = false,
                               .low_confidence_threshold = 0.25f});
    EXPECT_TRUE(ocr) << doc << "\n-> " << (ocr ? "" : ocr.error().root_cause());
    auto gliner = set_gliner_config({.model = "m", .device = "mps", .labels = std::vector<std::string>{"a"}});
    EXPECT_TRUE(gliner) << doc << "\n-> " << (gliner ? "" : gliner.error().root_cause());
    auto appearance = set_appearance_config({.theme = "dark"});
    EXPECT_TRUE(appearance) << doc << "\n-> " << (appearance ? "" : appearance.error().root_cause());
  }
}

TEST_F(UserPrefsTest, NoValueRewritesTheSameContent) {
  write_file(file_, "[app]\nx = 1 # c\n");
  // A call without values still adds the empty [privacy] header. The second call finds it and must
  // leave the bytes as they are, not add another.
  ASSERT_TRUE(set_privacy_config({}));
  EXPECT_EQ(read_file(file_), "[app]\nx = 1 # c\n\n[privacy]\n");
  ASSERT_TRUE(set_privacy_config({}));
  EXPECT_EQ(read_file(file_), "[app]\nx = 1 # c\n\n[privacy]\n");
  EXPECT_TRUE(strays().empty());
}

TEST_F(UserPrefsTest, KeepsModeAndFollowsLinks) {
  // Lies outside the configuration directory, so the test can tell writing through the link from
  // replacing the link.
  const fs::path real = root() / "dotfiles" / "orvek.toml";
  write_file(real, "[appearance]\ntheme = \"light\"\n");
  ::chmod(real.c_str(), 0640);
  fs::create_directories(dir_);
  fs::create_symlink(real, file_);
  ASSERT_TRUE(set_appearance_config({.theme = "dark"}));
  // Moving a new file over the link's own path would turn it into a regular file and leave the
  // linked one with the old theme.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_file(real), "[appearance]\ntheme = \"dark\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission and
  // special bits: 0640 must come back exactly.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(UserPrefsTest, ReadAndCreateFailures) {
  // The user configuration directory cannot be created.
  write_file(root() / "user", "a file");
  // A regular file now sits where the parent directory belongs. The message names the directory
  // that was wanted, not the file in its way.
  auto result = set_appearance_config({.theme = "dark"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed creating " + dir_.string());
  fs::remove(root() / "user");

  // user.toml that cannot be read as a file.
  fs::create_directories(file_);
  // user.toml is a directory at this point, which must be reported as a failed read and not be
  // taken for an absent file.
  result = set_appearance_config({.theme = "dark"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed reading " + file_.string());
  // Removing it this way works because the directory is empty.
  fs::remove(file_);

  // A vanished directory is created again.
  fs::remove_all(root() / "user");
  EXPECT_TRUE(set_appearance_config({.theme = "dark"}));
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(UserPrefsTest, FailedWriteKeepsTheOldFile) {
  const std::string before = "[appearance]\ntheme = \"light\"\n";
  write_file(file_, before);
  // In a child limited to small files, the write of the new content fails.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The signal setting and the size limit below apply to the child alone, so the parent's own
  // files are not affected.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 16 bytes, far below the 200-byte model name. With SIGXFSZ ignored, a
    // write past the limit returns an error; by default the signal would end the child before the
    // setter could report anything.
    struct rlimit limit {
      16, 16
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = set_slm_config({.model = std::string(200, 'x')});
    // The child reports through its exit code, since a gtest failure recorded there would never
    // reach the parent. It leaves by _exit, which skips the fixture's TearDown and so keeps the
    // scratch directory that the parent still needs.
    const bool expected = !r && r.error().message() == "failed writing " + file_.string();
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code is meaningful only after a normal exit, so a child killed by a signal has to
  // stop the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(file_), before);
  // The failed attempt must also clean up after itself: nothing but user.toml may remain.
  EXPECT_TRUE(strays().empty());
}

TEST_F(UserPrefsTest, RestoreUndoesOnlyAnUnchangedWrite) {
  // An absent file is a successful read that holds no content, not an error. That empty value is
  // what tells restore_user_toml to remove the file.
  EXPECT_EQ(read_user_toml().value(), std::nullopt);
  write_file(file_, "[appearance]\ntheme = \"light\"\n");
  const auto before = read_user_toml().value();
  ASSERT_TRUE(set_appearance_config({.theme = "dark"}));
  // The bytes our own write left behind. restore_user_toml takes them as its first argument and
  // acts only while the file still equals them.
  const std::string written = read_file(file_);
  ::chmod(file_.c_str(), 0600);

  // Someone wrote after us: nothing is undone.
  EXPECT_FALSE(restore_user_toml("[appearance]\ntheme = \"system\"\n", before).value());
  EXPECT_EQ(read_file(file_), written);
  // Unchanged since: the old bytes are back, with the file's mode and no temporaries.
  EXPECT_TRUE(restore_user_toml(written, before).value());
  EXPECT_EQ(read_file(file_), *before);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mode was set to 0600 after the write, so this shows that restoring keeps the file's
  // current mode and does not fall back to a default.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(strays().empty());
  // A file that did not exist before is removed again; through a link, the linked file is.
  const fs::path real = root() / "real.toml";
  write_file(real, "x = 1\n");
  // The path has to be free before a link can be created there.
  fs::remove(file_);
  fs::create_symlink(real, file_);
  EXPECT_TRUE(restore_user_toml("x = 1\n", std::nullopt).value());
  EXPECT_FALSE(fs::exists(real));
}

TEST_F(UserPrefsTest, ConcurrentWritersLoseNothing) {
  write_file(file_, "# shared\n");
  // Eight threads of ten rounds make 80 writes, and t % 4 gives each of four sections two threads.
  // Every write reads the file, edits it and puts it back, so without mutual exclusion one thread
  // could restore text from before another's change.
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  // Counted atomically and checked once after the join, so the threads themselves make no gtest
  // checks.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. failures can be held by reference, as all
    // threads are joined before it goes out of scope.
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        WriteResult ok;
        switch (t % 4) {
          case 0:
            ok = set_appearance_config({.theme = r % 2 ? "dark" : "light"});
            break;
          case 1:
            ok = set_privacy_config({.telemetry_consent = "accepted"});
            break;
          case 2:
            // The values differ by thread and round: threads 2 and 6 write 201 to 210 and 601 to
            // 610. The + 1 keeps the number above zero for any t, which the >= 1 check needs.
            ok = set_slm_config({.max_tokens = static_cast<std::uint32_t>(t * 100 + r + 1)});
            break;
          default:
            ok = set_gliner_config({.batch_size = static_cast<std::uint32_t>(t * 100 + r + 1)});
            break;
        }
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = read_file(file_);
  EXPECT_EQ(text.rfind("# shared\n", 0), 0u);
  // Which thread writes last is open, so only the fixed consent value is matched in full. The
  // other needles stop before the value and show that the key stands directly under its header.
  for (const char* needle : {"[appearance]\ntheme = ", "[privacy]\ntelemetry_consent = \"accepted\"",
                             "[slm]\nmax_tokens = ", "[gliner]\nbatch_size = "}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
  }
  EXPECT_TRUE(strays().empty());
}

// Temporary files of writers killed mid-write are removed on the next write,
// but only those of processes that no longer run (the pid is in the name).
TEST_F(UserPrefsTest, RemovesStaleTemporariesOfEndedWriters) {
  // Yields a process id that belonged to a real process which has ended. The wait below matters:
  // until it is reaped, an ended child still holds its id and would look as if it were running.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child);
  fs::create_directories(dir_);
  // The two files of the ended child go, and so does the one with this process's own id. Three
  // must stay: the one of process 1, which is running, the one with a single number, which does
  // not fit the pattern, and the one that belongs to another file name.
  for (const std::string& name :
       {".user.toml." + ended + ".0.tmp", ".user.toml." + ended + ".17.tmp",
        ".user.toml." + std::to_string(::getpid()) + ".99.tmp", std::string(".user.toml.1.4.tmp"),
        ".other.toml." + ended + ".0.tmp", std::string(".user.toml.12.tmp")}) {
    write_file(dir_ / name, "partial");
  }
  ASSERT_TRUE(set_appearance_config({.theme = "dark"}));
  auto left = strays();
  // Sorted because directory order is not fixed; the expected list below is in the same byte
  // order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".other.toml." + ended + ".0.tmp", ".user.toml.1.4.tmp", ".user.toml.12.tmp"}));
}

}  // namespace
}  // namespace orvek::config::user_prefs
