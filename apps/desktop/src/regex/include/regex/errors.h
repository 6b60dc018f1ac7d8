// The error of every operation of rule-based detection, with its fixed texts.
// Tested by tests/regex/records_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace orvek::regex {

// What went wrong; `RegexError::text()` gives the message the commands return.
class RegexError {
 public:
  enum class Kind {
    Disabled,         // detection while the configuration switches it off
    RulesDirMissing,  // detail_a: the directory
    Io,               // detail_a: path, detail_b: the system error's text
    Yaml,             // detail_a: path, detail_b: the reader's or writer's message
    InvalidPattern,   // detail_a: rule id, detail_b: message
    DuplicateId,      // detail_a: the id
    LimitExceeded,    // detail_a: kind word, detail_b: detail
    Other,            // detail_a: the message
  };

  [[nodiscard]] static RegexError disabled() { return {Kind::Disabled, {}, {}}; }
  [[nodiscard]] static RegexError rules_dir_missing(std::string dir) {
    return {Kind::RulesDirMissing, std::move(dir), {}};
  }
  [[nodiscard]] static RegexError io(std::string path, std::string source) {
    return {Kind::Io, std::move(path), std::move(source)};
  }
  [[nodiscard]] static RegexError yaml(std::string path, std::string message) {
    return {Kind::Yaml, std::move(path), std::move(message)};
  }
  [[nodiscard]] static RegexError invalid_pattern(std::string id, std::string message) {
    return {Kind::InvalidPattern, std::move(id), std::move(message)};
  }
  [[nodiscard]] static RegexError duplicate_id(std::string id) { return {Kind::DuplicateId, std::move(id), {}}; }
  [[nodiscard]] static RegexError limit(std::string kind, std::string detail) {
    return {Kind::LimitExceeded, std::move(kind), std::move(detail)};
  }
  [[nodiscard]] static RegexError other(std::string message) { return {Kind::Other, std::move(message), {}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // For LimitExceeded: the kind word ("id", "pattern", "yaml_size", ...).
  [[nodiscard]] const std::string& limit_kind() const { return a_; }
  // The first and second carried values, as listed beside `Kind`.
  [[nodiscard]] const std::string& first() const { return a_; }
  [[nodiscard]] const std::string& second() const { return b_; }
  // The user-visible text of the error.
  [[nodiscard]] std::string text() const;

 private:
  RegexError(Kind k, std::string a, std::string b) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::string a_;
  std::string b_;
};

}  // namespace orvek::regex
