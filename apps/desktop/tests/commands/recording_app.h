// An application handle for tests: records events, answers dialogs with a
// preset choice, and lets a test wait for answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"

namespace orvek::commands::testing {

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  bool emit_json(std::string_view event, std::string payload_json) override {
    std::lock_guard g(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return true;
  }
  void open_dialog(OpenDialogOptions options, std::move_only_function<void(std::vector<std::string>)> done) override {
    {
      std::lock_guard g(mu_);
      dialogs_.push_back(std::move(options));
    }
    // Runs on the calling thread with mu_ already released, so the callback may call dialogs() or
    // open another dialog without deadlocking.
    done(choice_);
  }
  AppDirs dirs() const override { return dirs_; }
  std::optional<std::filesystem::path> private_temp_dir() const override { return temp_dir_; }

  std::vector<Event> events() const {
    std::lock_guard g(mu_);
    return events_;
  }
  std::vector<OpenDialogOptions> dialogs() const {
    std::lock_guard g(mu_);
    return dialogs_;
  }

  std::vector<std::string> choice_;
  AppDirs dirs_;
  std::optional<std::filesystem::path> temp_dir_;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<OpenDialogOptions> dialogs_;
};

// Collects answers from any thread; wait(n) blocks until n have arrived.
class Answers {
 public:
  Reply reply_into(std::string tag) {
    // The callback holds a bare this, so the Answers object must outlive it.
    return [this, tag = std::move(tag)](Answer a) {
      std::lock_guard g(mu_);
      got_.emplace_back(tag, std::move(a));
      cv_.notify_all();
    };
  }
  std::vector<std::pair<std::string, Answer>> wait(std::size_t n) {
    std::unique_lock g(mu_);
    // Gives up after ten seconds, so the result can hold fewer than n answers; check its size
    // before indexing.
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Answer>> got_;
};

}  // namespace orvek::commands::testing
