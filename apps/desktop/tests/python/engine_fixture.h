// A throw-away engine directory for the manager tests: main.py naming the
// stand-in's mode, and optionally a .venv whose interpreter is the stand-in.
// The runtime paths point into the same temporary folder, so nothing is
// created in the checkout.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/runtime_paths.h"

namespace orvek::python::testing {

class EngineFixture {
 public:
  EngineFixture() {
    root_ = std::filesystem::temp_directory_path() /
            ("orvek-engine-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "user");
    utils::init_runtime_paths(std::nullopt, root_ / "user", root_ / "data");
  }
  ~EngineFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // An engine directory whose main.py runs the stand-in in `mode`.
  std::filesystem::path engine(const std::string& name, const std::string& mode, bool venv = true) {
    auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "main.py") << "mode=" << mode << "\n";
    if (venv) {
      std::filesystem::create_directories(dir / ".venv" / "bin");
      std::filesystem::create_symlink(STANDIN_WORKER, dir / ".venv" / "bin" / "python");
    }
    return dir;
  }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
};

}  // namespace orvek::python::testing
