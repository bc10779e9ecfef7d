// strewmill-diff's two report forms over the comparison's values: the
// human report (bounded per landblock by --show) and JSON Lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/bakecheck/diff.h"
#include "lib/cli/report_sink.h"
#include "lib/common/error.h"

namespace strewmill::diff {

struct DiffOptions {
  bool json = false;     // JSON Lines records instead of the human report
  std::size_t show = 5;  // differences detailed per landblock (human report only)
};

using DiffTotals = bakecheck::DiffTotals;

// Compares `a` and `b` (two bake output directories or two placement
// files) through bakecheck::diff_bakes and writes the report to `sink`.
common::ErrorOr<DiffTotals> diff_bakes(const std::filesystem::path& a,
                                      const std::filesystem::path& b, const DiffOptions& options,
                                      cli::ReportSink& sink);

}  // namespace strewmill::diff
