// Scene records: lists of object descriptors with their frames, placement
// frequencies, displacements, scales, rotations and slope limits.
#pragma once

#include "lib/worldgen/catalogue.h"
#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

// Scene `k` of the catalogue.
WorldRecord scene_record(const WorldSpec& spec, const Catalogue& cat, int k);

}  // namespace strewmill::worldgen::detail
