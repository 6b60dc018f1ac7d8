// Recall and precision of the built-in rules on realistic documents, each
// taken as TXT, DOCX and PDF through the page's road: "extract_document",
// "chunk_document", "detect_regex", "fusion_merge", over the router the
// window uses, with the real zorvin and the span and language models off.
//
// The documents and their truth come from bench/regex/recall/make_documents.py:
//   recall_bench                 writes them (TXT, DOCX, PDF) to a scratch
//                                folder, measures, and exits with 1 when a
//                                form misses a target
//   python3 bench/regex/recall/make_documents.py /tmp/recall
//   recall_bench /tmp/recall [--forms txt,docx,pdf] [--verbose] [--require txt] [--show NAME]
//
// A value is found when a fused entity has its category and its text (runs of
// white space read as one space). Recall counts every value of the truth the
// rules claim (personal values no rule is meant to find, marked
// "claimed": false, are counted apart and a finding of one is right);
// precision leaves dates and times out, as a document's dates are found
// whether or not they are personal. Misses are listed with the part of the
// document they are in (letterhead, body, footer), as the DOCX letterhead and
// footer are in that file's header and footer parts. `--require FORM` exits
// with 1 when that form's recall is under 0.995 or its precision under 0.99.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "pipeline_driver.h"
#include "regex/models.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvek::regex::RegexCategory;

namespace {

constexpr double kRecallTarget = 0.995;
constexpr double kPrecisionTarget = 0.99;

std::string squeeze(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The category word of an entity's label ("هوية وطنية" -> "NATIONAL_ID").
std::string word_of_label(const std::string& label) {
  for (const RegexCategory c : orvek::regex::all_categories()) {
    if (orvek::regex::category_label(c) == label) return std::string(orvek::regex::category_word(c));
  }
  return label;
}

bool dated(const std::string& word) { return word == "DATE" || word == "TIME"; }

struct Tally {
  int documents = 0, failed = 0;
  int values = 0, found = 0;
  int claimed = 0, right = 0;  // without dates and times
  int unclaimed = 0, unclaimed_found = 0;
  std::map<std::string, int> missed_by_part;
  std::vector<std::string> misses, wrong;

  double recall() const { return values ? double(found) / values : 1.0; }
  double precision() const { return claimed ? double(right) / claimed : 1.0; }
};

using Key = std::pair<std::string, std::string>;  // category word, squeezed text

void score(const Json& doc, const std::vector<orvek::regex::testing::FoundEntity>& entities, Tally& t) {
  std::map<Key, std::vector<std::string>> truth;  // key -> the parts of its values
  std::map<Key, int> unclaimed;
  for (const Json& v : doc["values"]) {
    const Key key{v["category"].get<std::string>(), squeeze(v["text"].get<std::string>())};
    if (v.value("claimed", true)) {
      truth[key].push_back(v["part"]);
    } else {
      ++unclaimed[key];
    }
  }
  std::map<Key, int> got;
  for (const auto& e : entities) ++got[{word_of_label(e.label), squeeze(e.text)}];

  for (const auto& [key, n] : unclaimed) {
    t.unclaimed += n;
    t.unclaimed_found += std::min(n, got.count(key) ? got.at(key) : 0);
  }
  const std::string name = doc["name"];
  for (const auto& [key, parts] : truth) {
    const int have = got.count(key) ? got.at(key) : 0;
    t.values += static_cast<int>(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (static_cast<int>(i) < have) {
        ++t.found;
        continue;
      }
      ++t.missed_by_part[parts[i]];
      t.misses.push_back(fmt::format("{} [{}] {} \"{}\"", name, parts[i], key.first, key.second));
    }
  }
  for (const auto& [key, count] : got) {
    if (dated(key.first)) continue;
    const int want = (truth.count(key) ? static_cast<int>(truth.at(key).size()) : 0) +
                     (unclaimed.count(key) ? unclaimed.at(key) : 0);
    t.claimed += count;
    t.right += std::min(count, want);
    if (count > want) t.wrong.push_back(fmt::format("{} {} \"{}\" x{}", name, key.first, key.second, count - want));
  }
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::vector<std::string> forms{"txt", "docx", "pdf"};
  std::set<std::string> required;
  bool verbose = false;
  std::string show;  // a document whose findings are printed
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--forms" && i + 1 < argc) {
      forms = split(argv[++i]);
    } else if (arg == "--require" && i + 1 < argc) {
      for (const auto& f : split(argv[++i])) required.insert(f);
    } else if (arg == "--show" && i + 1 < argc) {
      show = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (dir.empty() && !arg.starts_with("--")) {
      dir = arg;
    } else {
      std::fprintf(stderr,
                   "usage: recall_bench DIR [--forms txt,docx,pdf] [--verbose] [--require FORM,...] [--show NAME]\n");
      return 2;
    }
  }
  const fs::path scratch = fs::temp_directory_path() / fmt::format("orvek-recall-{}", ::getpid());
  if (dir.empty()) {
    dir = scratch / "documents";
    const std::string make =
        fmt::format("python3 '{}/bench/regex/recall/make_documents.py' '{}'", ORVEK_SOURCE_DIR, dir.string());
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "could not write the documents: %s\n", make.c_str());
      return 1;
    }
    required.insert(forms.begin(), forms.end());
  }
  std::ifstream in(dir / "truth.json");
  if (dir.empty() || !in) {
    std::fprintf(stderr, "no truth.json in '%s': write the documents with bench/regex/recall/make_documents.py\n",
                 dir.c_str());
    return 2;
  }
  const Json truth = Json::parse(in);

  int status = 0;
  {
    orvek::regex::testing::PipelineDriver road(scratch / "run", ZORVIN_BINARY, ORVEK_BUILTIN_RULES_DIR);
    spdlog::set_level(spdlog::level::warn);
    fmt::print("{:<5} {:>5} {:>7} {:>7} {:>8} {:>9} {:>8} {:>10}  misses by part\n", "form", "docs", "values", "found",
               "recall", "findings", "right", "precision");
    for (const std::string& form : forms) {
      Tally t;
      for (const Json& doc : truth) {
        const fs::path file = dir / fmt::format("{}.{}", doc["name"].get<std::string>(), form);
        if (!fs::exists(file)) continue;
        ++t.documents;
        auto found = road.entities_of(file);
        if (!found) {
          ++t.failed;
          t.misses.push_back(fmt::format("{}: {}", file.filename().string(), found.error()));
          found.emplace();
        }
        if (doc["name"] == show) {
          if (auto text = road.text_of(file)) fmt::print("{}\n", *text);
          for (const auto& e : *found)
            fmt::print("      {}.{}: {} \"{}\" {}\n", show, form, word_of_label(e.label), e.text, e.confidence);
        }
        score(doc, *found, t);
      }
      std::string parts;
      for (const auto& [part, n] : t.missed_by_part) parts += fmt::format(" {} {}", part, n);
      fmt::print("{:<5} {:>5} {:>7} {:>7} {:>8.4f} {:>9} {:>8} {:>10.4f} {}{}\n", form, t.documents, t.values, t.found,
                 t.recall(), t.claimed, t.right, t.precision(), parts.empty() ? " -" : parts,
                 t.failed ? fmt::format(" ({} failed to import)", t.failed) : "");
      if (t.unclaimed) fmt::print("      values no rule claims: {} of {} found\n", t.unclaimed_found, t.unclaimed);
      const std::size_t shown = verbose ? SIZE_MAX : 12;
      for (std::size_t i = 0; i < t.misses.size() && i < shown; ++i) fmt::print("      missed {}\n", t.misses[i]);
      if (t.misses.size() > shown) fmt::print("      ... {} more missed (--verbose)\n", t.misses.size() - shown);
      for (std::size_t i = 0; i < t.wrong.size() && i < shown; ++i) fmt::print("      wrong  {}\n", t.wrong[i]);
      if (t.wrong.size() > shown) fmt::print("      ... {} more wrong (--verbose)\n", t.wrong.size() - shown);
      if (required.contains(form) &&
          (t.documents == 0 || t.recall() < kRecallTarget || t.precision() < kPrecisionTarget)) {
        fmt::print(stderr, "{}: under the targets (recall {}, precision {})\n", form, kRecallTarget, kPrecisionTarget);
        status = 1;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
