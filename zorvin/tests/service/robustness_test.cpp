// Random payloads of every shape for the text actions: each call answers
// with data or one of its own error codes, and never throws or crashes
// (run under the sanitizer preset too).
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "chunking/chunking.h"
#include "fusion/fusion.h"
#include "masking/masking.h"

using zorvin::Json;
using zorvin::SidecarConfig;

namespace {

// Builds payloads from one random stream. The standard fixes the output of mt19937, and the draws
// are reduced with % instead of library distributions, whose results may differ between libraries,
// so a seed gives the same payloads again. One draw added or removed changes all that come after
// it.
class Shapes {
 public:
  explicit Shapes(std::uint32_t seed) : rng_(seed) {}

  // Joins zero to five pieces, so the result may be empty. "a" beside "aa" makes values that
  // overlap, and "[P-1]" and "█" make input that already looks masked.
  Json text() {
    static const char* pieces[] = {"Ali",   "علي", " ",      "\n", "\r\n", ". ", "؟ ",
                                   "[P-1]", "█",   "\u00A0", "a",  "aa",   "1",  ""};
    std::string s;
    int n = static_cast<int>(rng_() % 6);
    for (int i = 0; i < n; ++i) s += pieces[rng_() % std::size(pieces)];
    return s;
  }

  Json number() {
    switch (rng_() % 7) {
      case 0:
        // The cast comes before the minus sign: negating the unsigned draw itself would wrap round
        // to a huge positive number instead of giving 0 to -19.
        return -static_cast<std::int64_t>(rng_() % 20);
      case 1:
        return std::numeric_limits<std::int64_t>::min();
      case 2:
        // This lies above the range of a signed 64-bit integer, so a handler that reads offsets as
        // int64 has to cope with it.
        return std::numeric_limits<std::uint64_t>::max();
      case 3:
        return static_cast<double>(rng_() % 100) / 7.0;
      case 4:
        return std::numeric_limits<std::int64_t>::max();
      default:
        return rng_() % 20;
    }
  }

  Json any(int depth = 0) {
    // Past depth 2 only the first five cases can be drawn, all of them scalars, which ends the
    // recursion. A chain of arrays runs from any(0) through any(1) and any(2) to any(3), which
    // cannot nest further.
    switch (rng_() % (depth > 2 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return rng_() % 2 == 0;
      case 2:
        return number();
      case 3:
      case 4:
        return text();
      case 5: {
        Json a = Json::array();
        for (int i = 0, n = static_cast<int>(rng_() % 4); i < n; ++i) a.push_back(any(depth + 1));
        return a;
      }
      default:
        return record(depth + 1);
    }
  }

  // An object with some of the keys the text actions read.
  Json record(int depth = 0) {
    static const char* keys[] = {"text",   "label",      "start",  "end",  "page",        "chunk",    "id",
                                 "source", "confidence", "status", "rule", "page_number", "original", "replacement"};
    Json o = Json::object();
    for (const char* k : keys) {
      // Only "text" is steered to a string. The other keys, "label" among them, get a number two
      // times in three and can become a string only through any().
      if (rng_() % 2) o[k] = (rng_() % 3 == 0) ? any(depth + 1) : (std::string(k) == "text" ? text() : number());
    }
    return o;
  }

  Json list(int depth = 0) {
    // One time in five the list is replaced by any value at all, so handlers also meet a number or
    // an object where they expect an array.
    if (rng_() % 5 == 0) return any(depth);
    Json a = Json::array();
    for (int i = 0, n = static_cast<int>(rng_() % 6); i < n; ++i)
      a.push_back(rng_() % 4 ? record(depth + 1) : any(depth + 1));
    return a;
  }

  Json payload() {
    static const char* keys[] = {"pages",
                                 "entities",
                                 "regex_entities",
                                 "gliner_entities",
                                 "slm_new_entities",
                                 "slm_rejected_ids",
                                 "slm_validated_ids",
                                 "mapping",
                                 "text",
                                 "masked_text",
                                 "strategy",
                                 "placeholder",
                                 "preserve_length",
                                 "document_id",
                                 "format",
                                 "report",
                                 "masked_pages"};
    // One payload in ten need not be an object at all.
    if (rng_() % 10 == 0) return any();
    Json p = Json::object();
    for (const char* k : keys) {
      if (rng_() % 2 == 0) continue;
      std::string key = k;
      if (key == "strategy") {
        static const char* strategies[] = {"placeholder", "synthetic", "blackbox", "hash", "HASH", "other"};
        // "HASH" tries another letter case and "other" an unknown name. Both arms are made Json so
        // that the conditional has one type.
        p[k] = rng_() % 4 ? Json(strategies[rng_() % std::size(strategies)]) : any();
      } else if (key == "format") {
        static const char* formats[] = {"txt", "json", "pdf", "csv"};
        p[k] = rng_() % 4 ? Json(formats[rng_() % std::size(formats)]) : any();
      } else if (key == "text" || key == "masked_text" || key == "placeholder") {
        p[k] = rng_() % 4 ? text() : any();
      } else if (key == "preserve_length" || key == "document_id" || key == "report") {
        p[k] = any();
      } else {
        p[k] = list();
      }
    }
    return p;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

TEST(TextRobustness, RandomPayloadsNeverBreakTheHandlers) {
  const std::set<std::string> codes = {"EMPTY_DOCUMENT", "EMPTY_INPUT", "EMPTY_TEXT", "UNKNOWN_STRATEGY",
                                       "NOT_IMPLEMENTED"};
  Shapes shapes(2024);
  SidecarConfig config = SidecarConfig::defaults();
  int answered = 0;
  for (int round = 0; round < 4000; ++round) {
    Json payload = shapes.payload();
    // The two settings change with periods of 4 and 3, so within twelve rounds each token limit of
    // 0, 1 and 2 meets both thresholds.
    config.fusion.overlap_iou_threshold = (round % 4 == 0) ? 0.0 : 0.5;
    config.chunking.legacy.max_tokens = static_cast<std::uint32_t>(round % 3);
    std::vector<zorvin::HandlerResult> results;
    results.push_back(zorvin::chunking::chunk_document(config, payload));
    results.push_back(zorvin::fusion::fusion_merge(config, payload));
    results.push_back(zorvin::masking::masking_apply(config, payload));
    results.push_back(zorvin::masking::masking_demask(payload));
    results.push_back(zorvin::masking::masking_export(config, payload));
    for (const auto& r : results) {
      if (r) {
        ++answered;
        // Writing the answer out is part of the check: a string cut inside a multi-byte character
        // such as █ is no longer valid UTF-8.
        EXPECT_NO_THROW((void)r->dump()) << payload.dump();
      } else {
        // The set is closed: a refusal with a code outside these five fails the test, even if the
        // handler did not throw.
        EXPECT_TRUE(codes.contains(std::string(zorvin::code_word(r.error().code))))
            << r.error().code << " for " << payload.dump();
      }
    }
  }
  // 4000 rounds with five handlers make 20000 calls, so more than a tenth of them must succeed.
  EXPECT_GT(answered, 2000);  // the shapes reach the working paths, not only the errors
}
