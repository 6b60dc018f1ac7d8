// Results of masking, demasking and fusion on many random requests, one line
// each, for comparing two builds byte for byte:
//
//   text_dump --count 3000 > new.txt     (and the same with the other build)
//   cmp old.txt new.txt
//
// Each request is drawn from its own seed, so a line depends only on its
// number. Times ("duration_ms") and the fresh ids of fused records are left
// out; everything else is printed as the handler returned it, as the
// protocol writes it (parts made as JSON text read back). --bench adds
// a digest of the result for each of the benchmark's full payloads (masking,
// demasking and fusion at 1x and 10x). --only masking|demasking|fusion
// limits the kinds. --hash-key FILE gives the hash strategy its key (32
// bytes), so that two builds write the same digests.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fusion/fusion.h"
#include "masking/masking.h"
#include "payloads.h"

using zorvin::Json;
using zorvin::SidecarConfig;

namespace {

using Rng = std::mt19937_64;

// An index from 0 to n - 1. The modulo needs n above zero, so callers make sure their range is not
// empty. The engine's output is taken directly because the standard fixes its sequence for a seed,
// while std::uniform_int_distribution may differ between standard libraries and so change the
// requests.
std::size_t pick(Rng& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }
// True in about `percent` of 100 cases. It takes one number from the generator whatever the
// answer, so adding, removing or moving a call shifts each later draw of the same request.
bool chance(Rng& rng, unsigned percent) { return rng() % 100 < percent; }

// Entries nest and nearly repeat: "a" lies inside "aa", "Ali" and "ali" differ in case, and
// "[PERSON-1]" and "██" look like replacements already present in the text.
const char* kWords[] = {"Ali",     "ali",        "Omar", "bin",  "Saud",  "aa",           "a",
                        "محمد",    "بن",         "سعود", "مُحَمَّد", "0500",  "1234567890",   "SA03",
                        "x@y.org", "[PERSON-1]", "██",   "the",  "court", "\u00e9t\u00e9"};
// The plain blank fills four of the eleven places, so it is the likeliest separator. The no-break
// space and U+3000 take several bytes in UTF-8, which sets byte and character offsets apart.
const char* kSpaces[] = {" ", " ", " ", " ", "\n", "  ", "\t", "\u00a0", " \n ", "\r\n", "\u3000"};

// A page text of random words and white space.
std::string random_text(Rng& rng, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) s += kSpaces[pick(rng, std::size(kSpaces))];
    s += kWords[pick(rng, std::size(kWords))];
  }
  if (chance(rng, 10)) s += kSpaces[pick(rng, std::size(kSpaces))];
  return s;
}

// Counts the characters that begin in the first `bytes` bytes by skipping UTF-8 continuation bytes
// (10xxxxxx). The four Arabic letters of "محمد" take 8 bytes and count as 4. A `bytes` beyond the
// end stops at the end.
std::size_t chars_of(std::string_view s, std::size_t bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes && i < s.size(); ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

// Returns `good` in half of the cases (picks 5 to 9). The others give a negative number, a float,
// a string, the largest unsigned 64-bit value, or a small number unrelated to the text.
Json random_offset(Rng& rng, std::size_t good) {
  switch (pick(rng, 10)) {
    case 0:
      return -1;
    case 1:
      return 2.0;
    case 2:
      return "3";
    case 3:
      return std::numeric_limits<std::uint64_t>::max();
    case 4:
      return pick(rng, 40);
    default:
      return good;
  }
}

// Builds the pages first and keeps their texts in `texts`, then cuts most entity values out of
// those texts so that they can be found again. Fields are left out or given odd types at random,
// so the handler's error answers are compared as well.
Json masking_request(Rng& rng) {
  Json p = Json::object();
  std::vector<std::string> texts;
  const std::size_t page_count = pick(rng, 4);
  // Without pages, half of the requests carry an empty array and the other half have no "pages"
  // key at all.
  if (page_count > 0 || chance(rng, 50)) {
    Json pages = Json::array();
    for (std::size_t i = 0; i < page_count; ++i) {
      std::string t = chance(rng, 8) ? std::string() : random_text(rng, 1 + pick(rng, 40));
      texts.push_back(t);
      Json page = Json::object();
      // One page in six has no number, one has -2 and one has a string. The rest draw 0 to 3, so
      // zero and repeated numbers occur.
      switch (pick(rng, 6)) {
        case 0:
          break;  // no number
        case 1:
          page["page_number"] = -2;
          break;
        case 2:
          page["page_number"] = "2";
          break;
        default:
          page["page_number"] = pick(rng, 4);
      }
      // A page without "text" still has its text in `texts`, so an entity may quote words that the
      // request does not contain.
      if (chance(rng, 95)) page["text"] = t;
      pages.push_back(std::move(page));
    }
    p["pages"] = std::move(pages);
  }
  // With no pages this branch is certain to run, which leaves at least one entry in `texts`. The
  // entity loop relies on that, since it picks from texts.size().
  if (page_count == 0 || chance(rng, 10)) {
    std::string t = random_text(rng, 1 + pick(rng, 30));
    texts.push_back(t);
    p[chance(rng, 80) ? "text" : "masked_text"] = t;
  }
  Json entities = Json::array();
  const std::size_t entity_count = pick(rng, 14);
  const char* labels[] = {"PERSON", "person", " PERSON ", "شخص", "", "IBAN", "[x]"};
  const char* statuses[] = {"accepted", "rejected", "Rejected", "REJECTED", "pending", "RÉJECTED"};
  for (std::size_t i = 0; i < entity_count; ++i) {
    Json e = Json::object();
    std::string value;
    std::size_t start = 0;
    const std::string& from = texts[pick(rng, texts.size())];
    if (!from.empty() && chance(rng, 85)) {
      // A piece of a page: whole words, sometimes with its white space
      // made single blanks, as detectors write it.
      std::size_t a = pick(rng, from.size());
      // `a` lies inside the text, so the range given to pick is at least 1 and the piece is 1 to
      // 30 bytes long, ending within the text at this point.
      std::size_t len = 1 + pick(rng, std::min<std::size_t>(from.size() - a, 30));
      while (a > 0 && (static_cast<unsigned char>(from[a]) & 0xC0) == 0x80) --a;
      // Both ends are moved to character borders, so the value stays valid UTF-8 and holds at
      // least one character. In "محمد", a = 3 and len = 1 first move a back to 2; b starts at 3,
      // inside the same letter, and moves on to 4, giving the whole second letter.
      std::size_t b = std::min(from.size(), a + len);
      while (b < from.size() && (static_cast<unsigned char>(from[b]) & 0xC0) == 0x80) ++b;
      value = from.substr(a, b - a);
      start = a;
      // Line breaks and tabs become blanks and runs of blanks shrink to one: "Ali \n bin" turns
      // into "Ali bin". The value may then differ from the page's own bytes, while `a` and `b`
      // still describe the page.
      if (chance(rng, 30)) {
        std::string single;
        for (char c : value) {
          if (c == '\n' || c == '\t' || c == '\r') c = ' ';
          if (c == ' ' && !single.empty() && single.back() == ' ') continue;
          single.push_back(c);
        }
        value = single;
      }
      if (chance(rng, 40)) {
        const std::size_t chars = chars_of(from, a);
        // Start and end choose their unit separately, bytes or characters, so one entity can mix
        // the two. The character end is counted from the value after its white space was reduced,
        // the byte end from the page.
        e["start"] = chance(rng, 50) ? random_offset(rng, a) : random_offset(rng, chars);
        e["end"] = chance(rng, 50) ? random_offset(rng, b) : random_offset(rng, chars + chars_of(value, value.size()));
      }
    } else {
      // Also reached when the chosen text is empty. The value is then empty, just blanks, or one
      // to three random words that need not occur in any page.
      value = chance(rng, 30) ? std::string(chance(rng, 50) ? "" : "  ") : random_text(rng, 1 + pick(rng, 3));
    }
    (void)start;
    // The added white space comes after the offsets were set, so they do not cover it.
    if (chance(rng, 10)) value = " " + value + "\n";
    if (chance(rng, 95)) e["text"] = value;
    if (chance(rng, 5)) e["text"] = 7;
    if (chance(rng, 90)) e["label"] = labels[pick(rng, std::size(labels))];
    if (chance(rng, 60)) e["status"] = statuses[pick(rng, std::size(statuses))];
    if (chance(rng, 50)) e["id"] = fmt::format("e{}", i);
    if (chance(rng, 20)) e["extra"] = Json::array({1, "two", nullptr});
    entities.push_back(chance(rng, 3) ? Json("not an object") : std::move(e));
  }
  if (chance(rng, 95)) p["entities"] = std::move(entities);
  const char* strategies[] = {"placeholder", "placeholder", "synthetic", "blackbox",
                              "hash",        "BlackBox",    " blackbox", "other"};
  if (chance(rng, 90)) p["strategy"] = strategies[pick(rng, std::size(strategies))];
  const char* placeholders[] = {"[REDACTED]", "", "[MASK]", "MASK", "[]", " [REDACTED] "};
  if (chance(rng, 30)) p["placeholder"] = placeholders[pick(rng, std::size(placeholders))];
  if (chance(rng, 30)) p["preserve_length"] = chance(rng, 50);
  if (chance(rng, 30)) p["document_id"] = pick(rng, 100);
  if (chance(rng, 20)) p["filename"] = "a.txt";
  return p;
}

// Masks a random request first, so that the text and the mapping belong together. Each try goes on
// with the same generator and so draws another request; if all five fail, the text is random and
// the mapping starts empty. A change in masking can therefore show up in the demasking lines too.
Json demasking_request(Rng& rng, const SidecarConfig& config) {
  Json masked = Json::object();
  for (int tries = 0; tries < 5; ++tries) {
    auto r = zorvin::masking::masking_apply(config, masking_request(rng));
    if (r) {
      masked = bench_text::as_written(*r);
      break;
    }
  }
  Json p = Json::object();
  std::string text =
      masked.contains("masked_text") ? masked["masked_text"].get<std::string>() : random_text(rng, 1 + pick(rng, 20));
  Json mapping = masked.contains("mapping") ? masked["mapping"] : Json::array();
  // Entries that overlap, hide or repeat others, and malformed ones.
  const std::size_t extra = pick(rng, 5);
  for (std::size_t i = 0; i < extra; ++i) {
    Json e = Json::object();
    // Cases 0 and 1 give one replacement two originals, case 2 has an original that contains its
    // own replacement, and case 3 replaces a part of other placeholders with text that looks like
    // a placeholder.
    switch (pick(rng, 7)) {
      case 0:
        e = {{"replacement", "██"}, {"original", "Ali"}};
        break;
      case 1:
        e = {{"replacement", "██"}, {"original", "Omar"}};
        break;
      case 2:
        e = {{"replacement", "[PERSON-1]"}, {"original", "x [PERSON-1] y"}};
        break;
      case 3:
        e = {{"replacement", "PERSON"}, {"original", "[PERSON-2]"}};
        break;
      case 4:
        e = {{"replacement", 5}, {"original", "five"}};
        break;
      case 5:
        e = {{"replacement", kWords[pick(rng, std::size(kWords))]}, {"original", kWords[pick(rng, std::size(kWords))]}};
        break;
      default:
        e = "not an entry";
    }
    // The + 1 allows a place after the last entry and keeps the range above zero for an empty
    // mapping. Known entries can thus land before or after the ones they clash with.
    mapping.insert(mapping.begin() + static_cast<std::ptrdiff_t>(pick(rng, mapping.size() + 1)), std::move(e));
  }
  if (chance(rng, 5)) text.clear();
  p[chance(rng, 85) ? "masked_text" : "text"] = text;
  if (chance(rng, 95)) p["mapping"] = std::move(mapping);
  return p;
}

// The counter `id` runs on across the three lists, so no two entities share an id. Starts lie
// between 0 and 11 and the texts are few, which makes overlapping and equal records frequent.
Json fusion_request(Rng& rng) {
  const char* labels[] = {"شخص", "PERSON", " PERSON", "person", ""};
  const char* texts[] = {"Ali", "Omar", " Ali ", "محمد", "0500"};
  const char* chunks[] = {"c1", " c1", "c2", "", "c3"};
  const char* sources[] = {"Regex ", "custom", "manual", "", "gliner", "slm"};
  Json p = Json::object();
  std::size_t id = 0;
  for (const char* key : {"regex_entities", "gliner_entities", "slm_new_entities"}) {
    if (chance(rng, 10)) continue;
    Json list = Json::array();
    const std::size_t n = pick(rng, 10);
    for (std::size_t i = 0; i < n; ++i) {
      Json e = Json::object();
      if (chance(rng, 95)) e["label"] = labels[pick(rng, std::size(labels))];
      if (chance(rng, 95)) e["text"] = texts[pick(rng, std::size(texts))];
      if (chance(rng, 60)) e["chunk"] = chunks[pick(rng, std::size(chunks))];
      if (chance(rng, 60)) e["page"] = chance(rng, 90) ? Json(1 + pick(rng, 2)) : Json(-1);
      if (chance(rng, 80)) {
        const std::int64_t s = static_cast<std::int64_t>(pick(rng, 12));
        e["start"] = s;
        // One end in ten lies two before the start, and is negative for a start of 0 or 1. The
        // others add 0 to 9, so empty spans occur.
        if (chance(rng, 90)) e["end"] = chance(rng, 10) ? s - 2 : s + static_cast<std::int64_t>(pick(rng, 10));
      }
      // Numbers run from -0.05 to 1.149, a little past both ends of the range 0 to 1.
      if (chance(rng, 70)) e["confidence"] = chance(rng, 90) ? Json((pick(rng, 1200) / 1000.0) - 0.05) : Json("x");
      if (chance(rng, 30)) e["source"] = sources[pick(rng, std::size(sources))];
      if (chance(rng, 85)) e["id"] = fmt::format("id{}", id++);
      if (chance(rng, 20)) e["rule"] = fmt::format("rule{}", pick(rng, 3));
      list.push_back(chance(rng, 3) ? Json(3) : std::move(e));
    }
    p[key] = std::move(list);
  }
  for (const char* key : {"slm_rejected_ids", "slm_validated_ids"}) {
    if (!chance(rng, 60)) continue;
    Json ids = Json::array();
    const std::size_t n = pick(rng, 5);
    // The + 1 includes one id that no entity received, and keeps the range above zero when no ids
    // were given out.
    for (std::size_t i = 0; i < n; ++i) ids.push_back(fmt::format("id{}", pick(rng, id + 1)));
    if (chance(rng, 20)) ids.push_back(4);
    p[key] = std::move(ids);
  }
  if (chance(rng, 50)) p["document_id"] = chance(rng, 50) ? Json(42) : Json("doc");
  return p;
}

// The result without what differs from call to call.
void strip(Json& result) {
  if (!result.is_object()) return;
  if (auto it = result.find("stats"); it != result.end() && it->is_object()) it->erase("duration_ms");
  if (auto it = result.find("entities"); it != result.end() && it->is_array()) {
    for (Json& e : *it) {
      // The id is emptied rather than erased, so the output still shows whether a record had one.
      if (e.is_object() && e.contains("id")) e["id"] = "";
    }
  }
}

// A refused request becomes a line of its own with code and message, so two builds are compared on
// their errors as well.
std::string line_of(zorvin::HandlerResult r) {
  if (!r) return fmt::format("error {} {}", zorvin::code_word(r.error().code), r.error().message);
  Json result = bench_text::as_written(*r);
  strip(result);
  return result.dump();
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  // The byte is read as unsigned char because a signed one of 0x80 or more would extend its sign
  // into the upper bits of `h`. The product wraps modulo 2^64, as unsigned arithmetic defines.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 3000;
  bool bench = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    // Text that is not a number reads as 0, which writes no request lines. An option at the very
    // end without its value is ignored.
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::strtoull(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--bench") == 0) bench = true;
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  SidecarConfig config = SidecarConfig::defaults();
  // --hash-key FILE: the hash strategy's key (32 bytes), so that two builds
  // give the same digests; without it each run has a key of its own.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--hash-key") == 0) config.masking.hash_key_file = argv[i + 1];
  }
  // NaN compares false with any number, so it takes whichever branch a failed comparison leads to.
  const double thresholds[] = {0.5, 0.5, 0.0, 0.3, 1.0, std::nan("")};
  for (std::size_t i = 0; i < count; ++i) {
    if (wanted("masking")) {
      // The three kinds use seeds 3i + 1, 3i + 2 and 3i + 3: 1, 2, 3 for request 0 and 4, 5, 6 for
      // request 1. No seed is shared, and --only leaves the remaining lines unchanged.
      Rng rng(i * 3 + 1);
      std::printf("masking %zu %s\n", i, line_of(zorvin::masking::masking_apply(config, masking_request(rng))).c_str());
    }
    if (wanted("demasking")) {
      Rng rng(i * 3 + 2);
      std::printf("demasking %zu %s\n", i,
                  line_of(zorvin::masking::masking_demask(demasking_request(rng, config))).c_str());
    }
    if (wanted("fusion")) {
      Rng rng(i * 3 + 3);
      // The threshold is set on a copy, so that it does not carry over to later requests or to the
      // --bench runs.
      SidecarConfig c = config;
      c.fusion.overlap_iou_threshold = thresholds[pick(rng, std::size(thresholds))];
      std::printf("fusion %zu %s\n", i, line_of(zorvin::fusion::fusion_merge(c, fusion_request(rng))).c_str());
    }
  }
  if (bench) {
    for (std::size_t scale : {1, 10}) {
      std::size_t bytes = 0;
      // Runs whatever --only says, because the demasking payload is made from its result; a
      // failure here ends the program with status 1.
      auto masked =
          zorvin::masking::masking_apply(config, bench_text::mask_payload(1000 * scale, 20000 * scale, bytes));
      if (!masked) return 1;
      // Demasking has to come before masking here, since the masking branch moves `masked` away.
      if (wanted("demasking")) {
        Json payload = {{"masked_text", (*masked)["masked_text"]},
                        {"mapping", bench_text::as_written((*masked)["mapping"])}};
        std::printf("bench demasking %zux %016llx\n", scale,
                    static_cast<unsigned long long>(fnv1a(line_of(zorvin::masking::masking_demask(payload)))));
      }
      if (wanted("masking")) {
        std::printf("bench masking %zux %016llx\n", scale,
                    static_cast<unsigned long long>(fnv1a(line_of(std::move(masked)))));
      }
      if (wanted("fusion")) {
        Json payload = bench_text::fusion_payload(30000 * scale);
        std::printf("bench fusion %zux %016llx\n", scale,
                    static_cast<unsigned long long>(fnv1a(line_of(zorvin::fusion::fusion_merge(config, payload)))));
      }
    }
  }
  return 0;
}
