// Map tiles and the whole-world picture, drawn with cairo.
//
// The map's coordinates are landblocks: x from 0 to 256 west to east, y from
// 0 to 256 south to north. At zoom z a landblock is 2^z pixels wide, and
// tile (z, x, y) is the 256-pixel square whose top-left corner is pixel
// (256 x, 256 y) counted from the north-west corner of the world.
#pragma once

#include <cstdint>
#include <string>

#include "apps/strewmill-view/world_index.h"

namespace strewmill::view {

inline constexpr unsigned kTileSize = 256;
inline constexpr unsigned kMaxZoom = 11;      // 2048 pixels per landblock, about 10 per unit
inline constexpr unsigned kPageMaxZoom = 13;  // the page zooms the last tiles further

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Colours with a fixed meaning, shared with the legend and the page.
inline constexpr Rgb kAbsentColour{29, 43, 58};      // no terrain in the archives
inline constexpr Rgb kSkippedColour{140, 140, 140};  // terrain, but no file in the bake
inline constexpr Rgb kBuildingColour{60, 60, 70};
inline constexpr Rgb kRoadColour{107, 63, 29};  // road vertices; road cells at 30 %
inline constexpr Rgb kOnlyAColour{214, 39, 40};
inline constexpr Rgb kOnlyBColour{31, 95, 214};
inline constexpr Rgb kChangedColour{243, 156, 18};  // also an object changed under a unit
// Changed objects by the size of their change (ChangeSize).
inline constexpr Rgb kChangeUlpsColour{255, 226, 92};
inline constexpr Rgb kChangeMoreColour{150, 45, 0};
inline constexpr Rgb kIdenticalColour{170, 205, 170};  // compare: the same in both bakes
inline constexpr Rgb kSameObjectColour{200, 200, 200};

// Zoom levels where each layer starts.
inline constexpr unsigned kCellZoom = 5;       // cell terrain, landblock grid
inline constexpr unsigned kLabelZoom = 6;      // landblock ids
inline constexpr unsigned kDetailZoom = 7;     // roads, buildings, objects as dots
inline constexpr unsigned kFootprintZoom = 9;  // object footprint boxes

// The terrain ramp at t in [0, 1] (low to high ground), and the grey a
// landblock the bake has no file for is drawn in.
Rgb terrain_colour(double t);
Rgb grey_of(Rgb c);
// A stable, well-spread colour per object id.
Rgb object_colour(std::uint32_t obj_id);
// The density ramp at t in [0, 1], before height shading.
Rgb density_colour(double t);

struct Tile {
  std::string png;
  // False when a world-zoom tile was drawn before every landblock's
  // aggregates were loaded (those are drawn from the listing alone): the
  // tile is then not to be cached.
  bool complete = true;
};

// The tile. z <= kMaxZoom and x, y < 2^z (checked by the caller). World
// zoom tiles read nothing: landblocks not yet loaded are drawn from the
// bake listing (baked unshaded, otherwise absent).
// Comparing, changes under `ignore_ulps` ulps are drawn as unchanged.
Tile render_tile(World& world, unsigned z, unsigned x, unsigned y, std::uint32_t ignore_ulps = 0);
// The colour of a changed object of this size.
Rgb change_colour(ChangeSize size);

// Landblock columns x_lo..x_hi and rows y_lo..y_hi, inclusive.
struct WorldExtent {
  unsigned x_lo = 0, x_hi = kWorldSide - 1, y_lo = 0, y_hi = kWorldSide - 1;
};

// The smallest rectangle holding every landblock the bake (or the compared
// bake) has a placement file for; the whole grid when there is none.
WorldExtent baked_extent(const World& world);

// The world picture's map starts this far in and down, north up; the
// column axis takes kWorldAxisBand pixels below it.
inline constexpr long kWorldPictureLeft = 56;
inline constexpr long kWorldPictureTop = 48;
inline constexpr long kWorldAxisBand = 18;

// The landblocks of `extent` at `pixels_per_landblock` (1 to 16) with a
// title, landblock ids along both axes, a legend and a scale bar, as a PNG.
// Loads every landblock's aggregates first.
std::string render_world_png(World& world, unsigned pixels_per_landblock, const std::string& title,
                             const WorldExtent& extent = WorldExtent{});

}  // namespace strewmill::view
