// The built-in rules on values written one right after another: every rule
// that finds a value by its shape must find both of two equal values
// separated by one space, one line break, one comma or one Arabic comma, in
// ASCII and, where the rule takes them, Arabic-Indic digits. The residual
// scan, which runs the same rules, must report both too.
#include <algorithm>
#include <random>
#include <tuple>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "matcher.h"
#include "regex/engine.h"

namespace orvek::regex {
namespace {

RegexEngine builtin_engine() {
  spdlog::set_level(spdlog::level::warn);
  RegexSettings settings;
  settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
  auto engine = RegexEngine::from_config(settings, RegexPaths{});
  EXPECT_TRUE(engine) << engine.error().text();
  return std::move(*engine);
}

std::string arabic_indic(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    if (c >= '0' && c <= '9') {
      const char32_t cp = U'\u0660' + static_cast<char32_t>(c - '0');  // two bytes: D9 A0..A9
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += c;
    }
  }
  return out;
}

std::string category_of(const std::string& label) {
  for (const RegexCategory c : all_categories()) {
    if (category_label(c) == label) return std::string(category_word(c));
  }
  return "?";
}

struct Row {
  const char* rule;
  const char* category;
  const char* value;
  bool arabic_digits;    // the rule takes Arabic-Indic digits too
  bool comma_ok = true;  // a comma may end the value (not so inside a web address)
};

const Row kRows[] = {
    {"saudi_national_id", "NATIONAL_ID", "1221663055", true},
    {"saudi_iqama", "IQAMA", "2836450086", true},
    {"saudi_vat", "VAT_NUMBER", "386357368971293", true},
    {"payment_card", "PAYMENT_CARD", "4969 7353 0809 5258", true},
    {"payment_card", "PAYMENT_CARD", "4969735308095258", true},
    {"iban_sa", "IBAN", "SA4080520621456858053741", true},
    {"iban_generic", "IBAN", "GB82WEST12345698765432", false},
    {"email", "EMAIL", "n.alharbi@company.com.sa", false},
    {"url", "URL", "https://najiz.sa/cases/88123", false, false},
    {"ipv4_address", "IP_ADDRESS", "192.168.1.105", false},
    {"ipv6_address", "IP_ADDRESS", "2001:db8::8a2e:370:7334", false},
    {"ipv6_address", "IP_ADDRESS", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", false},
    {"mac_address", "DEVICE_ID", "00:1A:2B:3C:4D:5E", false},
    {"phone_sa_mobile", "PHONE", "0557654321", true},
    {"phone_sa_mobile", "PHONE", "+966557654321", true},
    {"phone_sa_mobile", "PHONE", "055 765 4321", true},
    {"phone_sa_landline", "PHONE", "0112345678", true},
    {"phone_sa_unified", "PHONE", "920012345", true},
    {"phone_sa_unified", "PHONE", "8001234567", true},
    {"phone_international", "PHONE", "+442079460958", true},
    {"date_numeric", "DATE", "12/03/2024", true},
    {"date_numeric", "DATE", "1445/08/12", true},
    {"date_month_name", "DATE", "5 March 2024", true},
    {"date_month_name", "DATE", "12 رمضان 1445", true},
    {"time_of_day", "TIME", "14:35", true},
    {"national_address_short", "NATIONAL_ADDRESS", "RHMA3184", true},
    {"api_key_aws_access_key", "API_KEY", "AKIAIOSFODNN7EXAMPLE", false},
    {"api_key_github", "API_KEY", "ghp_16C7e42F292c6912E7710c838347Ae178B4a", false},
    {"api_key_slack", "API_KEY", "xoxb-2840-19582-Wq3zYbE7x1RkAqPl", false},
    {"secret_jwt", "SECRET", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N", false},
};

TEST(BuiltinRules, TwoValuesInARowAreBothFound) {
  const RegexEngine engine = builtin_engine();
  const char* const separators[] = {" ", "\n", ",", "،"};
  for (const Row& row : kRows) {
    for (const bool arabic : {false, true}) {
      if (arabic && !row.arabic_digits) continue;
      const std::string value = arabic ? arabic_indic(row.value) : std::string(row.value);
      for (const char* sep : separators) {
        if (!row.comma_ok && std::string_view(sep) == ",") continue;
        const std::string text = "قبل " + value + sep + value + " بعد";
        const auto found = engine.detect_chunks({ChunkInput{"c", text, std::nullopt, std::nullopt}});
        ASSERT_TRUE(found);
        std::vector<std::string> got;
        for (const RegexEntity& e : *found) got.push_back(category_of(e.label) + " " + e.text + " " + e.rule);
        const std::string want = std::string(row.category) + " " + value;
        ASSERT_EQ(got.size(), 2U) << row.rule << " in [" << text << "]: " << ::testing::PrintToString(got);
        EXPECT_EQ(got[0].substr(0, want.size()), want) << row.rule << " in [" << text << "]";
        EXPECT_EQ(got[1].substr(0, want.size()), want) << row.rule << " in [" << text << "]";
      }
    }
  }
}

TEST(BuiltinRules, FormsOfLabelledAndGroupedValues) {
  // Each text gives exactly these entities: category, text and confidence.
  const RegexEngine engine = builtin_engine();
  struct Case {
    std::string text;
    std::vector<std::string> found;  // "CATEGORY text confidence"
  };
  const Case cases[] = {
      // A mistyped identity number after its key word still names the person.
      {"رقم الهوية 1793911450", {"NATIONAL_ID 1793911450 0.6"}},
      {"رقم الهويه 1793911450", {"NATIONAL_ID 1793911450 0.6"}},  // written with a final ha
      {"National ID 1793911450", {"NATIONAL_ID 1793911450 0.6"}},
      {"Iqama No. 2836450087 expires soon", {"IQAMA 2836450087 0.6"}},
      {"رقم الهوية 1221663055", {"NATIONAL_ID 1221663055 0.97"}},
      {"ref 1793911450 closed", {}},  // a bare number still needs its check digit
      // Identity numbers in groups after their key word, at the lower
      // confidence whatever their check digit.
      {"الهوية 1945-807-301", {"NATIONAL_ID 1945-807-301 0.6"}},
      {"الهوية 194 580 7301", {"NATIONAL_ID 194 580 7301 0.6"}},
      {"رقم الإقامة 283 645 0086", {"IQAMA 283 645 0086 0.6"}},
      // Phones with their area code in brackets.
      {"الجوال (055) 123 4567", {"PHONE (055) 123 4567 0.96"}},
      {"هاتف المكتب (011) 234 5678", {"PHONE (011) 234 5678 0.93"}},
      // A VAT number in groups of three, by its shape and check.
      {"account 324 154 990 951 453", {"VAT_NUMBER 324 154 990 951 453 0.95"}},
      {"حساب 324 154 990 951 453", {"VAT_NUMBER 324 154 990 951 453 0.95"}},
      // The title-deed phrase.
      {"صك الملكية رقم 870066103363", {"COURT_REFERENCE 870066103363 0.93"}},
      // A reference beside the next column's amount is no card, and the
      // amount stays whole (import turns the tab into a space).
      {"21/05/2022 POS شراء 649265936800 214,819.75", {"DATE 21/05/2022 0.9"}},
      {"22/05/2022 تحويل 4003 1822 9641 15.00", {"DATE 22/05/2022 0.9"}},
      // A registration number after a bare "السجل", beside a VAT number
      // after a bare "الضريبي"; the civil register stays an identity key.
      {"السجل 1010821296 والضريبي 398744240371293", {"CR_NUMBER 1010821296 0.93", "VAT_NUMBER 398744240371293 0.95"}},
      {"رقم السجل: 1010821296", {"CR_NUMBER 1010821296 0.93"}},
      {"السجل المدني 1793911450", {"NATIONAL_ID 1793911450 0.6"}},
      // An earlier deed, a bilingual key, a mobile as a right-to-left line
      // gives it back.
      {"الصك السابق رقم 310105004321", {"COURT_REFERENCE 310105004321 0.93"}},
      {"Policy No. / رقم الوثيقة: 88120034", {"HEALTH_INSURANCE 88120034 0.9"}},
      {"رقم الوثيقة 88120034", {"HEALTH_INSURANCE 88120034 0.9"}},
      {"الجوال 966+ 56 805 3964", {"PHONE 966+ 56 805 3964 0.96"}},
      // A bilingual key in a right-to-left row, its value after it or, read
      // from the left, before it; a footnote mark after a number's full stop.
      {"Passport جواز السفر 178972631", {"PASSPORT 178972631 0.93"}},
      {"Passport جواز السفر | 178972631", {"PASSPORT 178972631 0.93"}},
      {"178972631 Passport جواز السفر", {"PASSPORT 178972631 0.9"}},
      {"ref 178972631 Passport", {}},  // one language alone is no table row's key
      {"178972631 جواز السفر", {}},
      {"Employee ID الرقم الوظيفي E66001", {"EMPLOYEE_ID E66001 0.92"}},
      {"Employee ID الرقم الوظيفي | E66001", {"EMPLOYEE_ID E66001 0.92"}},
      {"E66001 Employee ID الرقم الوظيفي", {"EMPLOYEE_ID E66001 0.9"}},
      {"E66001 Employee ID", {}},
      {"الرقم الضريبي للمنشأة 300457812900003.¹", {"VAT_NUMBER 300457812900003 0.98"}},
      {"VAT No. 300123456700003.¹ see note", {"VAT_NUMBER 300123456700003 0.98"}},
      {"VAT No. 300123456700003.²³", {"VAT_NUMBER 300123456700003 0.98"}},
      {"الرقم الضريبي للمنشأة 300457812900003.1", {"VAT_NUMBER 300457812900003 0.98"}},
      {"300457812900003.1 الرقم الضريبي للمنشأة", {"VAT_NUMBER 300457812900003 0.95"}},
      {"300457812900003.15 and 300457812900.5", {}},  // amounts stay whole
      // Tariff codes and references are no dates; dates in each order are.
      {"HS Code 8471.30.00 البند 0901.21.00 و2710.12.11", {}},
      {"Ref 2024/13/45 and 45.12.2024", {}},
      {"on 2024.03.15, 15.03.2024, 03/15/2024 and ١٤٤٥/٠٨/١٢",
       {"DATE 2024.03.15 0.9", "DATE 15.03.2024 0.9", "DATE 03/15/2024 0.9", "DATE ١٤٤٥/٠٨/١٢ 0.9"}},
  };
  for (const Case& c : cases) {
    const auto found = engine.detect_chunks({ChunkInput{"c", c.text, std::nullopt, std::nullopt}});
    ASSERT_TRUE(found);
    std::vector<std::string> got;
    for (const RegexEntity& e : *found)
      got.push_back(category_of(e.label) + " " + e.text + " " + float_text(e.confidence));
    EXPECT_EQ(got, c.found) << c.text;
  }
}

TEST(BuiltinRules, ValuesCutByALineEnd) {
  // A line end inside what would be one value does not end it; one between
  // two values stays a boundary. Each text is given as the import and the
  // chunker give it (lines as sentences joined by one space, in one chunk),
  // one chunk per line, and as one chunk that keeps its line ends.
  const RegexEngine engine = builtin_engine();
  struct Case {
    std::string text;
    std::vector<std::string> found;  // "CATEGORY text", line ends as written
  };
  const Case cases[] = {
      {"Mobile 055-123-4567 and again 055-123-\n4567 here.", {"PHONE 055-123-4567", "PHONE 055-123-\n4567"}},
      {"E-mail a.b@x-y.com and a.b@x-\ny.com.", {"EMAIL a.b@x-y.com", "EMAIL a.b@x-\ny.com"}},
      {"IBAN SA03 8000 0000 6080 1016 7519 then SA03 8000 0000 6080 1016\n7519 end.",
       {"IBAN SA03 8000 0000 6080 1016 7519", "IBAN SA03 8000 0000 6080 1016\n7519"}},
      {"الآيبان SA03-8000-0000-6080-1016-\n7519 للتحويل", {"IBAN SA03-8000-0000-6080-1016-\n7519"}},
      {"See https://portal.moh-\ngov.sa/claims/8812 today", {"URL https://portal.moh-\ngov.sa/claims/8812"}},
      {"رقم الهوية 1945-807-\n301 للمراجع", {"NATIONAL_ID 1945-807-\n301"}},
      {"Tel (011) 459\n1188 ext 2", {"PHONE (011) 459\n1188"}},
      {"Card 4969 7353 0809\n5258 expires", {"PAYMENT_CARD 4969 7353 0809\n5258"}},
      // Two values of two rows, a phone above an amount, a value above a
      // year: each stays what it is on its own.
      {"0500935738\n1917400291", {"PHONE 0500935738", "NATIONAL_ID 1917400291"}},
      {"050 093 5738\n1917400291 فيصل", {"PHONE 050 093 5738", "NATIONAL_ID 1917400291"}},
      {"Mobile 0551234567\n1500 SAR", {"PHONE 0551234567"}},
      {"SA0380000000608010167519\n2024 statement", {"IBAN SA0380000000608010167519"}},
      {"Ref 33-\n4567 and well-\nknown", {}},
  };
  const auto got_of = [&](const std::vector<ChunkInput>& chunks) {
    const auto found = engine.detect_chunks(chunks);
    EXPECT_TRUE(found);
    std::vector<std::string> got;
    for (const RegexEntity& e : *found) got.push_back(category_of(e.label) + " " + e.text);
    return got;
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
      const std::size_t at = c.text.find('\n', from);
      lines.push_back(c.text.substr(from, at - from));
      if (at == std::string::npos) break;
      from = at + 1;
    }
    std::string sentences;
    std::vector<ChunkInput> per_line;
    for (const std::string& line : lines) {
      sentences += (sentences.empty() ? "" : " ") + line;
      per_line.push_back(ChunkInput{std::to_string(per_line.size()), line, std::nullopt, std::nullopt});
    }
    std::vector<std::string> spaced = c.found;
    for (std::string& f : spaced) std::replace(f.begin(), f.end(), '\n', ' ');
    EXPECT_EQ(got_of({ChunkInput{"c", c.text, std::nullopt, std::nullopt}}), c.found) << c.text;
    EXPECT_EQ(got_of({ChunkInput{"c", sentences, std::nullopt, std::nullopt}}), spaced) << sentences;
    EXPECT_EQ(got_of(per_line), spaced) << "one chunk per line: " << c.text;
  }
}

TEST(BuiltinRules, ResidualScanReportsBothValues) {
  const RegexEngine engine = builtin_engine();
  struct Case {
    std::string text;
    std::size_t hits;
  };
  const Case cases[] = {
      {"SA4080520621456858053741\nSA4080520621456858053741", 2},
      {"GB82WEST12345698765432 GB82WEST12345698765432", 2},
      {arabic_indic("1221663055،2836450086"), 2},
      {arabic_indic("4969735308095258 4969735308095258"), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.scan_residuals(c.text, {}).size(), c.hits) << c.text;
  }
}

TEST(BuiltinRules, ScrambledTextGivesWhatOneThreadGivesWithoutTheFilter) {
  // Key words, digits, letters and stray bytes in random order: text on
  // which the rule filter meets new states at nearly every byte, so that a
  // call may stop asking it part way. Whichever way each chunk was matched,
  // the call gives what the chunks give matched together on one thread,
  // without the filter.
  const RegexEngine engine = builtin_engine();
  const char* const pieces[] = {"OTP", "رمز التحقق", "كلمة المرور", "password", "VAT No.",  "س.ت",  "IMEI",
                                "SA",  "ص.ب",        "token",       "eyJ",      "https://", "@",    "+966",
                                "05",  "١",          "۹",           ":",        "=",        "/",    "-",
                                ".",   " ",          "ب",           "x",        "\x80",     "\xd9", "\xff"};
  std::mt19937 rng(11);
  std::vector<ChunkInput> chunks;
  for (int i = 0; i < 200; ++i) {
    std::string text;
    while (text.size() < 1000) {
      if (rng() % 3 == 0) {
        text.push_back(static_cast<char>('0' + rng() % 10));
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    chunks.push_back(ChunkInput{std::to_string(i), std::move(text), std::nullopt, std::nullopt});
  }
  const auto together = engine.detect_chunks(chunks);
  ASSERT_TRUE(together);
  std::vector<RegexEntity> alone;
  for (auto& list : match_chunks(chunks, engine.registry().compiled(), nullptr, false)) {
    for (RegexEntity& e : list) alone.push_back(std::move(e));
  }
  ASSERT_GT(alone.size(), 100U);
  ASSERT_EQ(together->size(), alone.size());
  for (std::size_t k = 0; k < alone.size(); ++k) {
    const RegexEntity& a = (*together)[k];
    const RegexEntity& b = alone[k];
    EXPECT_EQ(std::tie(a.rule, a.text, a.start, a.end, a.chunk), std::tie(b.rule, b.text, b.start, b.end, b.chunk))
        << k;
  }
}

}  // namespace
}  // namespace orvek::regex
