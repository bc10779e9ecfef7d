// Terrain and world layers are written straight into the pixel buffer (one
// rectangle per landblock or cell, aligned to whole pixels, so a colour is
// exact and a whole-world tile stays cheap); lines, boxes, dots and text go
// through cairo.
#include "apps/strewmill-view/tile_draw.h"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/common/grid.h"
#include "lib/dat/cell_landblock.h"

namespace strewmill::view {

namespace {

constexpr double kLandblockUnits = common::kLandblockUnits;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// Blends each channel from a to b by t, clamped to [0, 1]; the channels are promoted to int, so a
// falling channel works too. For example, red 79 to 184 at t = 0.5 gives 79 + 105 * 0.5 = 131.5,
// which rounds to 132.
Rgb mix(Rgb a, Rgb b, double t) {
  const auto m = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * std::clamp(t, 0.0, 1.0)));
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Multiplies each channel by f and clamps the result to 0..255, so a factor above 1 saturates
// instead of wrapping.
Rgb scaled(Rgb c, double f) {
  const auto s = [f](std::uint8_t x) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(x * f, 0.0, 255.0)));
  };
  return {s(c.r), s(c.g), s(c.b)};
}

// Pixel writes into an opaque ARGB32 surface.
class Pixels {
 public:
  // Keeps the surface's raw data pointer and geometry. Callers flush the surface before building
  // this and mark it dirty after writing, as cairo needs for direct pixel access.
  explicit Pixels(cairo_surface_t* s)
      : data_(cairo_image_surface_get_data(s)),
        stride_(cairo_image_surface_get_stride(s)),
        w_(cairo_image_surface_get_width(s)),
        h_(cairo_image_surface_get_height(s)) {}

  // Fills [x0, x1) x [y0, y1), clipped.
  void fill(long x0, long y0, long x1, long y1, Rgb c) {
    // Clipping to the surface lets callers pass rectangles that run off the tile. For example,
    // [-3, 10) on a surface 8 wide becomes [0, 8).
    x0 = std::max(x0, 0L);
    y0 = std::max(y0, 0L);
    x1 = std::min(x1, static_cast<long>(w_));
    y1 = std::min(y1, static_cast<long>(h_));
    if (x0 >= x1 || y0 >= y1) return;
    // Packs the colour as one native 32-bit ARGB word with alpha fixed at 0xFF, the layout cairo's
    // RGB24 and ARGB32 image formats use.
    const std::uint32_t v =
        0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    for (long y = y0; y < y1; ++y) {
      // Rows are stride bytes apart, and the stride can be wider than width * 4, so each row start
      // is computed from the stride.
      auto* row = reinterpret_cast<std::uint32_t*>(data_ + y * stride_);
      std::fill(row + x0, row + x1, v);
    }
  }

 private:
  unsigned char* data_;
  int stride_, w_, h_;
};

void set(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// Maps a height onto the world's height range: height_lo gives 0 and height_hi gives 1. Values
// outside the range fall outside [0, 1], and callers clamp them.
double height_t(World& w, float h) {
  return (static_cast<double>(h) - w.height_lo()) /
         (static_cast<double>(w.height_hi()) - w.height_lo());
}

Rgb compare_colour(FileCompare c) {
  switch (c) {
    case FileCompare::only_a:
      return kOnlyAColour;
    case FileCompare::only_b:
      return kOnlyBColour;
    case FileCompare::different:
      return kChangedColour;
    default:
      return kIdenticalColour;
  }
}

// One landblock's colour in the world layer: absent, skipped, or baked with
// its density shaded by its mean height (comparing: its difference). A
// landblock whose aggregates are not loaded is drawn from the listing and
// clears `complete`.
Rgb world_colour(World& w, std::uint16_t lb, bool& complete) {
  // The aggregates have not been loaded yet, so the colour comes from the bake listings alone,
  // without shading. The tile is flagged incomplete so that it is neither cached nor kept by the
  // browser.
  if (!w.aggregate_ready(lb)) {
    complete = false;
    const bool a = w.bake().has(lb), b = w.compare() != nullptr && w.compare()->has(lb);
    // Comparing: present in both reads as identical here, because the difference is not known
    // until the aggregates load.
    if (w.compare() != nullptr && (a || b)) {
      return a && b ? kIdenticalColour : a ? kOnlyAColour : kOnlyBColour;
    }
    if (w.compare() == nullptr && a) {
      // The density scale is logarithmic: log1p(count) / log1p(max), so 0 objects gives 0 and the
      // fullest landblock gives 1. A zero max gives 0/0, which density_colour treats as 0.
      const double max = std::log1p(static_cast<double>(w.bake().max_count()));
      return density_colour(std::log1p(static_cast<double>(w.bake().count(lb))) / max);
    }
    return kAbsentColour;
  }
  const TerrainState state = w.terrain_state(lb);
  double shade = 1.0;
  if (state == TerrainState::present) {
    const auto& m = w.cell_means(lb);
    double sum = 0;
    for (const float h : m) sum += h;
    // The mean of the 64 cell heights shades the density colour from 0.65 (lowest) to 1.0
    // (highest). For example, a mean at the middle of the height range gives 0.65 + 0.35 * 0.5 =
    // 0.825.
    shade = 0.65 + 0.35 * std::clamp(height_t(w, static_cast<float>(sum / 64)), 0.0, 1.0);
  }
  if (w.compare() != nullptr) {
    const FileCompare c = w.file_compare(lb);
    // Unshaded, so the three kinds of difference stay unmistakable.
    if (c != FileCompare::neither) return compare_colour(c);
  } else if (w.bake().has(lb)) {
    const double max = std::log1p(static_cast<double>(w.bake().max_count()));
    return scaled(density_colour(std::log1p(static_cast<double>(w.bake().count(lb))) / max), shade);
  }
  // Neither a difference nor a bake entry applies: no terrain is drawn as absent, terrain without
  // a file as skipped.
  return state == TerrainState::absent ? kAbsentColour : kSkippedColour;
}

// The view of a tile or picture: pixel (0, 0) is world position (x0, y0)
// in landblocks, with y0 the northern edge; `p` pixels per landblock.
struct View {
  double x0, y0, p;
  long width, height;
  // The landblock id holds the column in its high byte and the row in its low byte. For example,
  // 0xA9B4 is column 169, row 180, and local_x adds a fraction of a landblock.
  double px(std::uint16_t lb, double local_x) const {
    return ((lb >> 8) + local_x / kLandblockUnits - x0) * p;
  }
  double py(std::uint16_t lb, double local_y) const {
    // Pixel y grows southward while rows grow northward, so the row position is subtracted from
    // y0.
    return (y0 - ((lb & 0xFF) + local_y / kLandblockUnits)) * p;
  }
  // Landblock columns and rows the view touches.
  unsigned col_lo() const { return static_cast<unsigned>(std::max(0.0, std::floor(x0))); }
  // Exclusive upper column: the view's right edge rounded up and clamped to the 256 columns.
  unsigned col_hi() const {
    return static_cast<unsigned>(std::clamp(std::ceil(x0 + width / p), 0.0, 256.0));
  }
  unsigned row_lo() const {
    // The southern edge is y0 minus the height in landblocks; rounding down includes a partly
    // visible row.
    return static_cast<unsigned>(std::clamp(std::floor(y0 - height / p), 0.0, 256.0));
  }
  unsigned row_hi() const { return static_cast<unsigned>(std::clamp(std::ceil(y0), 0.0, 256.0)); }
};

bool draw_world_layer(World& w, Pixels& px, const View& v, const WorldExtent& e = WorldExtent{}) {
  bool complete = true;
  // Both bounds are intersected with the extent, whose x_hi and y_hi are inclusive, hence the + 1.
  for (unsigned cx = std::max(v.col_lo(), e.x_lo); cx < std::min(v.col_hi(), e.x_hi + 1); ++cx) {
    for (unsigned cy = std::max(v.row_lo(), e.y_lo); cy < std::min(v.row_hi(), e.y_hi + 1); ++cy) {
      const auto lb = static_cast<std::uint16_t>(cx << 8 | cy);
      // Each edge is rounded from the same formula its neighbour uses, so adjacent landblocks
      // share an exact pixel edge with no gap or overlap.
      px.fill(std::lround(v.px(lb, 0)), std::lround(v.py(lb, kLandblockUnits)),
              std::lround(v.px(lb, kLandblockUnits)), std::lround(v.py(lb, 0)),
              world_colour(w, lb, complete));
    }
  }
  return complete;
}

void draw_cell_terrain(World& w, Pixels& px, const View& v) {
  for (unsigned cx = v.col_lo(); cx < v.col_hi(); ++cx) {
    for (unsigned cy = v.row_lo(); cy < v.row_hi(); ++cy) {
      const auto lb = static_cast<std::uint16_t>(cx << 8 | cy);
      const TerrainState state = w.terrain_state(lb);
      // Without terrain there are no cell means, so the whole landblock is filled flat.
      if (state == TerrainState::absent) {
        px.fill(std::lround(v.px(lb, 0)), std::lround(v.py(lb, kLandblockUnits)),
                std::lround(v.px(lb, kLandblockUnits)), std::lround(v.py(lb, 0)), kAbsentColour);
        continue;
      }
      // Terrain that neither bake lists is drawn in grey, so baked ground stands out.
      const bool baked = w.bake().has(lb) || (w.compare() && w.compare()->has(lb));
      const auto& m = w.cell_means(lb);
      // 8 by 8 cells of 24 units each; i runs east and j runs north, and the means are indexed i *
      // 8 + j.
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          Rgb c = terrain_colour(height_t(w, m[static_cast<std::size_t>(i * 8 + j)]));
          if (!baked) c = grey_of(c);
          px.fill(std::lround(v.px(lb, i * 24.0)), std::lround(v.py(lb, (j + 1) * 24.0)),
                  std::lround(v.px(lb, (i + 1) * 24.0)), std::lround(v.py(lb, j * 24.0)), c);
        }
      }
    }
  }
}

// The box's max_y is its northern edge, so it gives the top pixel row.
void box_path(cairo_t* cr, const View& v, std::uint16_t lb, const engine::Box& b) {
  const double x0 = v.px(lb, b.min_x), x1 = v.px(lb, b.max_x);
  const double y0 = v.py(lb, b.max_y), y1 = v.py(lb, b.min_y);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
}

// Rejects NaN or infinite corners and inverted boxes before they reach cairo.
bool finite_box(const engine::Box& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) &&
         std::isfinite(b.max_y) && b.min_x <= b.max_x && b.min_y <= b.max_y;
}

void draw_objects(cairo_t* cr, const View& v, std::uint16_t lb, const LandblockPlacements& p,
                  const LandblockDiff* diff, bool only_b, std::uint32_t ignore) {
  // Dots grow with the zoom, from 2 up to 5 pixels. In a tile p = 2^z, so boxes appear from zoom
  // kFootprintZoom on.
  const double radius = std::clamp(v.p / 128.0, 2.0, 5.0);
  const bool boxes = v.p >= (1u << kFootprintZoom);
  const auto colour_of = [&](std::size_t i) {
    // only_b objects come from B's placements, and all of them are drawn in the only-B colour.
    if (only_b) return kOnlyBColour;
    if (diff == nullptr) return object_colour(p.objects[i].obj_id);
    // With a threshold, changes under `ignore` ulps are reported as the same and draw in the
    // unchanged colour.
    switch (diff->kind(i, ignore)) {
      case ObjectDiff::only_a:
        return kOnlyAColour;
      case ObjectDiff::changed:
        return change_colour(diff->size[i]);
      default:
        return kSameObjectColour;
    }
  };
  const auto draw_one = [&](std::size_t i) {
    const MapObject& o = p.objects[i];
    if (!std::isfinite(o.v[0]) || !std::isfinite(o.v[1])) return;
    const Rgb c = colour_of(i);
    // The footprint is filled at a quarter opacity and then outlined; the dot is drawn over it in
    // every case.
    if (boxes && o.box && finite_box(*o.box)) {
      box_path(cr, v, lb, *o.box);
      set(cr, c, 0.25);
      cairo_fill_preserve(cr);
      set(cr, c);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
    cairo_arc(cr, v.px(lb, o.v[0]), v.py(lb, o.v[1]), radius, 0, 2 * M_PI);
    set(cr, c);
    cairo_fill(cr);
  };
  if (only_b) {
    // Only the indices that diff lists as only in B are drawn. The caller passes this path only
    // with a non-null diff.
    for (const std::size_t i : diff->only_b) draw_one(i);
    return;
  }
  // Differences last, so unchanged objects never hide them.
  for (std::size_t i = 0; i < p.objects.size(); ++i) {
    if (diff == nullptr || diff->kind(i, ignore) == ObjectDiff::same) draw_one(i);
  }
  if (diff != nullptr) {
    for (std::size_t i = 0; i < p.objects.size(); ++i) {
      if (diff->kind(i, ignore) != ObjectDiff::same) draw_one(i);
    }
  }
}

void draw_detail(World& w, cairo_t* cr, const View& v, std::uint32_t ignore) {
  // Pixel size of one of the 8 cells across a landblock.
  const double cell = v.p / 8;
  for (unsigned cx = v.col_lo(); cx < v.col_hi(); ++cx) {
    for (unsigned cy = v.row_lo(); cy < v.row_hi(); ++cy) {
      const auto lb = static_cast<std::uint16_t>(cx << 8 | cy);
      const LandblockTerrain* t = w.terrain(lb);
      if (t == nullptr) continue;
      // Cells the road test keeps clear; it reads entry cx * 8 + cy.
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          // All road cells go into one path and are filled once at 30% opacity.
          if (dat::road_bits(t->terrain[static_cast<std::size_t>(i * 8 + j)]) == 0) continue;
          cairo_rectangle(cr, v.px(lb, i * 24.0), v.py(lb, (j + 1) * 24.0), cell, cell);
        }
      }
      set(cr, kRoadColour, 0.3);
      cairo_fill(cr);
      // Cell grid.
      for (int i = 1; i < 8; ++i) {
        // The + 0.5 centres each 1-pixel line on a pixel, so the line covers one column or row
        // instead of blurring across two.
        cairo_move_to(cr, v.px(lb, i * 24.0) + 0.5, v.py(lb, 192));
        cairo_line_to(cr, v.px(lb, i * 24.0) + 0.5, v.py(lb, 0));
        cairo_move_to(cr, v.px(lb, 0), v.py(lb, i * 24.0) + 0.5);
        cairo_line_to(cr, v.px(lb, 192), v.py(lb, i * 24.0) + 0.5);
      }
      set(cr, {0, 0, 0}, 0.15);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      // Road vertices.
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      // Road vertices lie on the 9 by 9 corner grid, indexed vx * 9 + vy, and each is drawn as a
      // diamond whose radius grows with the zoom.
      const double r = std::clamp(v.p / 96.0, 1.5, 6.0);
      for (int vx = 0; vx < 9; ++vx) {
        for (int vy = 0; vy < 9; ++vy) {
          if (dat::road_bits(t->terrain[static_cast<std::size_t>(vx * 9 + vy)]) == 0) continue;
          const double x = v.px(lb, vx * 24.0), y = v.py(lb, vy * 24.0);
          cairo_move_to(cr, x, y - r);
          cairo_line_to(cr, x + r, y);
          cairo_line_to(cr, x, y + r);
          cairo_line_to(cr, x - r, y);
          cairo_close_path(cr);
        }
      }
      set(cr, kRoadColour);
      cairo_fill(cr);
      // Buildings: the footprint as the bake computes it, a cross without one.
      for (const MapBuilding& b : t->buildings) {
        if (b.box && finite_box(*b.box)) {
          cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
          box_path(cr, v, lb, *b.box);
          set(cr, kBuildingColour);
          cairo_fill(cr);
          cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        } else {
          // Without a usable footprint, an 8-pixel cross marks the building's origin.
          const double x = v.px(lb, b.frame.origin.x), y = v.py(lb, b.frame.origin.y);
          cairo_move_to(cr, x - 4, y - 4);
          cairo_line_to(cr, x + 4, y + 4);
          cairo_move_to(cr, x - 4, y + 4);
          cairo_line_to(cr, x + 4, y - 4);
          set(cr, kBuildingColour);
          cairo_set_line_width(cr, 2);
          cairo_stroke(cr);
        }
      }
      const LandblockPlacements* a = w.placements(lb);
      const LandblockDiff* d = w.diff(lb);
      // A shared empty placement list lets diff-only landblocks go through draw_objects, which
      // indexes p.objects.
      static const LandblockPlacements kNone;
      if (a != nullptr || d != nullptr) draw_objects(cr, v, lb, a ? *a : kNone, d, false, ignore);
      if (d != nullptr && !d->only_b.empty()) {
        // The second call reads B's placements, passing true for `only_b`, to draw objects that
        // exist only there.
        if (const LandblockPlacements* b = w.placements(lb, true))
          draw_objects(cr, v, lb, *b, d, true, ignore);
      }
    }
  }
}

void draw_grid_and_labels(World& w, cairo_t* cr, const View& v, unsigned z, std::uint32_t ignore) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The <= bound includes the closing boundary of the last column; the grid is capped at 256, the
  // world's far edge.
  for (unsigned cx = v.col_lo(); cx <= v.col_hi() && cx <= 256; ++cx) {
    const double x = std::floor((cx - v.x0) * v.p);
    // Lines are drawn as 1-pixel rectangles at floored positions and filled together once, which
    // avoids half-pixel stroke blur.
    cairo_rectangle(cr, x, 0, 1, static_cast<double>(v.height));
  }
  for (unsigned cy = v.row_lo(); cy <= v.row_hi() && cy <= 256; ++cy) {
    const double y = std::floor((v.y0 - cy) * v.p);
    cairo_rectangle(cr, 0, y, static_cast<double>(v.width), 1);
  }
  set(cr, {0, 0, 0}, 0.45);
  cairo_fill(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  const bool comparing = w.compare() != nullptr;
  // Below the label zoom, only a comparison needs the per-landblock pass, for its frames.
  if (z < kLabelZoom && !comparing) return;
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, std::clamp(v.p / 8, 9.0, 14.0));
  for (unsigned cx = v.col_lo(); cx < v.col_hi(); ++cx) {
    for (unsigned cy = v.row_lo(); cy < v.row_hi(); ++cy) {
      const auto lb = static_cast<std::uint16_t>(cx << 8 | cy);
      const double x = v.px(lb, 0), y = v.py(lb, 192);
      if (comparing) {
        // A frame in the difference's colour keeps changed landblocks visible at any zoom.
        const FileCompare c = w.file_compare(lb);
        // Under a threshold, a landblock whose every change is ignored is not framed.
        const auto still_differs = [&] {
          // Counts the objects still differing under the threshold.
          const CompareCounts n = w.diff(lb)->counts_ignoring(ignore);
          return n.changed + n.only_a + n.only_b > 0;
        };
        if (c != FileCompare::neither && c != FileCompare::identical &&
            (ignore == 0 || c != FileCompare::different || still_differs())) {
          // The 1.5 inset with a line width of 3 keeps the whole stroke inside the landblock.
          cairo_rectangle(cr, x + 1.5, y + 1.5, v.p - 3, v.p - 3);
          set(cr, compare_colour(c));
          cairo_set_line_width(cr, 3);
          cairo_stroke(cr);
        }
      }
      if (z < kLabelZoom) continue;
      const std::string id = fmt::format("0x{:04X}", lb);
      cairo_move_to(cr, x + 4, y + 4 + std::clamp(v.p / 8, 9.0, 14.0));
      // The text path is stroked with a white halo and then filled dark, so the id reads on any
      // terrain colour.
      cairo_text_path(cr, id.c_str());
      set(cr, {255, 255, 255}, 0.85);
      cairo_set_line_width(cr, 3);
      cairo_stroke_preserve(cr);
      set(cr, {20, 20, 20});
      cairo_fill(cr);
    }
  }
}

// cairo's PNG stream callback appends each chunk to the std::string passed as closure and always
// reports success.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string png_of(cairo_surface_t* s) {
  std::string out;
  // Flushing lets cairo see any pending drawing before it encodes.
  cairo_surface_flush(s);
  cairo_surface_write_to_png_stream(s, append_bytes, &out);
  return out;
}

}  // namespace

// Low ground green, middle tan, high ground pale: the picture's terrain ramp.
Rgb terrain_colour(double t) {
  // A non-finite t, such as from an empty height range, is drawn mid grey.
  if (!std::isfinite(t)) return {153, 153, 153};
  t = std::clamp(t, 0.0, 1.0);
  // Two linear ramps meet at tan at t = 0.5. For example, t = 0.25 is halfway from green to tan.
  return t < 0.5 ? mix({79, 122, 67}, {184, 167, 106}, t * 2)
                 : mix({184, 167, 106}, {236, 232, 223}, (t - 0.5) * 2);
}

Rgb grey_of(Rgb c) {
  // Weighted luma, then darkened to 80%. For example, (100, 100, 100) gives 100, and then 80.
  const auto l = static_cast<std::uint8_t>(std::lround(0.3 * c.r + 0.59 * c.g + 0.11 * c.b) * 0.8);
  return {l, l, l};
}

Rgb object_colour(std::uint32_t obj_id) {
  // HSL with the hue from a multiplicative hash, saturation 72%, lightness 40%.
  const double hue = static_cast<double>(((obj_id * 2654435761u) >> 16) % 360);
  const double s = 0.72, l = 0.40;
  // Standard HSL to RGB conversion: chroma c = (1 - |0.8 - 1|) * 0.72 = 0.576 and m = 0.4 - 0.288
  // = 0.112, so hue 0 gives (175, 29, 29).
  const double c = (1 - std::fabs(2 * l - 1)) * s;
  const double hp = hue / 60;
  const double x = c * (1 - std::fabs(std::fmod(hp, 2) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1) {
    r = c, g = x;
  } else if (hp < 2) {
    r = x, g = c;
  } else if (hp < 3) {
    g = c, b = x;
  } else if (hp < 4) {
    g = x, b = c;
  } else if (hp < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  const double m = l - c / 2;
  const auto byte = [m](double v) { return static_cast<std::uint8_t>(std::lround((v + m) * 255)); };
  return {byte(r), byte(g), byte(b)};
}

Rgb density_colour(double t) {
  // Non-finite input, such as 0/0 from a bake with no objects, is drawn as the lowest density.
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  // Pale yellow through orange to deep red.
  return t < 0.5 ? mix({255, 242, 176}, {240, 140, 40}, t * 2)
                 : mix({240, 140, 40}, {150, 10, 40}, (t - 0.5) * 2);
}

Rgb change_colour(ChangeSize size) {
  switch (size) {
    case ChangeSize::ulps:
      return kChangeUlpsColour;
    case ChangeSize::under_unit:
      return kChangedColour;
    default:
      return kChangeMoreColour;
  }
}

Tile render_tile(World& world, unsigned z, unsigned x, unsigned y, std::uint32_t ignore) {
  Tile tile;
  // One RGB24 tile of kTileSize pixels square; the Surface and Context wrappers destroy both on
  // return.
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kTileSize, kTileSize));
  Context cr(cairo_create(s.get()));
  // p = 2^z pixels per landblock, so each zoom level doubles the scale. Tile x starts x *
  // kTileSize / p landblocks east, and tile y = 0 touches the northern edge kWorldSide.
  const double p = static_cast<double>(1u << z);
  const View v{x * kTileSize / p, kWorldSide - y * kTileSize / p, p, kTileSize, kTileSize};
  {
    // Direct pixel writes are bracketed by flush and mark_dirty so cairo's later drawing sees
    // them.
    cairo_surface_flush(s.get());
    Pixels px(s.get());
    px.fill(0, 0, kTileSize, kTileSize, kAbsentColour);
    if (z < kCellZoom) {
      // Only the world layer can be incomplete; cell terrain and detail read what they need
      // directly.
      tile.complete = draw_world_layer(world, px, v);
    } else {
      draw_cell_terrain(world, px, v);
    }
    cairo_surface_mark_dirty(s.get());
  }
  // Layers stack in order: detail over terrain, then grid, frames and labels on top.
  if (z >= kDetailZoom) draw_detail(world, cr.get(), v, ignore);
  if (z >= kCellZoom) draw_grid_and_labels(world, cr.get(), v, z, ignore);
  tile.png = png_of(s.get());
  return tile;
}

WorldExtent baked_extent(const World& world) {
  // Starts inverted, so the first baked landblock sets both bounds; each listing is read, the
  // comparison's only when present.
  WorldExtent e{255, 0, 255, 0};
  bool any = false;
  for (const BakeListing* l : {&world.bake(), world.compare()}) {
    if (l == nullptr) continue;
    for (const std::uint16_t lb : l->reader().landblocks()) {
      if (!l->has(lb)) continue;
      any = true;
      e.x_lo = std::min(e.x_lo, static_cast<unsigned>(lb >> 8));
      e.x_hi = std::max(e.x_hi, static_cast<unsigned>(lb >> 8));
      e.y_lo = std::min(e.y_lo, static_cast<unsigned>(lb & 0xFF));
      e.y_hi = std::max(e.y_hi, static_cast<unsigned>(lb & 0xFF));
    }
  }
  // With no baked landblock, the default extent is returned instead of the inverted one.
  return any ? e : WorldExtent{};
}

std::string render_world_png(World& world, unsigned ppl, const std::string& title,
                             const WorldExtent& extent) {
  // Loads every landblock's aggregates first, so the picture never uses the listing-only fallback
  // colours.
  world.warm(0, kLandblocks);
  // Map size in pixels; the extent is inclusive, hence the + 1. For example, columns 0x10 to 0x1F
  // at 4 pixels give 64.
  const long map_w = static_cast<long>((extent.x_hi - extent.x_lo + 1) * ppl);
  const long map = static_cast<long>((extent.y_hi - extent.y_lo + 1) * ppl);
  const long margin = 16, left = kWorldPictureLeft, top = kWorldPictureTop, legend = 120;
  // Wide enough for the legend's captions however small the extent.
  const long width = std::max(left + map_w + margin, 900L);
  // Rows: title area, map, axis labels, then the legend band.
  const long height = top + map + kWorldAxisBand + legend + 20;
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                       static_cast<int>(height)));
  Context owner(cairo_create(s.get()));
  cairo_t* cr = owner.get();
  {
    cairo_surface_flush(s.get());
    Pixels px(s.get());
    px.fill(0, 0, width, height, {255, 255, 255});
    // The view's origin is shifted by the margins in landblocks, so column x_lo starts at pixel
    // `left` and row y_hi's northern edge sits at pixel `top`. Its height stops at the map, so the
    // layer stays out of the axis band.
    const View v{extent.x_lo - static_cast<double>(left) / ppl,
                 extent.y_hi + 1 + static_cast<double>(top) / ppl, static_cast<double>(ppl), width,
                 top + map};
    draw_world_layer(world, px, v, extent);
    cairo_surface_mark_dirty(s.get());
  }
  // Axes: landblock columns (the id's high byte) below, rows (its low byte)
  // to the left, every few landblocks from the north-west corner so the
  // labels never touch and even a small extent has one.
  unsigned step = 1;
  while (step * ppl < 32) step *= 2;
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  set(cr, {20, 20, 20});
  cairo_set_line_width(cr, 1);
  for (unsigned cx = extent.x_lo; cx <= extent.x_hi; ++cx) {
    // Ticks are counted from x_lo, and rows from y_hi, the north-west corner. The step doubles
    // until ticks are at least 32 pixels apart; for example, 4 pixels per landblock gives a step
    // of 8.
    if ((cx - extent.x_lo) % step != 0) continue;
    const double x = static_cast<double>(left + (cx - extent.x_lo) * ppl) + ppl / 2.0;
    cairo_move_to(cr, std::floor(x) + 0.5, static_cast<double>(top + map));
    cairo_line_to(cr, std::floor(x) + 0.5, static_cast<double>(top + map + 4));
    cairo_stroke(cr);
    const std::string label = fmt::format("0x{:02X}", cx);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    // Each label is centred under its tick using its advance width.
    cairo_move_to(cr, x - e.x_advance / 2, static_cast<double>(top + map + 15));
    cairo_show_text(cr, label.c_str());
  }
  for (unsigned cy = extent.y_lo; cy <= extent.y_hi; ++cy) {
    if ((extent.y_hi - cy) % step != 0) continue;
    const double y = static_cast<double>(top + (extent.y_hi - cy) * ppl) + ppl / 2.0;
    cairo_move_to(cr, static_cast<double>(left - 4), std::floor(y) + 0.5);
    cairo_line_to(cr, static_cast<double>(left), std::floor(y) + 0.5);
    cairo_stroke(cr);
    const std::string label = fmt::format("0x{:02X}", cy);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    // Row labels are right-aligned 6 pixels left of the map.
    cairo_move_to(cr, static_cast<double>(left - 6) - e.x_advance, y + 3.5);
    cairo_show_text(cr, label.c_str());
  }

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 18);
  set(cr, {20, 20, 20});
  cairo_move_to(cr, static_cast<double>(margin), 30);
  cairo_show_text(cr, title.c_str());

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  double lx = static_cast<double>(margin);
  double ly = static_cast<double>(top + map + kWorldAxisBand + 20);
  const auto swatch = [&](Rgb c, const std::string& label) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    // Wraps to a new legend row when the swatch and its caption would cross the right margin.
    if (lx + 20 + e.x_advance > static_cast<double>(width - margin)) {
      lx = static_cast<double>(margin);
      ly += 20;
    }
    cairo_rectangle(cr, lx, ly, 14, 14);
    set(cr, c);
    cairo_fill_preserve(cr);
    set(cr, {0, 0, 0});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, lx + 20, ly + 11);
    cairo_show_text(cr, label.c_str());
    lx += 20 + e.x_advance + 16;
  };
  if (world.compare() != nullptr) {
    swatch(kIdenticalColour, "identical");
    swatch(kChangedColour, "different");
    swatch(kOnlyAColour, "only in A");
    swatch(kOnlyBColour, "only in B");
  }
  swatch(kSkippedColour, "skipped (terrain, no file)");
  swatch(kAbsentColour, "absent (no terrain)");
  if (world.compare() == nullptr) {
    // The density ramp, logarithmic like the layer.
    const double rx = static_cast<double>(margin), ry = ly + 34, rw = 256;
    // A 256-pixel strip, one column per step of t from 0 to 1; being logarithmic like the layer,
    // its midpoint is not half the maximum count.
    for (int i = 0; i < 256; ++i) {
      cairo_rectangle(cr, rx + i, ry, 1, 14);
      set(cr, density_colour(i / 255.0));
      cairo_fill(cr);
    }
    set(cr, {0, 0, 0});
    cairo_move_to(cr, rx, ry + 28);
    cairo_show_text(cr, "0");
    const std::string max = fmt::format("{} objects per landblock", world.bake().max_count());
    cairo_move_to(cr, rx + rw - 10, ry + 28);
    cairo_show_text(cr, max.c_str());
    cairo_move_to(cr, rx + rw + 140, ry + 11);
    cairo_show_text(cr, "density (log scale), shaded by mean terrain height");
  }
  // Scale bar: 16 landblocks.
  const double sx = static_cast<double>(margin), sy = ly + 84, sw = 16.0 * ppl;
  cairo_rectangle(cr, sx, sy, sw, 4);
  set(cr, {0, 0, 0});
  cairo_fill(cr);
  const std::string scale = fmt::format("16 landblocks = {} units", 16 * 192);
  cairo_move_to(cr, sx + sw + 8, sy + 6);
  cairo_show_text(cr, scale.c_str());
  cairo_move_to(cr, sx, sy + 26);
  cairo_show_text(
      cr, "landblock 0xXXYY: column XX on the axis below the map, row YY on the axis left of it");
  return png_of(s.get());
}

}  // namespace strewmill::view
