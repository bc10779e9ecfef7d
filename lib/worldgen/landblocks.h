// Cell records: each landblock's terrain (smooth noise over global vertex
// coordinates, so neighbours agree on shared edges) and most landblocks'
// info records with objects and buildings.
#pragma once

#include <cstdint>

#include "lib/worldgen/catalogue.h"
#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

// Records of landblocks 0xXXFF with XX in 0x01..0x78 would carry
// modder-allocated ids (0xTTFFxxxx), which the tool refuses.
bool modder_landblock(std::uint32_t lb);

// Hands the terrain and info records of the rectangle's landblocks to
// `visit`, landblock by landblock in rectangle order (x, then y).
common::Result<void, std::string> visit_landblock_records(const WorldSpec& spec,
                                                          const Catalogue& cat,
                                                          const WorldRecordVisitor& visit);

}  // namespace strewmill::worldgen::detail
