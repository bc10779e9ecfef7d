/*
 * Checks the per-landblock placement statistics. distribution_summary turns a list of counts into
 * min, upper-middle median, max, total and the number of nonzero counts, or nothing when the list
 * is empty. summary_line prints those after the baked and skipped counts.
 */
#include "apps/strewmill/summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strewmill::app {
namespace {

TEST(DistributionSummary, Table) {
  struct Case {
    std::vector<std::uint64_t> counts;
    std::optional<Summary> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{0, 5, 3, 9}, Summary{0, 5, 9, 17, 3}},  // even length: upper middle
      {{7}, Summary{7, 7, 7, 7, 1}},
      {{0, 0}, Summary{0, 0, 0, 0, 0}},
      {{4, 1, 2}, Summary{1, 2, 4, 7, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(distribution_summary(c.counts), c.want);
}

TEST(DistributionSummary, SummaryLines) {
  // With no counts, the placement statistics part is left out, even when landblocks were skipped.
  EXPECT_EQ(summary_line({}, 0), "strewmill done: 0 LBs baked, 0 skipped\n");
  EXPECT_EQ(summary_line({}, 3), "strewmill done: 0 LBs baked, 3 skipped\n");
  const std::vector<std::uint64_t> counts = {0, 5, 3, 9};
  EXPECT_EQ(summary_line(counts, 2),
            "strewmill done: 4 LBs baked, 2 skipped, placements min/p50/max=0/5/9 total=17 "
            "nonzero_lbs=3\n");
}

}  // namespace
}  // namespace strewmill::app
