// Rule detection through the page's own road (import, chunk, detect, fuse)
// on documents whose values a chunk boundary, an invisible character or a
// neighbouring column used to hide: key/value forms under titles of one,
// two and three lines, lists of key words and numbers, values with
// invisible characters inside, the forms of labelled and grouped values,
// and a statement without personal data.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "fixtures.h"
#include "form_rows.h"
#include "pipeline_driver.h"
#include "regex/models.h"

namespace orvek::regex {
namespace {

namespace fs = std::filesystem;
using testing::FormRow;
using testing::FoundEntity;
using testing::kFormRows;
using testing::PipelineDriver;

// Copies the label into a std::string so that it compares directly with FoundEntity::label.
std::string label_of(RegexCategory c) { return std::string(category_label(c)); }

// One scratch folder and one driver serve the whole suite, because the driver sets process-wide
// environment. Tests share the folder, so each must use file names of its own or it overwrites
// another's document.
class RulePipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first: the driver creates its settings and models folders inside it.
    scratch_ = new documents::testing::ScratchDir("orvek-rule-pipeline");
    driver_ = new PipelineDriver(scratch_->path(), ZORVIN_BINARY, ORVEK_BUILTIN_RULES_DIR);
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up order, so the driver is gone before the folder it works in.
    delete driver_;
    delete scratch_;
  }

  static std::vector<FoundEntity> found_in(const std::string& name, const std::string& bytes) {
    const fs::path file = scratch_->write(name, bytes);
    auto found = driver_->entities_of(file);
    // The error is read only when the check fails, as the streamed part is not evaluated
    // otherwise. The test then goes on with an empty list, and its own checks report the missing
    // values.
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<FoundEntity>{};
  }
  // Takes the body markup and not finished file bytes; write_docx makes the document around it.
  static std::vector<FoundEntity> found_in_docx(const std::string& name, const std::string& body) {
    const fs::path file = scratch_->path() / name;
    documents::testing::write_docx(file, body);
    auto found = driver_->entities_of(file);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<FoundEntity>{};
  }

  // Static because the test framework builds a new fixture object for every test.
  static documents::testing::ScratchDir* scratch_;
  static PipelineDriver* driver_;
};
documents::testing::ScratchDir* RulePipeline::scratch_ = nullptr;
PipelineDriver* RulePipeline::driver_ = nullptr;

// Both fields must be equal in full. A value found with a neighbouring word attached, or cut
// short, is no hit; confidence and source are not looked at.
bool has(const std::vector<FoundEntity>& found, const std::string& label, const std::string& text) {
  return std::any_of(found.begin(), found.end(),
                     [&](const FoundEntity& e) { return e.label == label && e.text == text; });
}

TEST_F(RulePipeline, KeyValueFormFindsEveryValueUnderAnyTitle) {
  for (int lines = 1; lines <= 3; ++lines) {
    const std::string body = testing::form_body(lines);
    std::string txt;
    // The text version repeats the titles that form_body() puts above the table, so both formats
    // hold the same form.
    for (int t = 0; t < lines; ++t) txt += std::string(testing::kFormTitles[t]) + "\n";
    for (const FormRow& r : kFormRows) txt += fmt::format("{}\t{}\n", r.key, r.value);
    // Three title counts in two formats make six documents.
    for (const bool docx : {true, false}) {
      const std::string name = fmt::format("form{}.{}", lines, docx ? "docx" : "txt");
      const auto found = docx ? found_in_docx(name, body) : found_in(name, txt);
      int hits = 0;
      for (const FormRow& r : kFormRows) {
        const bool hit = has(found, label_of(r.category), r.value);
        // Names the row that was missed, while the count below sums up the document.
        EXPECT_TRUE(hit) << name << ": " << r.key << " " << r.value;
        hits += hit;
      }
      // 20 is the number of rows in kFormRows and must change with the table.
      EXPECT_EQ(hits, 20) << name;
    }
  }
}

TEST_F(RulePipeline, ListsOfKeyWordsAndNumbersFindEveryLine) {
  std::string cr;
  std::string po;
  std::vector<std::string> crs, boxes;
  for (int i = 0; i < 50; ++i) {
    // Always ten digits: i = 0 gives 7001234567, i = 1 gives 7001242486 and i = 49 gives
    // 7001622598.
    crs.push_back(fmt::format("70{:08}", 1234567 + i * 7919));
    // Four digits throughout, from 1000 to 2813. No number repeats in either list, so one entity
    // cannot stand for two lines.
    boxes.push_back(std::to_string(1000 + i * 37));
    cr += "C.R. No. " + crs.back() + "\n";
    po += "P.O. Box " + boxes.back() + "\n";
  }
  const auto cr_found = found_in("cr.txt", cr);
  const auto po_found = found_in("po.txt", po);
  int cr_hits = 0, po_hits = 0;
  for (const std::string& n : crs) cr_hits += has(cr_found, label_of(RegexCategory::CrNumber), n);
  for (const std::string& n : boxes) po_hits += has(po_found, label_of(RegexCategory::PoBox), n);
  EXPECT_EQ(cr_hits, 50);
  EXPECT_EQ(po_hits, 50);
}

TEST_F(RulePipeline, InvisibleCharactersInsideValuesAreCovered) {
  const char* const invisible[] = {"\u00AD", "\u200B", "\u200C", "\u200D", "\u200E",
                                   "\u200F", "\u061C", "\u0640", "\u034F", "\u180E"};
  std::string text;
  struct Want {
    RegexCategory category;
    std::string value;
  };
  std::vector<Want> wants;
  for (const char* c : invisible) {
    // The expected value keeps the invisible character, and has() compares whole texts, so an
    // entity that stops before the character or drops it fails.
    wants.push_back({RegexCategory::Phone, std::string("055") + c + "1234567"});
    wants.push_back({RegexCategory::NationalId, std::string("1221") + c + "663055"});
    wants.push_back({RegexCategory::Iban, std::string("SA0380000000") + c + "608010167519"});
  }
  // The step of 3 matches the three values pushed per character above: phone, identity number,
  // IBAN. Another kind of value needs a change in both places.
  for (std::size_t i = 0; i < wants.size(); i += 3) {
    text += fmt::format("الجوال {}\nرقم الهوية {}\nIBAN {}\n", wants[i].value, wants[i + 1].value, wants[i + 2].value);
  }
  const auto found = found_in("invisible.txt", text);
  for (const Want& w : wants) {
    EXPECT_TRUE(has(found, label_of(w.category), w.value)) << category_word(w.category) << " " << w.value;
  }
}

TEST_F(RulePipeline, FormsOfLabelledAndGroupedValuesHaveTheirLabel) {
  struct Want {
    const char* line;
    const char* value;
    RegexCategory category;
  };
  // The expected text keeps the separators as written: "1945-807-301" must come back with its
  // hyphens and "(055) 123 4567" with its brackets. Fifteen grouped digits after an account word
  // are expected as a VAT number.
  const Want wants[] = {
      {"رقم الهوية 1793911450", "1793911450", RegexCategory::NationalId},
      {"National ID 1793911450", "1793911450", RegexCategory::NationalId},
      {"الهوية 1945-807-301", "1945-807-301", RegexCategory::NationalId},
      {"الهوية 194 580 7301", "194 580 7301", RegexCategory::NationalId},
      {"الجوال (055) 123 4567", "(055) 123 4567", RegexCategory::Phone},
      {"الهاتف (011) 234 5678", "(011) 234 5678", RegexCategory::Phone},
      {"account 324 154 990 951 453", "324 154 990 951 453", RegexCategory::VatNumber},
      {"حساب 324 154 990 951 453", "324 154 990 951 453", RegexCategory::VatNumber},
      {"صك الملكية رقم 870066103363", "870066103363", RegexCategory::CourtReference},
  };
  std::string text;
  for (const Want& w : wants) text += std::string(w.line) + "\n";
  const auto found = found_in("forms.txt", text);
  for (const Want& w : wants) EXPECT_TRUE(has(found, label_of(w.category), w.value)) << w.line;
  for (const FoundEntity& e : found) {
    if (e.text == "1793911450") {
      // This number stands on two lines, and every entity with its text must have this confidence.
      // The tolerance is needed because 0.6 held as a float widens to about 0.60000002.
      EXPECT_NEAR(e.confidence, 0.6, 1e-6);
    }
  }
}

TEST_F(RulePipeline, StatementWithoutPersonalDataGivesOnlyItsDates) {
  // Date, description with a 12-digit reference, amount: the columns are
  // tab-separated, which import folds to one space.
  std::mt19937 rng(5);
  std::string text = "التاريخ\tالوصف\tالمبلغ\n";
  for (int row = 0; row < 1000; ++row) {
    // Always 12 digits: the generator gives at most 4294967295, so the sum lies between
    // 100000000000 and 104294967295.
    const std::uint64_t reference = 100000000000ULL + rng() % 899999999999ULL;
    const unsigned amount = rng() % 99999999;
    // Days stop at 28, so the date exists in every month; row 28 gives 01/05/2022. An amount of
    // 12345678 is written as 124,456.78.
    text += fmt::format("{:02}/{:02}/2022\tPOS شراء {}\t{},{:03}.{:02}\n", 1 + row % 28, 1 + row % 12, reference,
                        1 + amount / 100000 % 999, amount / 100 % 1000, amount % 100);
  }
  const auto found = found_in("statement.txt", text);
  // Without this check the loop below would pass on an empty result.
  EXPECT_FALSE(found.empty());
  for (const FoundEntity& e : found) EXPECT_EQ(e.label, label_of(RegexCategory::Date)) << e.label << " " << e.text;
}

}  // namespace
}  // namespace orvek::regex
