// Deterministic generator of mixed Arabic and English document text with
// personal data of every kind in realistic forms, for the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvek::bench {

// Lines of text totalling at least `bytes` bytes.
[[nodiscard]] std::vector<std::string> generate_lines(std::size_t bytes, std::uint64_t seed);

// Lines of scrambled text (the rules' key words, digits, letters and stray
// bytes in random order, not valid UTF-8 throughout) totalling at least
// `bytes` bytes: the worst case of the rule filter.
[[nodiscard]] std::vector<std::string> generate_scrambled_lines(std::size_t bytes, std::uint64_t seed);

}  // namespace orvek::bench
