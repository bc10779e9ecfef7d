// Graphics objects: vertices on stacked rings, polygons, and physics and
// drawing BSP trees built exactly as the decoder returns them.
#pragma once

#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

// Scenery graphics object `k` of the catalogue.
WorldRecord scenery_gfx_record(const WorldSpec& spec, int k);
// Graphics object `k` of the buildings (kBuildingGfx of them).
WorldRecord building_gfx_record(const WorldSpec& spec, int k);

}  // namespace strewmill::worldgen::detail
