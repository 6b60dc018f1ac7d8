// Helpers every test of both programs shares: a scratch folder that cleans up
// after itself, and environment changes undone at the end of a scope.
//
//   orvek::testkit::ScratchDir dir("zorvin-config");   // /tmp/zorvin-config-AbC123
//   dir.write("sidecar.toml", "...");                   // gives dir / "sidecar.toml"
//   EXPECT_EQ(orvek::testkit::read_file(dir / "sidecar.toml"), "...");
//   orvek::testkit::ScopedEnv models("MODEL_PATH", (dir / "models").string());
//   orvek::testkit::ScopedEnv no_token("HF_TOKEN", std::nullopt);   // removed
//   ... // both variables are back as they were, and the folder is gone, at '}'
//
// A test that rewrites much of its environment saves it whole with
// SavedEnvironment. None of this is thread-safe: the environment is the
// process's own.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::testkit {

// A fresh folder under the system temporary folder, named `<prefix>-XXXXXX`
// and held by its canonical path. It is removed with everything in it when
// the object goes away, folders a test made unreadable or unwritable
// included. Throws std::filesystem::filesystem_error when it cannot be made.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "orvek-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // write_file(path() / name, bytes); gives the full path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `file`, byte for byte, making the folders on the way and
// replacing a file already there. Throws std::filesystem::filesystem_error
// when the file cannot be written.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// The whole content of `file`, byte for byte; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& file);

// Sets one environment variable, or removes it when `value` is empty, until
// the end of the scope, then puts back the value it had (or its absence).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The whole environment as it was at construction, restored at destruction:
// variables added since are removed and changed or removed ones come back.
class SavedEnvironment {
 public:
  SavedEnvironment();
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

  // The saved variables, by name.
  [[nodiscard]] const std::map<std::string, std::string>& saved() const { return saved_; }

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace orvek::testkit
