// The local archive's text records, in every encoding the reader sniffs.
#pragma once

#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

inline constexpr int kLocalRecords = 80;

// Text record `k` (0 to kLocalRecords - 1); record 0 is empty.
WorldRecord local_record(const WorldSpec& spec, int k);

}  // namespace strewmill::worldgen::detail
