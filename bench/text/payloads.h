// Payloads of the text benchmark, shared by bench_text and the result dump
// (text_dump.cpp): mixed Arabic and English sentences, a long document with
// many entities to mask, and entity lists of three detectors to fuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <orvek/protocol/protocol.h>
#include "handler.h"

namespace bench_text {

using zorvin::Json;

inline const char* kArabic[] = {"المحكمة", "الجزائية", "قررت",    "المدعي", "عليه",  "في",      "القضية", "رقم",
                                "بتاريخ",  "مدينة",    "الرياض",  "وزارة",  "العدل", "حكمت",    "بإلزام", "المبلغ",
                                "وقدره",   "ريال",     "سعودي",   "الحساب", "مُحَمَّد",  "عبدالله", "السجل",  "التجاري",
                                "الهوية",  "الوطنية",  "العنوان", "حي",     "شارع",  "الملك"};
inline const char* kEnglish[] = {"the",    "court",    "ruled",   "that",     "plaintiff", "shall",  "pay",
                                 "amount", "of",       "account", "contract", "dated",     "Riyadh", "branch",
                                 "bank",   "transfer", "invoice", "number",   "phone",     "email"};
inline const char* kEnds[] = {". ", ". ", "؟ ", "! ", ".\n", "\n", ". "};

inline std::string sentence(std::mt19937& rng) {
  std::string s;
  int words = 6 + static_cast<int>(rng() % 14);
  bool arabic = rng() % 3 != 0;
  for (int w = 0; w < words; ++w) {
    if (w) s.push_back(' ');
    if (rng() % 9 == 0) arabic = !arabic;
    s += arabic ? kArabic[rng() % std::size(kArabic)] : kEnglish[rng() % std::size(kEnglish)];
    if (rng() % 17 == 0) s += fmt::format(" {}", rng() % 100000);
  }
  return s + kEnds[rng() % std::size(kEnds)];
}

inline std::string mixed_text(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) out += sentence(rng);
  return out;
}

// Masking: `page_count` pages of about 3 KB, `entity_count` entity records over
// a pool of distinct values, each value written into the pages where it occurs.
inline Json mask_payload(std::size_t page_count, std::size_t entity_count, std::size_t& text_bytes) {
  std::mt19937 rng(5);
  const char* labels[] = {"شخص", "رقم هاتف", "هوية وطنية", "PERSON", "IBAN", "EMAIL"};
  std::size_t distinct = entity_count / 4;
  std::vector<std::string> values;
  std::vector<const char*> value_label;
  for (std::size_t i = 0; i < distinct; ++i) {
    std::size_t kind = i % std::size(labels);
    switch (kind) {
      case 0:
        values.push_back(fmt::format("{} {}{}", kArabic[rng() % 30], kArabic[rng() % 30], i));
        break;
      case 1:
        values.push_back(fmt::format("05{:08}", i));
        break;
      case 2:
        values.push_back(fmt::format("1{:09}", i * 7));
        break;
      case 3:
        values.push_back(fmt::format("Person{} {}", i, kEnglish[rng() % 20]));
        break;
      case 4:
        values.push_back(fmt::format("SA{:022}", i * 13));
        break;
      default:
        values.push_back(fmt::format("user{}@example.org", i));
        break;
    }
    value_label.push_back(labels[kind]);
  }
  Json pages = Json::array();
  text_bytes = 0;
  std::size_t per_page = std::max<std::size_t>(1, entity_count / page_count);
  for (std::size_t p = 0; p < page_count; ++p) {
    std::string text;
    for (std::size_t j = 0; j < per_page; ++j) {
      text += sentence(rng);
      text += values[rng() % values.size()];
      text += ' ';
    }
    while (text.size() < 3000) text += sentence(rng);
    text_bytes += text.size();
    pages.push_back({{"page_number", p + 1}, {"text", text}});
  }
  Json entities = Json::array();
  for (std::size_t i = 0; i < entity_count; ++i) {
    std::size_t v = i % values.size();
    // Offsets with the entity's length in characters, relative to a chunk
    // rather than the page (as detectors write them): mostly no match here.
    std::size_t start = rng() % 2000;
    std::size_t chars = 0;
    for (unsigned char c : values[v]) chars += (c & 0xC0) != 0x80;
    entities.push_back({{"id", fmt::format("e{}", i)},
                        {"label", value_label[v]},
                        {"text", values[v]},
                        {"start", start},
                        {"end", start + chars},
                        {"confidence", 0.9},
                        {"sources", {"regex", "gliner"}},
                        {"status", i % 10 == 0 ? "rejected" : "accepted"},
                        {"page", 1 + rng() % page_count},
                        {"chunk", fmt::format("chunk_{:03}_00000000", rng() % 5000)}});
  }
  return {{"document_id", "bench"}, {"pages", pages}, {"entities", entities}, {"strategy", "placeholder"}};
}

// Fusion: `count` records, a third from each detector, ten per chunk and
// detector, about half of them seen by more than one detector.
inline Json fusion_payload(std::size_t count) {
  std::mt19937 rng(9);
  const char* labels[] = {"شخص", "رقم هاتف", "هوية وطنية", "منظمة"};
  Json lists[3] = {Json::array(), Json::array(), Json::array()};
  const char* sources[] = {"regex", "gliner", "slm"};
  std::size_t per_source = count / 3;
  for (std::size_t i = 0; i < per_source; ++i) {
    std::size_t chunk = i / 10;
    std::int64_t start = static_cast<std::int64_t>((i % 10) * 60);
    const char* label = labels[(i * 7) % 4];
    for (int s = 0; s < 3; ++s) {
      std::int64_t shift = (rng() % 2 == 0) ? 0 : static_cast<std::int64_t>(rng() % 30);
      lists[s].push_back({{"id", fmt::format("{}-{}", sources[s], i)},
                          {"label", label},
                          {"text", fmt::format("value {}", i)},
                          {"start", start + shift},
                          {"end", start + shift + 20},
                          {"confidence", 0.5 + (rng() % 50) / 100.0},
                          {"source", sources[s]},
                          {"page", 1 + chunk / 4},
                          {"chunk", fmt::format("chunk_{:03}_00000000", chunk)}});
    }
  }
  return {{"document_id", "bench"},
          {"regex_entities", lists[0]},
          {"gliner_entities", lists[1]},
          {"slm_new_entities", lists[2]},
          {"slm_validated_ids", {"gliner-1", "regex-2"}}};
}

// A result as a caller reads it: JSON text that masking carries as it
// stands (entities_applied, a mapping entry's places) read back as values.
inline Json as_written(const Json& result) {
  std::string text;
  if (!orvek::protocol::append_json_value(text, result)) return result;
  return Json::parse(text);
}

}  // namespace bench_text
