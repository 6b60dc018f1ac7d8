// Records of rule-based detection: rules with their category and validator
// vocabularies, the chunk given to detection, and the results returned to
// the web interface (entities, statistics, residual hits, rule summaries).
// Tested by tests/regex/records_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::regex {

// The rule categories, numbered in a fixed order: a value is the index of its
// row (word and label) in the category table of models.cpp, so a new category
// goes at the end and moves kCategoryCount.
enum class RegexCategory : std::uint8_t {
  NationalId = 0,
  Iqama,
  Phone,
  Email,
  Url,
  Passport,
  CrNumber,
  VatNumber,
  Iban,
  PostalCode,
  PoBox,
  CaseNumber,
  CourtReference,
  Date,
  Time,
  BankAccount,
  EmployeeId,
  MedicalId,
  PaymentCard,
  NationalAddress,
  PowerOfAttorney,
  HealthInsurance,
  Password,
  Otp,
  ApiKey,
  Secret,
  IpAddress,
  DeviceId,
  Custom,
};
inline constexpr std::size_t kCategoryCount = static_cast<std::size_t>(RegexCategory::Custom) + 1;

// Serialised word ("NATIONAL_ID"), used in rule files and residual hits.
[[nodiscard]] std::string_view category_word(RegexCategory c);
// Arabic label word ("هوية وطنية"), used as an entity's label.
[[nodiscard]] std::string_view category_label(RegexCategory c);
// Exact (case-sensitive) lookup of a serialised word.
[[nodiscard]] std::optional<RegexCategory> category_from_word(std::string_view word);
[[nodiscard]] std::span<const RegexCategory> all_categories();

// Check a matched span must pass.
enum class ValidationKind : std::uint8_t { None = 0, SaudiNationalId, Iban, Vat, CrLength, Luhn };
[[nodiscard]] std::string_view validation_word(ValidationKind v);
[[nodiscard]] std::optional<ValidationKind> validation_from_word(std::string_view word);

// One detection rule; field order is the key order of every written form.
struct RegexRule {
  std::string id;
  bool enabled = true;
  RegexCategory category = RegexCategory::Custom;
  std::int32_t priority = 50;
  std::string description;
  std::string pattern;
  ValidationKind validation = ValidationKind::None;
  float confidence = 1.0F;

  bool operator==(const RegexRule&) const = default;
};

// One text chunk given to detection.
struct ChunkInput {
  std::string id;
  std::string text;
  std::optional<std::uint32_t> page_start;
  std::optional<std::uint32_t> page_end;
};

// Parses a JSON array of chunk records from its text. Keys other than id,
// text, page_start and page_end are ignored. Fails with "missing field `id`",
// "duplicate field `text`" or a type error, for the whole list.
[[nodiscard]] std::expected<std::vector<ChunkInput>, std::string> parse_chunks(std::string_view json_text);
// The same for one already-parsed chunk object (duplicate keys are no longer
// visible at that point: prefer parse_chunks on raw text).
[[nodiscard]] std::expected<ChunkInput, std::string> chunk_from_json(const nlohmann::json& value);

// One detection. Offsets count code points of the chunk text.
struct RegexEntity {
  std::string id;  // UUID v4, lower-case hyphenated
  std::string label;
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float confidence = 1.0F;
  std::string rule;
  std::optional<std::uint32_t> page;
  std::string chunk;
};
inline constexpr std::string_view kEntitySource = "regex";

struct DetectStats {
  std::uint64_t chunk_count = 0;
  std::uint64_t entity_count = 0;
  std::unordered_map<std::string, std::uint64_t> by_label;
  std::unordered_map<std::string, std::uint64_t> by_rule;
};

struct ResidualHit {
  std::string category;
  std::string label;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string rule_id;
};

struct RuleSummary {
  std::string id;
  std::string category;  // label word
  bool enabled = true;
  std::string description;
  std::int32_t priority = 50;
  std::optional<std::string> pattern;  // only when patterns were asked for
};

// JSON forms, keys in their fixed order (dump() gives the compact text).
[[nodiscard]] nlohmann::ordered_json to_json(const RegexEntity& e);
[[nodiscard]] nlohmann::ordered_json to_json(const DetectStats& s);
[[nodiscard]] nlohmann::ordered_json to_json(const ResidualHit& h);
[[nodiscard]] nlohmann::ordered_json to_json(const RuleSummary& s);
[[nodiscard]] nlohmann::ordered_json to_json(const RegexRule& r);

// A float as the shortest decimal that reads back to the same float.
[[nodiscard]] std::string float_text(float v);

}  // namespace orvek::regex
