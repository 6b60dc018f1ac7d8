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

}  // namespace orvek::bench
