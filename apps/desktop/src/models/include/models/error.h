// The failure value of model and engine provisioning: a chain of messages,
// outermost first. Users are shown `message()`; the causes stay attached for
// logs and tests (`chain()`).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvek::models {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The outermost message: the one shown to users.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  // Every message, outermost first; the last one is the root cause.
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
  [[nodiscard]] const std::string& root_cause() const { return chain_.back(); }

  // Wraps this failure under a new outer message.
  [[nodiscard]] Error with_context(std::string context) && {
    chain_.insert(chain_.begin(), std::move(context));
    return std::move(*this);
  }

 private:
  std::vector<std::string> chain_;
};

}  // namespace orvek::models
