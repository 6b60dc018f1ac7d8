// Text generator of the rule benchmark.
#include "text_gen.h"

#include <array>
#include <random>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace orvek::bench {
namespace {

// Builds synthetic Arabic and English lines from a seeded random engine. The two functions at the
// end each create one generator and keep asking it for text until a byte target is met. Ordinary
// lines are joined from sentences that set made-up identifiers, numbers and addresses among filler
// phrases; scrambled lines are random pieces with no grammar. All helpers draw from the same
// engine, so one extra or missing draw anywhere changes the text that follows it for a given seed.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // Takes a plain remainder instead of a standard distribution: the output of mt19937_64 is fixed
  // by the C++ standard, while that of the distributions varies between libraries.
  int digit() { return static_cast<int>(rng_() % 10); }
  // Returns an index from 0 to n - 1. n must not be zero, as the remainder would then be
  // undefined.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + digit()));
    return s;
  }

  // Appends a Luhn check digit to nine digits, giving ten in all. `first` must be an ASCII digit,
  // because it enters the sum like the others.
  std::string national_id(char first) {
    std::string s(1, first);
    s += digits(8);
    int sum = 0;
    for (int i = 0; i < 9; ++i) {
      int v = s[static_cast<std::size_t>(i)] - '0';
      // With the check digit to come at index 9, the digits to double are those at even indexes,
      // the leading one included.
      if (i % 2 == 0) {
        v *= 2;
        // Subtracting 9 equals adding the two digits of the product: 7 doubles to 14, which counts
        // as 5.
        if (v >= 10) v -= 9;
      }
      sum += v;
    }
    // The outer remainder turns 10 into 0 when the sum is already a multiple of ten. For 1
    // followed by eight zeros the sum is 2, so the check digit is 8.
    s.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    return s;
  }

  // Computes real mod 97 check digits over a random 20-digit account part, then returns the 24
  // characters either unbroken or in groups of four, with equal chance.
  std::string iban_sa() {
    const std::string bban = digits(20);
    std::string numeric = bban + "281000";  // S=28, A=10, check "00"
    unsigned r = 0;
    // The 26-digit number fits no built-in integer, so the remainder is carried digit by digit; it
    // stays below 97, and the intermediate value never exceeds 969.
    for (char c : numeric) r = (r * 10 + static_cast<unsigned>(c - '0')) % 97;
    // The result lies between 2 and 98, hence the zero padding to two places below. An account
    // part of twenty zeros leaves 88, which gives SA10.
    const unsigned check = 98 - r;
    const std::string raw = fmt::format("SA{:02}{}", check, bban);
    if (pick(2) == 0) return raw;
    std::string grouped;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (i > 0 && i % 4 == 0) grouped.push_back(' ');
      grouped.push_back(raw[i]);
    }
    return grouped;
  }

  // Makes a 16-digit number starting with 4 whose last digit satisfies the Luhn check, printed in
  // four groups.
  std::string card() {
    std::string s = "4" + digits(14);
    int sum = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Walks from the right, since doubling starts next to the check digit that is still to be
      // added. With 4 and fourteen zeros, the 4 is reached at i = 14 and doubled to 8, so the
      // check digit is 2.
      int v = s[s.size() - 1 - i] - '0';
      if (i % 2 == 0) {
        v *= 2;
        if (v >= 10) v -= 9;
      }
      sum += v;
    }
    s.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    return fmt::format("{} {} {} {}", s.substr(0, 4), s.substr(4, 4), s.substr(8, 4), s.substr(12, 4));
  }

  std::string phone() {
    switch (pick(4)) {
      case 0:
        return "05" + digits(8);
      case 1:
        return fmt::format("+966 5{} {} {}", digits(1), digits(3), digits(4));
      case 2:
        return fmt::format("00966-5{}-{}-{}", digits(1), digits(3), digits(4));
      default:
        return fmt::format("01{} {} {}", 1 + pick(7), digits(3), digits(4));
    }
  }

  // Replaces ASCII digits only and copies other bytes as they are, so UTF-8 text passes through
  // intact. Each replaced digit grows from one byte to two: a ten-digit number takes 20 bytes.
  std::string to_arabic_digits(const std::string& s) {
    static constexpr std::array<std::string_view, 10> kAr{"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩"};
    std::string out;
    for (char c : s) {
      if (c >= '0' && c <= '9')
        out += kAr[static_cast<std::size_t>(c - '0')];
      else
        out.push_back(c);
    }
    return out;
  }

  // Three to eight phrases picked from the list, joined by spaces.
  std::string phrases(std::span<const std::string_view> words) {
    std::string s;
    const std::size_t n = 3 + pick(6);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += words[pick(words.size())];
    }
    return s;
  }

  std::string filler_ar() {
    // The declared size must match the number of phrases: a larger one would leave empty entries
    // that can still be picked.
    static constexpr std::array<std::string_view, 16> kWords{"وبناء على ما تقدم",
                                                             "فإن الطرف الأول",
                                                             "يلتزم بتسليم",
                                                             "المستندات المطلوبة",
                                                             "خلال المدة المحددة",
                                                             "وفقا للأنظمة",
                                                             "المعمول بها في المملكة",
                                                             "وقد تم الاتفاق",
                                                             "على ما يلي",
                                                             "ويعد هذا العقد",
                                                             "نافذا من تاريخ توقيعه",
                                                             "مع مراعاة الشروط",
                                                             "الواردة في الملحق",
                                                             "والتي تعتبر جزءا لا يتجزأ منه",
                                                             "وعليه جرى التوقيع",
                                                             "بحضور الشهود"};
    return phrases(kWords);
  }

  std::string filler_en() {
    static constexpr std::array<std::string_view, 16> kWords{"the parties agree that",
                                                             "all payments shall be made",
                                                             "within thirty days of",
                                                             "the invoice date",
                                                             "in accordance with the terms",
                                                             "set out in this agreement",
                                                             "and any amendment thereto",
                                                             "the customer",
                                                             "shall notify the supplier",
                                                             "in writing",
                                                             "of any change",
                                                             "to the details below",
                                                             "for the avoidance of doubt",
                                                             "this clause survives termination",
                                                             "as confirmed by the court",
                                                             "please find attached"};
    return phrases(kWords);
  }

  // Fourteen of the sixteen equally likely cases carry a value or a date; the last two are filler
  // alone, giving the rules text with nothing planted in it.
  std::string sentence() {
    switch (pick(16)) {
      case 0:
        return fmt::format("{} رقم الهوية الوطنية {} {}.", filler_ar(), national_id('1'), filler_ar());
      case 1:
        return fmt::format("{} رقم الإقامة: {} {}.", filler_ar(), to_arabic_digits(national_id('2')), filler_ar());
      case 2:
        return fmt::format("{} الآيبان {} لدى البنك.", filler_ar(), iban_sa());
      case 3:
        return fmt::format("للتواصل على الجوال {} أو البريد a.alharbi{}@example.com {}", phone(), digits(2),
                           filler_ar());
      case 4:
        // A 3, thirteen random digits and a closing 3 make fifteen digits. Days stop at 28, so the
        // date exists in each month.
        return fmt::format("{} VAT No. 3{}3, invoice dated {}/{}/2024.", filler_en(), digits(13), 1 + pick(28),
                           1 + pick(12));
      case 5:
        return fmt::format("{} card {} expires 08/27 {}.", filler_en(), card(), filler_en());
      case 6:
        return fmt::format("حرر في ١٤٤٥/٠٣/{} هـ الموافق {} مارس 2024 الساعة 10:{}.", to_arabic_digits(digits(1) + "1"),
                           1 + pick(28), 10 + pick(49));
      case 7:
        return fmt::format("{} Please call {} between 09:00 and 17:30 {}.", filler_en(), phone(), filler_en());
      case 8:
        // The sum runs from 4400000000 to 4499999998, so it keeps ten digits and the prefix 44; it
        // needs a 64-bit type.
        return fmt::format("القضية رقم {} لدى المحكمة العامة {}.", 4400000000ULL + rng_() % 99999999, filler_ar());
      case 9:
        return fmt::format("السجل التجاري {} ص.ب {} الرياض {} {}", "1010" + digits(6), digits(5), digits(5),
                           filler_ar());
      case 10:
        return fmt::format("{} visit https://portal.example.sa/case/{} or www.example.com {}", filler_en(), digits(6),
                           filler_en());
      case 11:
        return fmt::format("server 10.{}.{}.{} logged the request {}", pick(255), pick(255), pick(255), filler_en());
      case 12:
        return fmt::format("{} كلمة المرور: Riyadh@{} {}", filler_ar(), digits(4), filler_ar());
      case 13:
        return fmt::format("رمز التحقق الخاص بك هو {} {}", digits(6), filler_ar());
      case 14:
        return fmt::format("{} {}", filler_en(), filler_en());
      default:
        return fmt::format("{} {}", filler_ar(), filler_ar());
    }
  }

  // Key words of the rules, digits of three scripts, letters, marks and
  // stray bytes in random order: text no document holds, on which the
  // automata meet new states at nearly every byte.
  std::string scrambled_line() {
    static constexpr std::array<std::string_view, 40> kPieces{
        "OTP",      "PIN code", "رمز التحقق", "كلمة المرور", "password",   "VAT No.",  "الرقم الضريبي",
        "case No.", "س.ت",      "IMEI",       "passport",    "جواز السفر", "account",  "SA",
        "P.O. Box", "ص.ب",      "token",      "Bearer",      "eyJ",        "https://", "www.",
        "@",        "+966",     "05",         "١",           "٥",          "۹",        ":",
        "=",        "/",        "-",          ".",           " ",          "\t",       "ب",
        "x",        "Q",        "\x80",       "\xd9",        "\xff"};
    std::string s;
    // The length is tested before each piece, so a line may pass 1000 bytes by part of its last
    // piece but is never shorter.
    while (s.size() < 1000) {
      // About one step in three adds a single digit, so runs of digits form between the key words
      // and get cut at random places.
      if (pick(3) == 0) {
        s.push_back(static_cast<char>('0' + digit()));
      } else {
        s += kPieces[pick(kPieces.size())];
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

std::vector<std::string> generate_lines(std::size_t bytes, std::uint64_t seed) {
  Gen gen(seed);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < bytes) {
    std::string line;
    // Whole sentences are added until the line reaches 1800 bytes, so no value is cut at a line
    // end.
    while (line.size() < 1800) {
      if (!line.empty()) line += ' ';
      line += gen.sentence();
    }
    // Counts one extra byte per line for a line break, which is not stored in the string. The size
    // must be read before the move on the next line empties it.
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Stops at the first line that brings the total to `bytes`; zero gives an empty vector, and 2000
// gives two lines of 1000 bytes or slightly more.
std::vector<std::string> generate_scrambled_lines(std::size_t bytes, std::uint64_t seed) {
  Gen gen(seed);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < bytes) {
    lines.push_back(gen.scrambled_line());
    total += lines.back().size() + 1;
  }
  return lines;
}

}  // namespace orvek::bench
