// "chunk_document", "chunk_info" and "chunk_health": page texts cut into
// sentences and packed into chunks bounded by sentence count and token
// estimate. Tested by tests/chunking/chunking_test.cpp and
// tests/service/text_process_test.cpp.
#include "chunking/chunking.h"

#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvek/protocol/protocol.h>

#include <orvek/text/text.h>
#include "sentences.h"

namespace zorvin::chunking {
namespace {

// Turns a JSON payload of pages into a JSON list of chunks in three passes: normalise each page,
// split the pages into one running list of sentences, then pack neighbouring sentences greedily.
// The sentences are views into the page texts, so the pages must stay alive and unmoved until the
// last chunk is built. Because the list runs across pages, a chunk may start on one page and end
// on another. The limits and the enabled flag come from config.chunking.legacy, which info and
// health report from as well.
struct Page {
  std::uint32_t number = 1;
  std::string text;  // normalised
};

// text points into a Page::text. A short string may keep its bytes inside the Page object, so even
// moving the pages would leave this view dangling.
struct SentenceSpan {
  std::string_view text;
  std::uint32_t page = 1;
  std::uint32_t tokens = 1;
};

// Falls back to 1 when the number is missing, negative, fractional or not a number. Larger values
// keep their low 32 bits: 4294967301 becomes 5, and 4294967296 becomes 0 and so 1.
std::uint32_t read_page_number(const Json& page) {
  if (!page.is_object()) return 1;
  auto it = page.find("page_number");
  if (it == page.end()) return 1;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return 1;
  }
  auto low = static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
  return low == 0 ? 1 : low;
}

// UTC of now in whole seconds, formatted once per second.
class Clock {
 public:
  // The reference is to text_, which a later call may overwrite, so a caller that keeps the value
  // must copy it.
  const std::string& now() {
    std::time_t t = std::time(nullptr);
    if (t != last_ || text_.empty()) {
      last_ = t;
      text_ = orvek::protocol::utc_seconds(t) + 'Z';
    }
    return text_;
  }

 private:
  std::time_t last_ = 0;
  std::string text_;
};

}  // namespace

// Works on any payload shape: a missing or non-string document_id is replaced by a new UUID, and
// missing pages end in EMPTY_DOCUMENT instead of an exception.
HandlerResult chunk_document(const SidecarConfig& config, const Json& payload) {
  const auto& legacy = config.chunking.legacy;
  if (!legacy.enabled) return handler_error("INVALID_CHUNKING_STRATEGY", "legacy chunking is disabled");

  std::string document_id;
  const Json* doc = nullptr;
  if (payload.is_object()) {
    auto it = payload.find("document_id");
    if (it != payload.end() && it->is_string()) doc = &*it;
  }
  document_id = doc ? doc->get<std::string>() : orvek::protocol::uuid_v4();

  std::vector<Page> pages;
  if (payload.is_object()) {
    auto it = payload.find("pages");
    if (it != payload.end() && it->is_array()) {
      pages.reserve(it->size());
      for (const Json& element : *it) {
        Page page;
        page.number = read_page_number(element);
        if (element.is_object()) {
          auto text = element.find("text");
          if (text != element.end() && text->is_string())
            page.text = normalize_page_text(text->get_ref<const std::string&>());
        }
        // An element without usable text is kept as an empty page, which the sentence pass skips.
        pages.push_back(std::move(page));
      }
    }
  }

  // Normalisation trims, so a page that held only white space is empty now.
  bool any_text = false;
  for (const Page& page : pages) any_text = any_text || !page.text.empty();
  if (!any_text) return handler_error("EMPTY_DOCUMENT", "document has no text to chunk");

  std::vector<SentenceSpan> sentences;
  for (const Page& page : pages) {
    if (page.text.empty()) continue;
    for (std::string_view s : split_sentences(page.text)) {
      sentences.push_back(SentenceSpan{s, page.number, estimate_tokens(s)});
    }
  }
  if (sentences.empty()) return handler_error("EMPTY_DOCUMENT", "document produced no sentences");

  const std::uint64_t max_sentences = legacy.max_sentences;
  // A limit of 0 acts as 1. max_sentences needs no such step, since count starts at 1 and reaches
  // a limit of 0 or 1 at once.
  const std::uint64_t max_tokens = legacy.max_tokens == 0 ? 1 : legacy.max_tokens;

  Json chunks = Json::array();
  Clock clock;
  const Json document_json = document_id;
  std::size_t i = 0;
  std::uint64_t number = 1;
  std::string text;
  while (i < sentences.size()) {
    // The first sentence is taken without checking the limits, so each round moves forward and an
    // oversized sentence gets a chunk of its own. With max_tokens 10 and room for enough
    // sentences, token counts 4, 5, 3, 12 give chunks of 9, 3 and 12.
    std::uint64_t sum = sentences[i].tokens;
    std::uint64_t count = 1;
    std::size_t j = i + 1;
    while (j < sentences.size()) {
      std::uint64_t t = sentences[j].tokens;
      if (count >= max_sentences || sum + t > max_tokens) break;
      sum += t;
      ++count;
      ++j;
    }
    text.clear();
    for (std::size_t k = i; k < j; ++k) {
      if (k > i) text.push_back(' ');
      text.append(sentences[k].text);
    }
    std::string uuid = orvek::protocol::uuid_v4();
    Json chunk = Json::object();
    chunk["created_at"] = clock.now();
    chunk["document_id"] = document_json;
    // Three digits is a minimum width: number 7 gives chunk_007_ and 1000 gives chunk_1000_, each
    // followed by the first eight characters of the UUID.
    chunk["id"] = fmt::format("chunk_{:03}_{}", number, std::string_view(uuid).substr(0, 8));
    // Pages keep the payload's order and are not sorted, so page_end can be lower than page_start.
    chunk["page_end"] = sentences[j - 1].page;
    chunk["page_start"] = sentences[i].page;
    chunk["strategy"] = "legacy";
    chunk["text"] = text;
    chunk["tokens"] = sum > 0xFFFFFFFFull ? std::uint64_t{0xFFFFFFFFull} : sum;
    chunks.push_back(std::move(chunk));
    i = j;
    ++number;
  }

  Json data = Json::object();
  data["cached"] = false;
  data["chunks"] = std::move(chunks);
  data["document_id"] = document_json;
  data["strategy_used"] = "legacy";
  data["warnings"] = Json::array();
  return data;
}

Json info(const SidecarConfig& config) {
  const auto& legacy = config.chunking.legacy;
  Json data = Json::object();
  data["cache_enabled"] = false;
  data["legacy"] = Json{{"enabled", legacy.enabled},
                        {"engine", "native-regex"},
                        {"max_sentences", legacy.max_sentences},
                        {"max_tokens", legacy.max_tokens}};
  data["strategy"] = "legacy";
  data["timeout_seconds"] = 120;
  return data;
}

// ready follows the same flag that makes chunk_document refuse its requests.
Json health(const SidecarConfig& config) {
  Json data = Json::object();
  data["cache_enabled"] = false;
  data["legacy_engine"] = "native-regex";
  data["ready"] = config.chunking.legacy.enabled;
  data["strategy"] = "legacy";
  return data;
}

}  // namespace zorvin::chunking
