// Label table, label patterns and code fences. Tested by
// tests/slm/parser_test.cpp.
#include "labels.h"

#include <array>
#include <memory>
#include <utility>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <orvek/text/text.h>

namespace zorvin::slm {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kEnToAr{{
    {"ADDRESS", "عنوان"},
    {"AUTHORITY", "هيئة"},
    {"BANK", "حساب بنكي"},
    {"BANK_ACCOUNT", "حساب بنكي"},
    {"CASE_NUMBER", "رقم قضية"},
    {"CITY", "مدينة"},
    {"COMMITTEE", "لجنة"},
    {"COMPANY", "شركة"},
    {"COUNTRY", "دولة"},
    {"COURT", "محكمة"},
    {"COURT_REFERENCE", "رقم حكم"},
    {"CR_NUMBER", "سجل تجاري"},
    {"DECISION_NUMBER", "رقم قرار"},
    {"DEED_NUMBER", "رقم صك"},
    {"DEFENDANT", "مدعى عليه"},
    {"DEPARTMENT", "قسم"},
    {"DOCTOR", "طبيب"},
    {"EMAIL", "بريد إلكتروني"},
    {"EMPLOYEE_ID", "رقم وظيفي"},
    {"FILE_NUMBER", "رقم ملف"},
    {"GOVERNMENT", "جهة حكومية"},
    {"IBAN", "آيبان"},
    {"INSTITUTION", "مؤسسة"},
    {"IQAMA", "رقم إقامة"},
    {"JUDGE", "قاضٍ"},
    {"LAWYER", "محامٍ"},
    {"LAW_FIRM", "شركة"},
    {"LICENSE_NUMBER", "رقم ترخيص"},
    {"LICENSE_PLATE", "لوحة مركبة"},
    {"MEDICAL_ID", "رقم طبي"},
    {"MEDICAL_RECORD", "رقم طبي"},
    {"MINISTRY", "وزارة"},
    {"NATIONAL_ID", "هوية وطنية"},
    {"ORG", "منظمة"},
    {"ORGANIZATION", "منظمة"},
    {"PASSPORT", "رقم جواز سفر"},
    {"PERSON", "شخص"},
    {"PHONE", "رقم هاتف"},
    {"PLAINTIFF", "مدعي"},
    {"PLATE", "لوحة مركبة"},
    {"POWER_OF_ATTORNEY", "رقم وكالة"},
    {"REGION", "منطقة"},
    {"TRANSACTION_NUMBER", "رقم معاملة"},
    {"VAT_NUMBER", "رقم ضريبي"},
}};

struct Patterns {
  std::unique_ptr<icu::RegexPattern> ascii_label;
  std::unique_ptr<icu::RegexPattern> label;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, pe, status));
  // The patterns are constants; a failure here is a build fault, not input.
  if (U_FAILURE(status)) std::abort();
  return p;
}

// Built by the first caller; C++ guarantees a thread-safe one-time start.
const Patterns& patterns() {
  static const Patterns p{
      compile("^[A-Za-z0-9_\\- ]+$"),
      compile("[[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200C\\u200D\\p{White_Space}\\-\\u064B-\\u065F\\u0670\\u0640]"
              "-[\\n]]{1,64}"),
  };
  return p;
}

bool whole_match(const icu::RegexPattern& pattern, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(u, status));
  if (U_FAILURE(status)) return false;
  const bool ok = m->matches(status);
  return U_SUCCESS(status) && ok;
}

}  // namespace

std::optional<std::string_view> en_to_ar(std::string_view key) {
  for (const auto& [k, v] : kEnToAr)
    if (k == key) return v;
  return std::nullopt;
}

bool matches_ascii_label(std::string_view text) { return whole_match(*patterns().ascii_label, text); }

bool matches_label(std::string_view text) { return whole_match(*patterns().label, text); }

// The leftmost match of (?is)```(?:json)?\s*([\s\S]*?)\s*``` starts at the
// first "```" when another "```" follows it, and its group ends at the first
// "```" after the opener (and the optional "json"). Scanning for that
// directly keeps the search linear, whatever the model wrote: a backtracking
// engine needs quadratic time on an opener followed by a long run of white
// space without a closer.
std::optional<std::string> find_fence(std::string_view text) {
  constexpr std::string_view kFence = "```";
  const auto open = text.find(kFence);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t inner = open + kFence.size();
  if (text.size() - inner >= 4) {
    std::string word(text.substr(inner, 4));
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word == "json") inner += 4;
  }
  const auto close = text.find(kFence, inner);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(orvek::text::trim(text.substr(inner, close - inner)));
}

std::string to_schema_label(std::string_view label) {
  std::string s = orvek::text::collapse_space(label);
  if (s.empty()) return s;
  if (!matches_ascii_label(s)) return s;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ' || c == '-') c = '_';
  }
  if (auto ar = en_to_ar(s)) return std::string(*ar);
  return s;
}

}  // namespace zorvin::slm
