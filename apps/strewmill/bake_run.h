// The bake run: the region once, then every landblock of the list in order,
// then the provenance file and the summary line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "apps/strewmill/preflight.h"
#include "apps/strewmill/progress.h"
#include "lib/common/error.h"
#include "lib/common/sha256.h"
#include "lib/engine/bake_mode.h"

namespace strewmill::app {

struct BakeSettings {
  std::uint32_t region_did = 0;
  std::span<const std::uint16_t> landblocks;
  engine::BakeMode mode = engine::BakeMode::AceCompat;
  std::uint64_t throttle_ms = 0;
  bool verbose = false;
  std::filesystem::path out;
};

// Sleeps `ms` milliseconds (whole seconds, then the remainder), resuming
// after signal interruptions.
void throttle_sleep(std::uint64_t ms);

// Runs the whole bake over the archives the pre-flight opened. Writes every
// output file, the provenance file and the summary line on standard error;
// `progress` follows the landblocks and is erased before the summary.
common::ErrorOr<void> run_bake(const DatDirCheck& archives, const BakeSettings& settings,
                               common::Sha256Hasher& hasher, ProgressLine& progress);

}  // namespace strewmill::app
