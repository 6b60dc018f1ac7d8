// A key/value form of twenty rows whose values only the key-word rules find,
// Arabic and English, and the WordprocessingML pieces that lay it out as a
// two-column table. Used by rule_pipeline_test.cpp (every value found under
// any title) and export_pipeline_test.cpp (every value masked in place).
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "regex/models.h"

namespace orvek::regex::testing {

struct FormRow {
  const char* key;
  const char* value;
  RegexCategory category;
};

inline constexpr FormRow kFormRows[] = {
    {"رقم الملف الطبي:", "4471203", RegexCategory::MedicalId},
    {"رقم بطاقة التأمين:", "88120045", RegexCategory::HealthInsurance},
    {"الرقم الوظيفي:", "10234", RegexCategory::EmployeeId},
    {"رقم الحساب:", "6080101675190", RegexCategory::BankAccount},
    {"رقم جواز السفر:", "A1234567", RegexCategory::Passport},
    {"السجل التجاري:", "4030123456", RegexCategory::CrNumber},
    {"ص.ب:", "8765", RegexCategory::PoBox},
    {"الرمز البريدي:", "12643", RegexCategory::PostalCode},
    {"رقم الصك:", "410112345678", RegexCategory::CourtReference},
    {"رقم القضية:", "4412345", RegexCategory::CaseNumber},
    {"رقم المبنى:", "7421", RegexCategory::NationalAddress},
    {"الرقم الضريبي:", "300 123 456 700 003", RegexCategory::VatNumber},
    {"رمز التحقق:", "482913", RegexCategory::Otp},
    {"كلمة المرور:", "Riyadh@2024", RegexCategory::Password},
    {"Medical Record No.:", "4471299", RegexCategory::MedicalId},
    {"Policy Number:", "55012345", RegexCategory::HealthInsurance},
    {"Employee ID:", "E-10234", RegexCategory::EmployeeId},
    {"Passport No.:", "K9876543", RegexCategory::Passport},
    {"C.R. No.:", "7001234567", RegexCategory::CrNumber},
    {"P.O. Box:", "11564", RegexCategory::PoBox},
};

inline const char* const kFormTitles[] = {"نموذج بيانات الموظف", "Employee data form", "سري"};

// A paragraph of one run, and a table cell holding one.
inline std::string docx_paragraph(std::string_view text) {
  return fmt::format("<w:p><w:r><w:t xml:space=\"preserve\">{}</w:t></w:r></w:p>", text);
}
inline std::string docx_cell(std::string_view text) { return "<w:tc>" + docx_paragraph(text) + "</w:tc>"; }

// The body of the form under the first `titles` lines of kFormTitles.
inline std::string form_body(int titles) {
  std::string body;
  for (int t = 0; t < titles; ++t) body += docx_paragraph(kFormTitles[t]);
  body += "<w:tbl>";
  for (const FormRow& r : kFormRows) body += "<w:tr>" + docx_cell(r.key) + docx_cell(r.value) + "</w:tr>";
  return body + "</w:tbl>";
}

}  // namespace orvek::regex::testing
