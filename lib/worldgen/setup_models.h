// Setup models: parts, locations, placement frames with animation hooks of
// every type, spheres, lights and the optional ids (default script among
// them).
#pragma once

#include "lib/worldgen/catalogue.h"
#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

// Scenery setup model `k` of the catalogue.
WorldRecord scenery_setup_record(const WorldSpec& spec, const Catalogue& cat, int k);
// Setup model `k` of the buildings (kBuildingSetups of them).
WorldRecord building_setup_record(const WorldSpec& spec, int k);

}  // namespace strewmill::worldgen::detail
