// libFuzzer target for masking and demasking: pages and entities made from
// the fuzzer's bytes, with the characters that make placing values hard
// close at hand (characters a reader does not see, runs of white space, page
// breaks, blocks, values that overlap). Masking must answer or refuse with a
// code, its answer must be written as a line, demasking and the export must
// run on it, and a placeholder text demasked with its mapping must give the
// pages back when nothing in them looks like a placeholder.
//
// Input: byte 0 chooses the strategy (low two bits) and preserve_length
// (bit 2); the rest is a script. 0x01 starts a new page, 0x02 a new entity
// text, 0x03 an entity cut from the pages (the next two bytes give its start
// and length in bytes), 0x04 ends an entity; bytes 0x05 to 0x13 stand for
// the characters of kPieces; any other byte stands for itself. Inputs whose
// texts are not UTF-8 are passed over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <orvek/protocol/protocol.h>
#include <orvek/text/text.h>
#include "masking/masking.h"

namespace {

using zorvin::Json;

constexpr const char* kPieces[] = {
    "\u0640",  // tatweel
    "\u00AD",  // soft hyphen
    "\u200B",  // zero-width space
    "\u2061",  // an invisible operator
    "\u200F",  // a bidi mark
    "\u00A0",  // no-break space
    "\u205F",  // medium mathematical space
    "\u3000",  // ideographic space
    "\n",     "\n\n", "  ",
    "\u2588",  // a block
    "\u0645",  // Arabic letters
    "\u062D",
    "\u2066",  // an isolate
};
constexpr unsigned char kFirstPiece = 0x05;

const char* const kStrategies[] = {"placeholder", "hash", "blackbox", "synthetic"};

// The text of [start, start + length) of `text`, moved to character
// boundaries.
std::string cut(std::string_view text, std::size_t start, std::size_t length) {
  if (text.empty()) return {};
  start %= text.size();
  std::size_t end = std::min(text.size(), start + length);
  auto lead = [&](std::size_t& at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  };
  lead(start);
  lead(end);
  return std::string(text.substr(start, end - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::vector<std::string> pages(1);
  std::vector<std::string> entities;
  std::string* into = &pages.back();
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = data[i];
    if (b == 0x01) {
      pages.emplace_back();
      into = &pages.back();
    } else if (b == 0x02) {
      into = &entities.emplace_back();
    } else if (b == 0x03 && i + 2 < size) {
      cuts.emplace_back(data[i + 1], data[i + 2] % 32 + 1);
      i += 2;
    } else if (b == 0x04) {
      into = &pages.back();
    } else if (b >= kFirstPiece && b < kFirstPiece + std::size(kPieces)) {
      into->append(kPieces[b - kFirstPiece]);
    } else {
      into->push_back(static_cast<char>(b));
    }
  }
  std::string joined;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (!orvek::text::is_valid_utf8(pages[p])) return 0;
    if (p > 0) joined += "\n\n";
    joined += pages[p];
  }
  for (const auto& [start, length] : cuts) entities.push_back(cut(joined, start, length));

  Json page_list = Json::array();
  for (std::size_t p = 0; p < pages.size(); ++p) page_list.push_back({{"page_number", p + 1}, {"text", pages[p]}});
  Json entity_list = Json::array();
  bool bracketed = joined.find_first_of("[]") != std::string::npos;
  for (std::size_t k = 0; k < entities.size(); ++k) {
    if (!orvek::text::is_valid_utf8(entities[k])) return 0;
    bracketed = bracketed || entities[k].find_first_of("[]") != std::string::npos;
    entity_list.push_back({{"text", entities[k]}, {"label", k % 2 ? "PHONE" : "PERSON"}, {"id", std::to_string(k)}});
  }
  const std::string strategy = kStrategies[mode & 3];
  const Json payload = {{"pages", page_list},
                        {"entities", entity_list},
                        {"strategy", strategy},
                        {"preserve_length", (mode & 4) != 0},
                        {"filename", cut(joined, 0, 40)}};

  const zorvin::SidecarConfig config = zorvin::SidecarConfig::defaults();
  auto masked = zorvin::masking::masking_apply(config, payload);
  if (!masked) {
    if (masked.error().message.empty()) std::abort();
    return 0;
  }
  // The answer as the loop writes it, and read back as a caller reads it.
  auto line = orvek::protocol::IpcResponse::ok("f", *masked).to_json_line();
  if (!line) std::abort();
  auto answer = orvek::protocol::IpcResponse::from_json_line(*line);
  if (!answer || !answer->data) std::abort();
  const Json& result = *answer->data;

  auto demasked =
      zorvin::masking::masking_demask({{"masked_text", result["masked_text"]}, {"mapping", result["mapping"]}});
  if (!demasked && demasked.error().code != "EMPTY_TEXT") std::abort();
  if (demasked) {
    if ((*demasked)["text"] != (*demasked)["demasked_text"]) std::abort();
    // Placeholders are tokens no page holds: every value comes back.
    if (strategy == "placeholder" && !bracketed && (*demasked)["text"] != joined) std::abort();
  }
  auto exported = zorvin::masking::masking_export(config, {{"format", "json"},
                                                           {"masked_text", result["masked_text"]},
                                                           {"report", result["report"]},
                                                           {"mapping", result["mapping"]}});
  if (!exported) std::abort();
  return 0;
}
