// A compiled oniguruma pattern over UTF-8 text: the regular expressions of
// tokenizer.json rules and the span model's word pattern.
//
//   auto re = OnigRegex::compile("\\w+|\\S");
//   if (!re) ... re.error() is oniguruma's message
//   for (auto m = re->find(text, 0); m; m = re->find(text, m->second)) ...
//
// Searching is safe from several threads at once; the object is move-only.
// Tested by tests/gliner/tokenizer_test.cpp and prediction_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvin::gliner {

class OnigRegex {
 public:
  // Compiles `pattern` (Ruby syntax, UTF-8, Unicode classes).
  [[nodiscard]] static std::expected<OnigRegex, std::string> compile(std::string_view pattern);

  // The first match at or after byte `from` as [start, end) byte offsets, or
  // nullopt. Offsets always fall on character boundaries of valid UTF-8.
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t from) const;

 private:
  struct Deleter {
    void operator()(void* re) const;
  };
  std::unique_ptr<void, Deleter> re_;
};

}  // namespace zorvin::gliner
