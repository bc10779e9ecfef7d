/*
 * Reduces per-landblock placement counts to min, median, max, total and nonzero statistics over a
 * sorted copy. It formats them into the run's closing line, or into a short form when there are no
 * counts.
 */
#include "apps/strewmill/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace strewmill::app {

std::optional<Summary> distribution_summary(std::span<const std::uint64_t> counts) {
  if (counts.empty()) return std::nullopt;
  std::vector<std::uint64_t> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  Summary s;
  s.min = sorted.front();
  s.p50 = sorted[sorted.size() / 2];
  s.max = sorted.back();
  for (std::uint64_t c : sorted) {
    s.total += c;
    s.nonzero += c != 0 ? 1 : 0;
  }
  return s;
}

std::string summary_line(std::span<const std::uint64_t> counts, std::uint64_t skipped) {
  const std::optional<Summary> s = distribution_summary(counts);
  // An empty span means no landblock was baked, so the statistics are left out rather than printed
  // as zeros.
  if (!s) return fmt::format("strewmill done: 0 LBs baked, {} skipped\n", skipped);
  return fmt::format(
      "strewmill done: {} LBs baked, {} skipped, placements min/p50/max={}/{}/{} total={} "
      "nonzero_lbs={}\n",
      counts.size(), skipped, s->min, s->p50, s->max, s->total, s->nonzero);
}

}  // namespace strewmill::app
