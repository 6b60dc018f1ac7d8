// A throw-away engine directory for the manager tests: main.py naming the
// stand-in's mode, and optionally a .venv whose interpreter is the stand-in.
// The runtime paths point into the same temporary folder, so nothing is
// created in the checkout; the environment is restored at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <orvek/testkit/testkit.h>

#include "utils/runtime_paths.h"

namespace orvek::python::testing {

class EngineFixture {
 public:
  EngineFixture() : root_("orvek-engine") {
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "user");
    utils::init_runtime_paths(std::nullopt, root_ / "user", root_ / "data");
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
  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }

 private:
  // The tests point the engine variables into the folder; the environment
  // as it was comes back at the end.
  testkit::SavedEnvironment environment_;
  testkit::ScratchDir root_;
};

}  // namespace orvek::python::testing
