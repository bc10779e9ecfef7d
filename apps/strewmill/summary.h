// The run's closing line: placement-count statistics over the baked
// landblocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace strewmill::app {

// Placement-count statistics over the baked landblocks.
struct Summary {
  std::uint64_t min = 0;
  std::uint64_t p50 = 0;  // element n/2 of the sorted counts (the upper middle)
  std::uint64_t max = 0;
  std::uint64_t total = 0;
  std::uint64_t nonzero = 0;

  friend bool operator==(const Summary&, const Summary&) = default;
};

// Nothing for no counts.
std::optional<Summary> distribution_summary(std::span<const std::uint64_t> counts);

// The closing line on standard error, line feed included: the short form
// when nothing was baked, otherwise with the placement statistics.
std::string summary_line(std::span<const std::uint64_t> counts, std::uint64_t skipped);

}  // namespace strewmill::app
