// The world grid's numbers, named once: a landblock is 192 units square,
// split into 8 x 8 cells of 24 units with 9 x 9 terrain vertices; the world
// is 256 x 256 landblocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace strewmill::common {

inline constexpr float kLandblockUnits = 192.0f;
inline constexpr float kCellUnits = 24.0f;
inline constexpr unsigned kCellsPerSide = 8;
inline constexpr unsigned kVerticesPerSide = 9;
inline constexpr std::size_t kVertexCount = kVerticesPerSide * kVerticesPerSide;  // 81
inline constexpr unsigned kWorldSide = 256;  // landblocks along each axis
inline constexpr std::uint32_t kLandblockCount = kWorldSide * kWorldSide;  // 65,536

static_assert(kCellUnits * kCellsPerSide == kLandblockUnits);

}  // namespace strewmill::common
