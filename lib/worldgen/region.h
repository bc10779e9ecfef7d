// The region record: names, the height table, the calendar, sky, sound,
// scene types and the terrain types that pick scenes.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/dat/region.h"
#include "lib/worldgen/catalogue.h"
#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

dat::Region make_region(const WorldSpec& spec, const Catalogue& cat);
// The record's bytes; they decode to `region`.
std::vector<std::uint8_t> write_region(const dat::Region& region);

}  // namespace strewmill::worldgen::detail
