// The failure value of configuration reading, loading and writing, and of
// model and engine provisioning (models::Error is this class): a chain of
// messages, outermost first. Callers show only `message()`; the causes stay
// attached for whoever inspects the whole failure (`chain()`).
// Tested by tests/config/loader_test.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvek::config {

class ConfigError {
 public:
  explicit ConfigError(std::string message) { chain_.push_back(std::move(message)); }

  // The outermost message: the one shown to users and logs.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  // Every message, outermost first; the last one is the root cause.
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
  [[nodiscard]] const std::string& root_cause() const { return chain_.back(); }

  // Wraps this failure under a new outer message.
  [[nodiscard]] ConfigError with_context(std::string context) && {
    chain_.insert(chain_.begin(), std::move(context));
    return std::move(*this);
  }

 private:
  std::vector<std::string> chain_;
};

}  // namespace orvek::config
