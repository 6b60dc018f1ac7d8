// oniguruma wrapper; see onig_regex.h. Tested by tests/gliner/tokenizer_test.cpp.
#include "onig_regex.h"

#include <mutex>

#include <oniguruma.h>

namespace zorvin::gliner {

namespace {
// Compiles patterns and searches UTF-8 text through oniguruma. compile runs the one-time library
// setup before onig_new; find then searches with a match region held per thread, so concurrent
// searches don't overwrite each other's offsets.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[1] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

struct RegionDeleter {
  // The 1 frees the region struct as well as its offset arrays.
  void operator()(OnigRegion* r) const { onig_region_free(r, 1); }
};
}  // namespace

void OnigRegex::Deleter::operator()(void* re) const { onig_free(static_cast<regex_t*>(re)); }

std::expected<OnigRegex, std::string> OnigRegex::compile(std::string_view pattern) {
  init_once();
  regex_t* re = nullptr;
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&re, begin, begin + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY,
                    &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(text, rc, &info);
    return std::unexpected("invalid regex /" + std::string(pattern) + "/: " + reinterpret_cast<const char*>(text));
  }
  OnigRegex out;
  out.re_.reset(re);
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> OnigRegex::find(std::string_view text, std::size_t from) const {
  // A start equal to the size is allowed, so an empty match at the end can be found.
  if (from > text.size()) return std::nullopt;
  thread_local std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  int pos =
      onig_search(static_cast<regex_t*>(re_.get()), begin, end, begin + from, end, region.get(), ONIG_OPTION_NONE);
  // Negative covers both ONIG_MISMATCH and search errors; callers get nullopt for either.
  if (pos < 0) return std::nullopt;
  // Group 0 is the whole match, counted from the start of text, not from `from`: \w+ on "ab cd"
  // from 2 gives {3, 5}.
  return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(region->beg[0]),
                                             static_cast<std::size_t>(region->end[0]));
}

}  // namespace zorvin::gliner
