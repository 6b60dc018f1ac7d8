// Vocabularies and JSON forms of the rule records.
// Tested by tests/regex/records_test.cpp.
#include "regex/models.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace orvek::regex {
namespace {

// Maps rule categories and validation kinds to their fixed words and back, and turns the rule
// records into JSON. Both vocabularies are constant tables indexed by the enum's numeric value, so
// lookup by enum is direct and lookup by word is a linear scan. The to_json overloads use these
// words and pass confidences through float_json; they build ordered JSON, so the order of
// assignments is the order of keys in the output.
struct CategoryRow {
  RegexCategory category;
  std::string_view word;
  std::string_view label;
};

constexpr std::array<CategoryRow, kCategoryCount> kCategories{{
    {RegexCategory::NationalId, "NATIONAL_ID", "هوية وطنية"},
    {RegexCategory::Iqama, "IQAMA", "رقم إقامة"},
    {RegexCategory::Phone, "PHONE", "رقم هاتف"},
    {RegexCategory::Email, "EMAIL", "بريد إلكتروني"},
    {RegexCategory::Url, "URL", "رابط"},
    {RegexCategory::Passport, "PASSPORT", "رقم جواز سفر"},
    {RegexCategory::CrNumber, "CR_NUMBER", "سجل تجاري"},
    {RegexCategory::VatNumber, "VAT_NUMBER", "رقم ضريبي"},
    {RegexCategory::Iban, "IBAN", "آيبان"},
    {RegexCategory::PostalCode, "POSTAL_CODE", "رمز بريدي"},
    {RegexCategory::PoBox, "PO_BOX", "صندوق بريد"},
    {RegexCategory::CaseNumber, "CASE_NUMBER", "رقم قضية"},
    {RegexCategory::CourtReference, "COURT_REFERENCE", "رقم حكم"},
    {RegexCategory::Date, "DATE", "تاريخ"},
    {RegexCategory::Time, "TIME", "وقت"},
    {RegexCategory::BankAccount, "BANK_ACCOUNT", "حساب بنكي"},
    {RegexCategory::EmployeeId, "EMPLOYEE_ID", "رقم وظيفي"},
    {RegexCategory::MedicalId, "MEDICAL_ID", "رقم طبي"},
    {RegexCategory::PaymentCard, "PAYMENT_CARD", "بطاقة دفع"},
    {RegexCategory::NationalAddress, "NATIONAL_ADDRESS", "عنوان وطني"},
    {RegexCategory::PowerOfAttorney, "POWER_OF_ATTORNEY", "رقم وكالة"},
    {RegexCategory::HealthInsurance, "HEALTH_INSURANCE", "تأمين صحي"},
    {RegexCategory::Password, "PASSWORD", "كلمة مرور"},
    {RegexCategory::Otp, "OTP", "رمز تحقق"},
    {RegexCategory::ApiKey, "API_KEY", "مفتاح API"},
    {RegexCategory::Secret, "SECRET", "سر"},
    {RegexCategory::IpAddress, "IP_ADDRESS", "عنوان IP"},
    {RegexCategory::DeviceId, "DEVICE_ID", "معرّف جهاز"},
    {RegexCategory::Custom, "CUSTOM", "مخصص"},
}};

// Proves at compile time that a category's value is its row index, which category_word and
// category_label rely on. If rows are missing, the array is filled up with rows of category 0 and
// an empty word, and the check fails on those too.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (static_cast<std::size_t>(kCategories[i].category) != i || kCategories[i].word.empty()) return false;
  return true;
}
static_assert(in_enum_order(), "kCategories has one row per RegexCategory, in its order");

// Derived from kCategories so the two can't drift apart. It has static storage, which keeps the
// span returned by all_categories valid for the whole run.
constexpr std::array<RegexCategory, kCategoryCount> kAllCategories = [] {
  std::array<RegexCategory, kCategoryCount> out{};
  for (std::size_t i = 0; i < kCategoryCount; ++i) out[i] = kCategories[i].category;
  return out;
}();

// A word's position is the numeric value of its ValidationKind: "vat" stands at index 3 and so
// belongs to value 3. Reordering the words changes the meaning of both validation_word and
// validation_from_word.
constexpr std::array<std::string_view, 6> kValidationWords{"none", "saudi_national_id", "iban",
                                                           "vat",  "cr_length",         "luhn"};

}  // namespace

// The value is used as an index without a range check, so it must be one of the declared
// categories.
std::string_view category_word(RegexCategory c) { return kCategories[static_cast<std::size_t>(c)].word; }
std::string_view category_label(RegexCategory c) { return kCategories[static_cast<std::size_t>(c)].label; }

// The match is exact, including case: "IBAN" is found, "iban" gives nullopt.
std::optional<RegexCategory> category_from_word(std::string_view word) {
  for (const auto& row : kCategories) {
    if (row.word == word) return row.category;
  }
  return std::nullopt;
}

std::span<const RegexCategory> all_categories() { return kAllCategories; }

std::string_view validation_word(ValidationKind v) { return kValidationWords[static_cast<std::size_t>(v)]; }

std::optional<ValidationKind> validation_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kValidationWords.size(); ++i) {
    if (kValidationWords[i] == word) return static_cast<ValidationKind>(i);
  }
  return std::nullopt;
}

std::string float_text(float v) { return fmt::format("{}", v); }

namespace {
// A float as a JSON number whose shortest text reads back to the same float.
nlohmann::ordered_json float_json(float v) {
  // Widening 0.9F straight to double would put about 0.8999999762 in the JSON. Going through the
  // short text gives the double nearest to 0.9, which prints as 0.9.
  const std::string text = float_text(v);
  return std::strtod(text.c_str(), nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const RegexEntity& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["label"] = e.label;
  j["text"] = e.text;
  j["start"] = e.start;
  j["end"] = e.end;
  j["confidence"] = float_json(e.confidence);
  j["source"] = kEntitySource;
  j["rule"] = e.rule;
  // An entity without a page keeps the key with a null value, so every entity has the same set of
  // keys.
  j["page"] = e.page ? nlohmann::ordered_json(*e.page) : nlohmann::ordered_json(nullptr);
  j["chunk"] = e.chunk;
  return j;
}

nlohmann::ordered_json to_json(const DetectStats& s) {
  nlohmann::ordered_json j;
  j["chunk_count"] = s.chunk_count;
  j["entity_count"] = s.entity_count;
  // Set to an empty object first, so that a run without entities gives {} and not null.
  j["by_label"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : s.by_label) j["by_label"][k] = v;
  j["by_rule"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : s.by_rule) j["by_rule"][k] = v;
  return j;
}

// Gives the position, category and rule of a hit; the matched text is not part of the output.
nlohmann::ordered_json to_json(const ResidualHit& h) {
  nlohmann::ordered_json j;
  j["category"] = h.category;
  j["label"] = h.label;
  j["start"] = h.start;
  j["end"] = h.end;
  j["rule_id"] = h.rule_id;
  return j;
}

nlohmann::ordered_json to_json(const RuleSummary& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["category"] = s.category;
  j["enabled"] = s.enabled;
  j["description"] = s.description;
  j["priority"] = s.priority;
  // Unlike an entity's page, a missing pattern leaves the key out altogether.
  if (s.pattern) j["pattern"] = *s.pattern;
  return j;
}

nlohmann::ordered_json to_json(const RegexRule& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["enabled"] = r.enabled;
  // Writes the word from the table, the form category_from_word reads back, not the Arabic label.
  // The same holds for the validation word below.
  j["category"] = category_word(r.category);
  j["priority"] = r.priority;
  j["description"] = r.description;
  j["pattern"] = r.pattern;
  j["validation"] = validation_word(r.validation);
  j["confidence"] = float_json(r.confidence);
  return j;
}

}  // namespace orvek::regex
