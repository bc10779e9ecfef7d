// The catalogue: how many records of each kind, and their ids.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

inline constexpr int kTerrainTypes =
    29;  // terrain words reach 0..31: the top ones are out of range
inline constexpr int kBuildingGfx = 6;
inline constexpr int kBuildingSetups = 6;
inline constexpr int kMaxScenes = 40000;
inline constexpr int kMaxObjectsPerScene = 5000;

constexpr std::uint32_t building_gfx_id(int k) {
  return 0x0100E000u + static_cast<std::uint32_t>(k);
}
constexpr std::uint32_t building_setup_id(int k) {
  return 0x0200E000u + static_cast<std::uint32_t>(k);
}
// Ids that no record carries.
constexpr std::uint32_t missing_gfx_id(std::uint32_t k) { return 0x0100F000u + (k & 0xFFF); }
constexpr std::uint32_t missing_setup_id(std::uint32_t k) { return 0x0200F000u + (k & 0xFFF); }
constexpr std::uint32_t missing_scene_id(std::uint32_t k) { return 0x1200F000u + (k & 0xFFF); }
// Objects of kinds that have no footprint.
inline constexpr std::array<std::uint32_t, 4> kOtherKindIds = {0x03000011u, 0x0D00002Au,
                                                               0x00000000u, 0x33000101u};

struct Catalogue {
  int scenes = 0;
  int gfx = 0;     // scenery graphics objects
  int setups = 0;  // scenery setup models
  int scene_types = 0;
};

inline Catalogue make_catalogue(const WorldSpec& spec) {
  Catalogue c;
  c.scenes = spec.scenes;
  c.gfx = std::max(24, spec.scenes / 2);
  c.setups = std::max(12, spec.scenes / 5);
  c.scene_types = std::clamp(spec.scenes / 6, 8, 64);
  return c;
}

// Graphics objects without vertices: footprint-less parts and objects.
inline bool gfx_without_vertices(int k) { return k % 23 == 11; }
// A few graphics objects have a thousand vertices and span many blocks.
inline bool gfx_is_big(int k) { return k % 37 == 3; }
// Setups whose parts yield no mesh at all.
inline bool setup_without_mesh(int k) { return k % 17 == 9 || k % 31 == 15; }

}  // namespace strewmill::worldgen::detail
