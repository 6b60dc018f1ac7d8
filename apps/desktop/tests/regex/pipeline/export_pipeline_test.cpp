// The masked export through the page's own road (import, chunk, detect,
// fuse, the review's decisions, "masking_export" in every format, and
// "masking_demask"), each output read back with independent tools: pdftotext
// for PDF, Python's zipfile for every DOCX entry, the JSON parsed. Values a
// page break cuts, values holding invisible characters, a DOCX letterhead
// and footer, and a key/value form exported in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvek/text/text.h>

#include "fixtures.h"
#include "form_rows.h"
#include "masking_export_test_util.h"
#include "pipeline_driver.h"
#include "regex/models.h"

namespace orvek::regex {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using documents::masking_export::testing::decoded_content;
using documents::masking_export::testing::make_docx;
using documents::masking_export::testing::python_zip_entries;
using documents::masking_export::testing::run;
using documents::masking_export::testing::shell_quote;
using testing::PipelineDriver;
using testing::ReviewedDocument;

const std::string kPhone(category_label(RegexCategory::Phone));

class ExportPipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new documents::testing::ScratchDir("orvek-export-pipeline");
    driver_ = new PipelineDriver(scratch_->path(), ZORVIN_BINARY, ORVEK_BUILTIN_RULES_DIR);
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete scratch_;
  }

  static ReviewedDocument reviewed(const fs::path& file) {
    auto doc = driver_->review(file);
    EXPECT_TRUE(doc) << doc.error();
    return doc ? *doc : ReviewedDocument{};
  }
  static Json exported(const ReviewedDocument& doc, std::string_view format) {
    auto data = driver_->export_as(doc, format);
    EXPECT_TRUE(data) << data.error();
    return data ? *data : Json::object();
  }

  static documents::testing::ScratchDir* scratch_;
  static PipelineDriver* driver_;
};
documents::testing::ScratchDir* ExportPipeline::scratch_ = nullptr;
PipelineDriver* ExportPipeline::driver_ = nullptr;

// The replacement the mapping gives each label (one entry per label here).
std::map<std::string, std::string> replacements_by_label(const Json& mapping) {
  std::map<std::string, std::string> out;
  for (const Json& e : mapping) out[e.value("label", "")] = e.value("replacement", "");
  return out;
}

// The pages' texts as the import joins them for masking: "\n\n" between pages.
std::string joined_pages(const Json& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) out += (i == 0 ? "" : "\n\n") + pages[i].value("text", "");
  return out;
}

// The text of a WordprocessingML part, one entry per paragraph: its w:t
// texts joined (markup dropped, the five entities decoded).
std::vector<std::string> paragraph_texts(const std::string& xml) {
  static const std::regex paragraph(R"(<w:p[ >][\s\S]*?</w:p>)");
  static const std::regex run_text(R"(<w:t(?: [^>]*)?>([^<]*)</w:t>)");
  std::vector<std::string> out;
  for (auto p = std::sregex_iterator(xml.begin(), xml.end(), paragraph); p != std::sregex_iterator(); ++p) {
    std::string text;
    const std::string body = p->str();
    for (auto t = std::sregex_iterator(body.begin(), body.end(), run_text); t != std::sregex_iterator(); ++t)
      text += (*t)[1].str();
    for (const auto& [entity, c] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
      for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
        text.replace(at, std::string_view(entity).size(), c);
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The pages of a rebuilt DOCX's body: its paragraphs' texts between page breaks.
std::vector<std::string> docx_pages(const std::string& document_xml) {
  std::vector<std::string> pages(1);
  std::size_t from = 0;
  for (;;) {
    const std::size_t brk = document_xml.find("w:type=\"page\"", from);
    const std::string piece = document_xml.substr(from, brk == std::string::npos ? std::string::npos : brk - from);
    for (const std::string& t : paragraph_texts(piece)) pages.back() += t + "\n";
    if (brk == std::string::npos) break;
    pages.emplace_back();
    from = brk + 1;
  }
  return pages;
}

// The words of a text, sorted: its runs of Latin letters, Arabic letters and
// digits; punctuation, blanks and direction marks only separate them.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out(1);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = orvek::text::next_char(text, pos);
    const bool letter = (c < 0x80 && std::isalnum(static_cast<int>(c))) || (c >= 0x620 && c <= 0x64A) ||
                        (c >= 0x660 && c <= 0x669) || (c >= 0x66E && c <= 0x6D3);
    if (letter) {
      out.back() += text.substr(at, pos - at);
    } else if (!out.back().empty()) {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  std::ranges::sort(out);
  return out;
}

// Whether a page as pdftotext reads it shows `replacement`. A line of both
// directions comes out in pdftotext's own order of its pieces: the
// replacement's words stand on the page; and one of Latin letters and
// digits only (a digest), which the bidirectional layout splits around the
// Arabic words beside it, stands in the order of the page's Latin letters
// and digits.
bool pdf_page_holds(std::string_view page, std::string_view replacement) {
  auto latin = [](std::string_view text) {
    std::string out;
    for (char c : text)
      if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
  };
  if (latin(replacement) == replacement) return latin(page).find(replacement) != std::string::npos;
  return std::ranges::includes(words(page), words(replacement));
}

void erase_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// ---------------------------------------------------------------- page breaks

struct PageBreakCase {
  const char* name;
  const char* pdf;                       // a committed fixture, or nullptr: the pages as a TXT with form feeds
  std::vector<std::string> pages;        // as import gives them
  std::vector<std::string> phone_parts;  // from the page where the phone starts
  std::size_t phone_page;                // that page, from 0
};

const std::vector<std::string> kNameCutPages = {"عقد إيجار. المستأجر محمد بن", "سعود القحطاني، الجوال 0551234567."};
const std::vector<std::string> kBothCutPages = {"عقد إيجار. المستأجر محمد بن", "سعود القحطاني، الجوال 05512",
                                                "34567. مدة العقد سنة واحدة."};
const std::vector<std::string> kNameParts = {"محمد بن", "سعود القحطاني"};

const PageBreakCase kPageBreakCases[] = {
    {"name cut, PDF", "lease-name-cut.pdf", kNameCutPages, {"0551234567"}, 1},
    {"name cut, TXT", nullptr, kNameCutPages, {"0551234567"}, 1},
    {"name and phone cut, PDF", "lease-name-phone-cut.pdf", kBothCutPages, {"05512", "34567"}, 1},
    {"name and phone cut, TXT", nullptr, kBothCutPages, {"05512", "34567"}, 1},
};

TEST_F(ExportPipeline, ValuesCutByAPageBreakAreMaskedOnBothPagesInEveryFormat) {
  for (const PageBreakCase& c : kPageBreakCases) {
    SCOPED_TRACE(c.name);
    std::string txt;
    for (const std::string& p : c.pages) txt += (txt.empty() ? "" : "\f") + p;
    const fs::path file = c.pdf != nullptr ? fs::path(PAGE_BREAK_FIXTURES) / c.pdf
                                           : scratch_->write(fmt::format("lease-{}.txt", c.pages.size()), txt);
    ReviewedDocument doc = reviewed(file);
    ASSERT_EQ(doc.pages.size(), c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(doc.pages[i]["text"], c.pages[i]) << i;

    // The rules find the phone, whole or cut; the name is added by hand on its first page.
    std::string phone;
    for (const std::string& part : c.phone_parts) phone += (phone.empty() ? "" : " ") + part;
    ASSERT_EQ(doc.entities.size(), 1u) << doc.entities.dump();
    EXPECT_EQ(doc.entities[0]["label"], kPhone);
    EXPECT_EQ(doc.entities[0]["text"], phone);
    testing::accept_all(doc);
    testing::add_entity(doc, "محمد بن سعود القحطاني", "PERSON", 1);

    // Each value's parts and the pages they stand on.
    const std::vector<std::pair<std::string, std::vector<std::string>>> values = {{"PERSON", kNameParts},
                                                                                  {kPhone, c.phone_parts}};
    const std::map<std::string, std::size_t> first_page = {{"PERSON", 0}, {kPhone, c.phone_page}};

    for (const char* strategy : {"placeholder", "synthetic", "hash"}) {
      SCOPED_TRACE(strategy);
      ASSERT_TRUE(driver_->set_strategy(strategy));
      std::map<std::string, Json> answer;
      for (const char* format : {"txt", "json", "pdf", "docx"}) {
        answer[format] = exported(doc, format);
        const Json& a = answer[format];
        EXPECT_EQ(a.value("entities_skipped", Json()), Json::array()) << format;
        EXPECT_EQ(a["report"]["strategy"], strategy) << format;
        EXPECT_EQ(a["report"]["by_label"], Json({{"PERSON", 1}, {kPhone, 1}})) << format;
        EXPECT_EQ(a["mapping"].size(), 2u) << format;
      }
      const auto replacement = replacements_by_label(answer["txt"]["mapping"]);
      ASSERT_EQ(replacement.size(), 2u);
      if (std::string_view(strategy) == "hash") {
        // Of the value's length, as the shipped settings preserve it.
        for (const auto& [label, r] : replacement) EXPECT_TRUE(std::regex_match(r, std::regex("[0-9a-f]+"))) << r;
      }

      // Every output read back, page by page where the format has pages.
      const fs::path pdf = scratch_->write("masked.pdf", decoded_content(answer["pdf"]));
      const fs::path docx = scratch_->write("masked.docx", decoded_content(answer["docx"]));
      EXPECT_EQ(answer["docx"]["mode"], "rebuild");  // a PDF or TXT source is rebuilt
      const std::string pdf_text = run("pdftotext -enc UTF-8 " + shell_quote(pdf.string()) + " -");
      const auto entries = python_zip_entries(docx);
      const std::string txt_content = answer["txt"]["content"];
      const std::string json_content = answer["json"]["content"];
      const Json json_doc = Json::parse(json_content);

      std::vector<std::vector<std::string>> pages_of(4);  // per format, each page's text
      for (const Json& p : json_doc["masked_pages"]) pages_of[1].push_back(p["text"]);
      for (std::size_t from = 0, ff; from < pdf_text.size(); from = ff + 1) {
        ff = pdf_text.find('\f', from);
        if (ff == std::string::npos) ff = pdf_text.size();
        pages_of[2].push_back(pdf_text.substr(from, ff - from));
      }
      ASSERT_TRUE(entries.contains("word/document.xml"));
      pages_of[3] = docx_pages(entries.at("word/document.xml"));
      {
        std::size_t from = 0;
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
          const std::size_t end = txt_content.find("\n\n", from);
          pages_of[0].push_back(txt_content.substr(from, end == std::string::npos ? std::string::npos : end - from));
          from = end + 2;
        }
      }
      const char* const formats[] = {"txt", "json", "pdf", "docx"};
      for (std::size_t f = 0; f < 4; ++f) {
        ASSERT_EQ(pages_of[f].size(), c.pages.size()) << formats[f];
        for (const auto& [label, parts] : values) {
          for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::string& page = pages_of[f][first_page.at(label) + k];
            const std::string& r = replacement.at(label);
            const bool held = f == 2 ? pdf_page_holds(page, r) : page.find(r) != std::string::npos;
            EXPECT_TRUE(held) << formats[f] << " page " << first_page.at(label) + k << ": " << page << " lacks " << r;
          }
        }
      }
      // None of a value's parts anywhere outside the replacements (a digest may
      // hold any digits): the texts, the JSON file, every DOCX entry.
      std::vector<std::pair<std::string, std::string>> outputs = {
          {"txt", txt_content}, {"json", json_content}, {"pdf", pdf_text}};
      for (const auto& [name, bytes] : entries) outputs.emplace_back("docx " + name, bytes);
      for (auto& [name, bytes] : outputs) {
        for (const auto& [label, r] : replacement) erase_all(bytes, r);
        for (const auto& [label, parts] : values) {
          for (const std::string& part : parts) EXPECT_EQ(bytes.find(part), std::string::npos) << name << ": " << part;
        }
      }

      // Demasking the masked text gives the source back exactly, each page its own part.
      auto back = driver_->demask(txt_content, answer["txt"]["mapping"]);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, joined_pages(doc.pages));
    }
  }
}

// ---------------------------------------------------------------- line ends

// Values a line end cuts, as a TXT writes them and as Chromium wraps them
// (values-cut-by-line-ends.pdf, make_line_end_pdf.sh): each is found whole,
// and no piece of it is left in any export.
struct CutValue {
  std::string label;
  std::string value;                // with its white space left out
  std::vector<std::string> pieces;  // what stands on each line
  bool in_pdf = true;               // false: the PDF reader puts an Arabic word inside it
};

const std::string kEmail(category_label(RegexCategory::Email));
const std::string kIban(category_label(RegexCategory::Iban));
const std::string kUrl(category_label(RegexCategory::Url));
const std::string kNationalId(category_label(RegexCategory::NationalId));

const CutValue kCutValues[] = {
    {kPhone, "055-123-4567", {"055-123-", "4567"}},
    {kEmail, "a.b@x-y.com", {"a.b@x-", "y.com"}},
    {kIban, "SA0380000000608010167519", {"SA03 8000 0000 6080 1016", "7519 end"}},
    {kIban, "SA03-8000-0000-6080-1016-7519", {"SA03-8000-0000-", "6080-1016-7519"}},
    {kUrl, "https://portal.moh-gov.sa/claims/8812", {"https://portal.moh-", "gov.sa/claims/8812"}},
    {kPhone, "056-804-3963", {"056-804-", "3963"}},
    {kIban, "SA8505036426212997220033", {"SA85 0503 6426 2129 9722", "0033"}, false},
    // Two values on two lines stay two, and a phone above an amount is a phone.
    {kPhone, "0551234567", {"0551234567"}},
    {kPhone, "0500935738", {"0500935738"}},
    {kNationalId, "1917400291", {"1917400291"}},
};

// values-wrapped-at-a-hyphen.txt, a text file another producer made, copied
// byte for byte as it came: each value once whole and once cut by a line end.
const CutValue kWrappedAtAHyphen[] = {
    {kPhone, "055-123-4567", {"055-123-4567"}},
    {kPhone, "055-123-4567", {"055-123-", "4567"}},
    {kEmail, "a.b@x-y.com", {"a.b@x-y.com"}},
    {kEmail, "a.b@x-y.com", {"a.b@x-", "y.com"}},
    {kIban, "SA0380000000608010167519", {"SA03 8000 0000 6080 1016 7519"}},
    {kIban, "SA0380000000608010167519", {"SA03 8000 0000 6080 1016", "7519"}},
};

std::string without_blanks(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  return out;
}

TEST_F(ExportPipeline, ValuesCutByALineEndAreFoundAndGoneFromEveryExport) {
  ASSERT_TRUE(driver_->set_strategy("placeholder"));
  const std::string txt =
      "Mobile 055-123-\n4567 here.\nE-mail a.b@x-\ny.com today.\nIBAN SA03 8000 0000 6080 1016\n7519 end.\n"
      "IBAN SA03-8000-0000-\n6080-1016-7519 end.\nSee https://portal.moh-\ngov.sa/claims/8812 today.\n"
      "الجوال 056-804-\n3963 للتواصل.\nالآيبان SA85 0503 6426 2129 9722\n0033 باسم المؤسسة.\n"
      "Mobile 0551234567\n1500 SAR due.\n0500935738\n1917400291 row two.\n";
  const std::pair<fs::path, std::span<const CutValue>> documents[] = {
      {scratch_->write("line-ends.txt", txt), kCutValues},
      {fs::path(PAGE_BREAK_FIXTURES) / "values-cut-by-line-ends.pdf", kCutValues},
      {fs::path(PAGE_BREAK_FIXTURES) / "values-wrapped-at-a-hyphen.txt", kWrappedAtAHyphen}};
  for (const auto& [file, table] : documents) {
    SCOPED_TRACE(file.filename().string());
    ReviewedDocument doc = reviewed(file);
    std::vector<std::pair<std::string, std::string>> found;
    for (const Json& e : doc.entities) found.emplace_back(e["label"], without_blanks(e["text"].get<std::string>()));
    const bool pdf_source = file.extension() == ".pdf";
    std::vector<const CutValue*> values;
    for (const CutValue& v : table)
      if (v.in_pdf || !pdf_source) values.push_back(&v);
    for (const CutValue* v : values) {
      EXPECT_TRUE(std::ranges::find(found, std::pair{v->label, v->value}) != found.end())
          << v->label << " " << v->value << " in " << joined_pages(doc.pages);
    }
    EXPECT_EQ(found.size(), values.size()) << doc.entities.dump();
    testing::accept_all(doc);

    std::map<std::string, Json> answer;
    for (const char* format : {"txt", "json", "pdf", "docx"}) {
      answer[format] = exported(doc, format);
      EXPECT_EQ(answer[format].value("entities_skipped", Json()), Json::array()) << format;
    }
    const fs::path pdf = scratch_->write("line-ends.masked.pdf", decoded_content(answer["pdf"]));
    const fs::path docx = scratch_->write("line-ends.masked.docx", decoded_content(answer["docx"]));
    std::vector<std::pair<std::string, std::string>> outputs = {
        {"txt", answer["txt"]["content"]},
        {"json", answer["json"]["content"]},
        {"pdf", run("pdftotext -enc UTF-8 " + shell_quote(pdf.string()) + " -")}};
    for (const auto& [name, bytes] : python_zip_entries(docx)) outputs.emplace_back("docx " + name, bytes);
    for (const auto& [name, bytes] : outputs) {
      for (const CutValue* v : values) {
        for (const std::string& piece : v->pieces)
          EXPECT_EQ(bytes.find(piece), std::string::npos) << name << ": " << piece;
      }
    }
    if (table.data() == kCutValues) {  // the amount is no value
      EXPECT_NE(std::get<1>(outputs[0]).find("1500 SAR"), std::string::npos);
    }

    auto back = driver_->demask(answer["txt"]["content"].get<std::string>(), answer["txt"]["mapping"]);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, joined_pages(doc.pages));
  }
}

// ---------------------------------------------------------------- invisible characters

// The characters that change nothing a reader sees, each inside every kind of value.
const char* const kInvisible[] = {"\u00AD", "\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u061C",
                                  "\u0640", "\u034F", "\u180E", "\u202A", "\u202B", "\u202C", "\u202D",
                                  "\u202E", "\u2060", "\u2061", "\u2062", "\u2063", "\u2064", "\u2066",
                                  "\u2067", "\u2068", "\u2069", "\uFEFF"};

struct InvisibleValue {
  const char* key;     // the line's key word
  const char* before;  // the value's characters before the invisible one
  const char* after;   // and after it
  std::string label;
};

const InvisibleValue kInvisibleValues[] = {
    {"الجوال", "055", "1234567", kPhone},
    {"رقم الهوية", "1221", "663055", std::string(category_label(RegexCategory::NationalId))},
    {"IBAN", "SA0380000000", "608010167519", std::string(category_label(RegexCategory::Iban))},
    {"المستأجر", "محم", "د بن سعود", "PERSON"},  // added by hand without the character
};

// How a DOCX run holds a value with an invisible character.
enum class RunSplit { None, AfterTheCharacter, BeforeTheCharacter };

std::string docx_run(std::string_view text, bool bold = false) {
  return fmt::format("<w:r>{}<w:t xml:space=\"preserve\">{}</w:t></w:r>", bold ? "<w:rPr><w:b/></w:rPr>" : "", text);
}

TEST_F(ExportPipeline, InvisibleCharactersInsideValuesAreFoundAndFullyMasked) {
  ASSERT_TRUE(driver_->set_strategy("placeholder"));
  std::string txt;
  std::string body;
  std::vector<const InvisibleValue*> txt_lines, docx_lines;
  for (const char* c : kInvisible) {
    for (const InvisibleValue& v : kInvisibleValues) {
      txt += fmt::format("{} {}{}{}\n", v.key, v.before, c, v.after);
      txt_lines.push_back(&v);
      // The characters beyond the first ten in one run each, so that the
      // document stays within what the in-place export takes on.
      const bool split_too = std::ranges::find(kInvisible, c) - std::begin(kInvisible) < 10;
      for (RunSplit split : {RunSplit::None, RunSplit::AfterTheCharacter, RunSplit::BeforeTheCharacter}) {
        if (split != RunSplit::None && !split_too) continue;
        const std::string key = docx_run(std::string(v.key) + " ");
        const std::string whole = std::string(v.before) + c + v.after;
        const std::string value = split == RunSplit::None ? docx_run(whole)
                                  : split == RunSplit::AfterTheCharacter
                                      ? docx_run(std::string(v.before) + c) + docx_run(v.after, true)
                                      : docx_run(v.before) + docx_run(std::string(c) + v.after, true);
        body += "<w:p>" + key + value + "</w:p>";
        docx_lines.push_back(&v);
      }
    }
  }
  const fs::path docx = scratch_->path() / "invisible.docx";
  documents::testing::write_docx(docx, body);

  // Each line of a masked text is its key word and the value's replacement, nothing else.
  auto expect_lines = [](const std::vector<std::string>& lines, const std::vector<const InvisibleValue*>& values,
                         const std::map<std::string, std::string>& replacement, std::string_view what) {
    ASSERT_EQ(lines.size(), values.size()) << what;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], fmt::format("{} {}", values[i]->key, replacement.at(values[i]->label))) << what << " " << i;
  };

  for (const fs::path& file : {scratch_->write("invisible.txt", txt), docx}) {
    SCOPED_TRACE(file.filename().string());
    ReviewedDocument doc = reviewed(file);
    ASSERT_EQ(doc.pages.size(), 1u);
    const std::string source = doc.pages[0]["text"];
    // The rules find every phone, ID and IBAN with its character in it.
    for (const char* c : kInvisible) {
      for (const InvisibleValue& v : kInvisibleValues) {
        if (v.label == "PERSON") continue;
        const std::string value = std::string(v.before) + c + v.after;
        const bool found = std::ranges::any_of(
            doc.entities, [&](const Json& e) { return e["label"] == v.label && e["text"] == value; });
        EXPECT_TRUE(found) << v.label << " " << value;
      }
    }
    testing::accept_all(doc);
    testing::add_entity(doc, "محمد بن سعود", "PERSON", 1);

    const Json txt_answer = exported(doc, "txt");
    EXPECT_EQ(txt_answer["entities_skipped"], Json::array());
    const auto replacement = replacements_by_label(txt_answer["mapping"]);
    EXPECT_EQ(replacement.size(), std::size(kInvisibleValues)) << txt_answer["mapping"].dump();
    const std::string content = txt_answer["content"];
    std::vector<std::string> lines;
    for (std::size_t from = 0; from <= content.size();) {
      const std::size_t nl = std::min(content.find('\n', from), content.size());
      lines.push_back(content.substr(from, nl - from));
      from = nl + 1;
    }
    const bool is_docx = file.extension() == ".docx";
    expect_lines(lines, is_docx ? docx_lines : txt_lines, replacement, "txt");
    auto back = driver_->demask(content, txt_answer["mapping"]);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, source);

    if (!is_docx) continue;
    const Json docx_answer = exported(doc, "docx");
    EXPECT_EQ(docx_answer["mode"], "inplace") << docx_answer["rebuild"].dump();
    EXPECT_EQ(docx_answer["entities_skipped"], Json::array());
    const auto entries = python_zip_entries(scratch_->write("invisible.masked.docx", decoded_content(docx_answer)));
    ASSERT_TRUE(entries.contains("word/document.xml"));
    expect_lines(paragraph_texts(entries.at("word/document.xml")), docx_lines,
                 replacements_by_label(docx_answer["mapping"]), "docx");
  }
}

// ---------------------------------------------------------------- DOCX in place

constexpr const char* kMainNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A DOCX whose body, header and footer parts hold `body`, `header` and
// `footer` (paragraph texts), linked as a word processor links them.
std::string docx_with_letterhead(const std::vector<std::string>& body, const std::vector<std::string>& header,
                                 const std::vector<std::string>& footer) {
  auto paragraphs = [](const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += testing::docx_paragraph(t);
    return out;
  };
  const std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return make_docx({
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
       R"(<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)"
       R"(<Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>)"
       R"(</Types>)"},
      {"word/_rels/document.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           fmt::format(R"(<Relationship Id="rId1" Type="{}header" Target="header1.xml"/>)", rel_type) +
           fmt::format(R"(<Relationship Id="rId2" Type="{}footer" Target="footer1.xml"/>)", rel_type) +
           "</Relationships>"},
      {"word/document.xml",
       fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {}><w:body>{})"
                   R"(<w:sectPr><w:headerReference w:type="default" r:id="rId1"/>)"
                   R"(<w:footerReference w:type="default" r:id="rId2"/></w:sectPr></w:body></w:document>)",
                   kMainNamespaces, paragraphs(body))},
      {"word/header1.xml", fmt::format("<w:hdr {}>{}</w:hdr>", kMainNamespaces, paragraphs(header))},
      {"word/footer1.xml", fmt::format("<w:ftr {}>{}</w:ftr>", kMainNamespaces, paragraphs(footer))},
  });
}

// What is left of `bytes` once every replacement of `mapping` is taken out.
std::string outside_replacements(std::string bytes, const Json& mapping) {
  for (const Json& e : mapping) erase_all(bytes, e.value("replacement", ""));
  return bytes;
}

TEST_F(ExportPipeline, ALetterheadAndFooterAreImportedDetectedAndMaskedInPlace) {
  ASSERT_TRUE(driver_->set_strategy("placeholder"));
  const std::string vat = "310122393500003";
  const std::string phone = "0114657890";
  const std::string iban = "SA0380000000608010167519";
  const std::string name = "فيصل بن عبدالله الدوسري";
  const std::vector<std::string> body = {"عقد عمل", "يلتزم الطرف الثاني بأداء العمل المتفق عليه بأمانة."};
  const std::vector<std::string> header = {"شركة الأفق للتجارة، الرقم الضريبي " + vat + "، هاتف " + phone,
                                           "المدير العام: " + name};
  const std::vector<std::string> footer = {"IBAN " + iban + " - بنك الرياض"};
  const fs::path file = scratch_->write("letterhead.docx", docx_with_letterhead(body, header, footer));

  ReviewedDocument doc = reviewed(file);
  // The body's page, then one page of headers and one of footers.
  ASSERT_EQ(doc.pages.size(), 3u) << doc.pages.dump();
  EXPECT_EQ(doc.pages[0]["text"], body[0] + "\n" + body[1]);
  EXPECT_EQ(doc.pages[1]["text"], header[0] + "\n" + header[1]);
  EXPECT_EQ(doc.pages[2]["text"], footer[0]);
  const std::map<std::string, std::string> want = {{vat, std::string(category_label(RegexCategory::VatNumber))},
                                                   {phone, kPhone},
                                                   {iban, std::string(category_label(RegexCategory::Iban))}};
  std::map<std::string, std::string> found;
  for (const Json& e : doc.entities) found[e["text"]] = e["label"];
  EXPECT_EQ(found, want);
  testing::accept_all(doc);
  testing::add_entity(doc, name, "PERSON", 2);

  const Json answer = exported(doc, "docx");
  EXPECT_EQ(answer["mode"], "inplace");
  EXPECT_EQ(answer["rebuild"], nullptr);
  EXPECT_EQ(answer["entities_skipped"], Json::array());
  std::map<std::string, std::string> replacement;  // by original
  for (const Json& e : answer["mapping"]) replacement[e["original"]] = e["replacement"];
  ASSERT_EQ(replacement.size(), 4u) << answer["mapping"].dump();

  const auto entries = python_zip_entries(scratch_->write("letterhead.masked.docx", decoded_content(answer)));
  for (const auto& [part, bytes] : entries) {
    const std::string rest = outside_replacements(bytes, answer["mapping"]);
    for (const std::string& original : {vat, phone, iban, name})
      EXPECT_EQ(rest.find(original), std::string::npos) << part;
  }
  ASSERT_TRUE(entries.contains("word/header1.xml") && entries.contains("word/footer1.xml"));
  const std::vector<std::string> masked_header = {
      "شركة الأفق للتجارة، الرقم الضريبي " + replacement[vat] + "، هاتف " + replacement[phone],
      "المدير العام: " + replacement[name]};
  EXPECT_EQ(paragraph_texts(entries.at("word/header1.xml")), masked_header);
  EXPECT_EQ(paragraph_texts(entries.at("word/footer1.xml")),
            std::vector<std::string>{"IBAN " + replacement[iban] + " - بنك الرياض"});
  EXPECT_EQ(paragraph_texts(entries.at("word/document.xml")), body);
}

TEST_F(ExportPipeline, AKeyValueFormIsMaskedInPlaceWithItsTableIntact) {
  ASSERT_TRUE(driver_->set_strategy("placeholder"));
  std::vector<fs::path> masked;
  std::vector<Json> mappings;
  for (int titles = 1; titles <= 3; ++titles) {
    SCOPED_TRACE(titles);
    const fs::path file = scratch_->path() / fmt::format("form{}.docx", titles);
    documents::testing::write_docx(file, testing::form_body(titles));
    ReviewedDocument doc = reviewed(file);
    EXPECT_EQ(doc.entities.size(), std::size(testing::kFormRows)) << doc.entities.dump();
    testing::accept_all(doc);
    const Json answer = exported(doc, "docx");
    EXPECT_EQ(answer["mode"], "inplace");
    EXPECT_EQ(answer["rebuild"], nullptr);
    EXPECT_EQ(answer["entities_skipped"], Json::array());
    masked.push_back(scratch_->write(fmt::format("form{}.masked.docx", titles), decoded_content(answer)));
    mappings.push_back(answer["mapping"]);
  }
  const auto packages = python_zip_entries(masked);
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const int titles = static_cast<int>(i) + 1;
    SCOPED_TRACE(titles);
    std::map<std::string, std::string> replacement;  // by original
    for (const Json& e : mappings[i]) replacement[e["original"]] = e["replacement"];
    // Every paragraph in its place: the titles, then per row its key cell as it
    // was and its value cell holding the value's replacement.
    std::vector<std::string> want(testing::kFormTitles, testing::kFormTitles + titles);
    for (const testing::FormRow& r : testing::kFormRows) {
      want.push_back(r.key);
      EXPECT_TRUE(replacement.contains(r.value)) << r.value;
      want.push_back(replacement[r.value]);
    }
    ASSERT_TRUE(packages[i].contains("word/document.xml"));
    const std::string& xml = packages[i].at("word/document.xml");
    EXPECT_EQ(paragraph_texts(xml), want);
    // The table's shape: one table of 20 rows of two cells, each cell one paragraph.
    static const std::regex cell(R"(<w:tc>(<w:p>(?:(?!</?w:p[ >]).)*</w:p>)</w:tc>)");
    const std::ptrdiff_t cells =
        std::distance(std::sregex_iterator(xml.begin(), xml.end(), cell), std::sregex_iterator());
    EXPECT_EQ(cells, 2 * static_cast<std::ptrdiff_t>(std::size(testing::kFormRows)));
    auto count = [&xml](std::string_view tag) {
      std::size_t n = 0;
      for (std::size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("<w:tbl>"), 1u);
    EXPECT_EQ(count("<w:tr>"), std::size(testing::kFormRows));
    EXPECT_EQ(count("<w:tc>"), 2 * std::size(testing::kFormRows));
    for (const auto& [part, bytes] : packages[i]) {
      const std::string rest = outside_replacements(bytes, mappings[i]);
      for (const testing::FormRow& r : testing::kFormRows) EXPECT_EQ(rest.find(r.value), std::string::npos) << part;
    }
  }
}

}  // namespace
}  // namespace orvek::regex
