// Texts of RegexError. Tested by tests/regex/records_test.cpp.
#include "regex/errors.h"

#include <fmt/format.h>

namespace orvek::regex {

// Picks the wording by kind_ and fills in a_ and b_, whose meaning changes with the kind; a new
// Kind needs its own case here.
std::string RegexError::text() const {
  switch (kind_) {
    case Kind::Disabled:
      return "regex detection is disabled in configuration";
    case Kind::RulesDirMissing:
      return fmt::format("rules directory not found: {}", a_);
    case Kind::Io:
      return fmt::format("failed to read rules file {}: {}", a_, b_);
    case Kind::Yaml:
      return fmt::format("failed to parse YAML {}: {}", a_, b_);
    case Kind::InvalidPattern:
      return fmt::format("invalid regex pattern for rule '{}': {}", a_, b_);
    case Kind::DuplicateId:
      return fmt::format("duplicate rule id: {}", a_);
    // limit("id", "too long") reads "regex limit exceeded (id): too long".
    case Kind::LimitExceeded:
      return fmt::format("regex limit exceeded ({}): {}", a_, b_);
    case Kind::Other:
      return a_;
  }
  // Every listed kind has returned by now; this keeps control from running off the end without a
  // value.
  return a_;
}

}  // namespace orvek::regex
