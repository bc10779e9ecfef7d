// Map tiles and the world picture, drawn from a small generated world and
// read back pixel by pixel where the answer is known.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "apps/strewmill-view/tile_draw.h"
#include "apps/strewmill-view/world_index.h"
#include "tests/support/bake_edit.h"
#include "tests/support/process.h"
#include "tests/support/worlds.h"

namespace strewmill::view {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr std::uint16_t kBuilt = 0xA9B4;    // has a house
constexpr std::uint16_t kEdited = 0xAAB4;   // its placements are written by the test
constexpr std::uint16_t kSkipped = 0xABB4;  // terrain, but its file is removed from the bake
constexpr std::uint16_t kAbsent = 0xA9B5;   // no terrain record
constexpr std::uint16_t kGraded = 0xAAB5;   // compare: changes of three sizes
constexpr std::uint32_t kHouse = 0x01009000;
constexpr std::uint32_t kTree = 0x0100A000;  // not in the archives: no footprint

struct Image {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s{nullptr,
                                                                       cairo_surface_destroy};
  int width() const { return cairo_image_surface_get_width(s.get()); }
  int height() const { return cairo_image_surface_get_height(s.get()); }
  Rgb at(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(s.get()) + y * cairo_image_surface_get_stride(s.get());
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
  }
};

Image decode(const std::string& png) {
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&png};
  Image img;
  img.s.reset(cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader));
  EXPECT_EQ(cairo_surface_status(img.s.get()), CAIRO_STATUS_SUCCESS);
  return img;
}

std::string text(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// The colour under landblock-local (x, y) of `lb` in the tile at zoom `z`.
Rgb pixel(World& world, std::uint16_t lb, double x, double y, unsigned z,
          std::uint32_t ignore = 0) {
  const double p = std::ldexp(1.0, static_cast<int>(z));
  const double gx = ((lb >> 8) + x / 192) * p;
  const double gy = (256 - ((lb & 0xFF) + y / 192)) * p;
  const auto tx = static_cast<unsigned>(gx / 256), ty = static_cast<unsigned>(gy / 256);
  const Image img = decode(render_tile(world, z, tx, ty, ignore).png);
  EXPECT_EQ(img.width(), 256);
  return img.at(static_cast<int>(gx - tx * 256.0), static_cast<int>(gy - ty * 256.0));
}

class Tiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    auto world =
        test_support::EditableWorld::generate(test_support::tiny_world_spec(0xA9B4, 0xABB5));
    world.portal[kHouse] = {test_support::gfx_with_points(
        kHouse, {{-10, -2, 0}, {10, -2, 0}, {10, 2, 5}, {-10, 2, 5}})};
    world.cell[test_support::info_id(kBuilt)] = {test_support::info_with_buildings(
        test_support::info_id(kBuilt), {test_support::building(kHouse, {40, 40, 0})})};
    world.cell.erase(test_support::terrain_id(kAbsent));
    world.write(*dir_ / "dats");
    const auto r =
        test_support::run_strewmill({"--dat-dir", (*dir_ / "dats").string(), "--landblocks",
                                     "0xA9B4..0xABB5", "--out", (*dir_ / "a").string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const fs::path a = *dir_ / "a";
    ASSERT_TRUE(fs::exists(a / "0xABB4.scenery.jsonl"));
    fs::remove(a / "0xABB4.scenery.jsonl");
    fs::remove(a / "0xABB4.scenery.jsonl.sha256");
    test_support::write_four_object_compare(a, *dir_ / "b", kEdited, kTree);
    // Three changes of growing size: 1e-6 (about 8 ulps), half a unit, two units.
    using test_support::placement_line;
    const std::string name = fmt::format("0x{:04X}.scenery.jsonl", kGraded);
    test_support::rewrite_with_digest(a / name, placement_line(kTree, 48, 48, 1, 0) +
                                                    placement_line(kTree, 96, 96, 1, 1) +
                                                    placement_line(kTree, 144, 144, 1, 2));
    test_support::rewrite_with_digest(*dir_ / "b" / name,
                                      placement_line(kTree, 48, 48, 1.000001f, 0) +
                                          placement_line(kTree, 96, 96, 1.5f, 1) +
                                          placement_line(kTree, 144, 144, 3, 2));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<World> open(bool compare) {
    WorldOptions o{*dir_ / "dats", *dir_ / "a", std::nullopt, std::nullopt};
    if (compare) o.compare = *dir_ / "b";
    auto w = World::open(o);
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    return w ? std::move(w).value() : nullptr;
  }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> Tiles::dir_;

TEST_F(Tiles, WorldZoomShowsBakedSkippedAndAbsentLandblocks) {
  auto world = open(false);
  ASSERT_TRUE(world);
  // Before the aggregates are loaded a world tile reads nothing: drawn from
  // the listing (the skipped landblock looks absent), and marked provisional.
  EXPECT_FALSE(render_tile(*world, 0, 0, 0).complete);
  EXPECT_EQ(text(pixel(*world, kSkipped, 96, 96, 0)), text(kAbsentColour));
  EXPECT_NE(pixel(*world, kBuilt, 96, 96, 0), kAbsentColour);
  EXPECT_EQ(world->warm(0, kLandblocks), kLandblocks);
  EXPECT_EQ(world->warm_progress(), kLandblocks);
  EXPECT_TRUE(render_tile(*world, 0, 0, 0).complete);
  for (const unsigned z : {0u, 2u, 4u}) {
    SCOPED_TRACE(z);
    EXPECT_EQ(text(pixel(*world, kSkipped, 96, 96, z)), text(kSkippedColour));
    EXPECT_EQ(text(pixel(*world, kAbsent, 96, 96, z)), text(kAbsentColour));
    EXPECT_EQ(text(pixel(*world, 0x0000, 96, 96, z)), text(kAbsentColour));
    const Rgb baked = pixel(*world, kBuilt, 96, 96, z);
    EXPECT_NE(baked, kSkippedColour);
    EXPECT_NE(baked, kAbsentColour);
  }
}

TEST_F(Tiles, DetailZoomDrawsBuildingsAndObjects) {
  auto world = open(false);
  ASSERT_TRUE(world);
  // The house's footprint is 20 x 4 units around (40, 40).
  for (const unsigned z : {kDetailZoom, 10u, kMaxZoom}) {
    SCOPED_TRACE(z);
    EXPECT_EQ(text(pixel(*world, kBuilt, 40, 40, z)), text(kBuildingColour));
    if (z >= 10) {
      EXPECT_EQ(text(pixel(*world, kBuilt, 49, 41, z)), text(kBuildingColour));
      EXPECT_NE(pixel(*world, kBuilt, 51, 40, z), kBuildingColour);
    }
    EXPECT_EQ(text(pixel(*world, kEdited, 96, 96, z)), text(object_colour(kTree)));
  }
  // Below the detail zoom objects are not drawn.
  EXPECT_NE(pixel(*world, kEdited, 96, 96, kDetailZoom - 1), object_colour(kTree));
}

TEST_F(Tiles, CompareColoursObjectsByDifference) {
  auto world = open(true);
  ASSERT_TRUE(world);
  // z from 1 to 2: a change of a whole unit.
  EXPECT_EQ(text(pixel(*world, kEdited, 48, 48, 10)), text(kChangeMoreColour));
  EXPECT_EQ(text(pixel(*world, kEdited, 96, 96, 10)), text(kOnlyAColour));
  EXPECT_EQ(text(pixel(*world, kEdited, 144, 48, 10)), text(kOnlyBColour));
  EXPECT_EQ(text(pixel(*world, kEdited, 144, 144, 10)), text(kSameObjectColour));
  const LandblockDiff* d = world->diff(kEdited);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->counts.only_a, 1u);
  EXPECT_EQ(d->counts.only_b, 1u);
  EXPECT_EQ(d->counts.changed, 1u);
  EXPECT_EQ(d->counts.same, 1u);
  // At world zoom the landblock is marked different; identical ones are not.
  world->warm(0, kLandblocks);
  EXPECT_EQ(world->file_compare(kEdited), FileCompare::different);
  EXPECT_EQ(world->file_compare(kBuilt), FileCompare::identical);
  EXPECT_EQ(text(pixel(*world, kAbsent, 96, 96, 0)), text(kAbsentColour));
}

// Changed objects are coloured by the size of their change, and a threshold
// in ulps turns the smaller ones back to unchanged, in the tiles and counts.
TEST_F(Tiles, CompareColoursChangesBySizeAboveTheThreshold) {
  auto world = open(true);
  ASSERT_TRUE(world);
  const LandblockDiff* d = world->diff(kGraded);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->size.size(), 3u);
  EXPECT_EQ(d->size[0], ChangeSize::ulps);
  EXPECT_EQ(d->size[1], ChangeSize::under_unit);
  EXPECT_EQ(d->size[2], ChangeSize::more);
  EXPECT_LT(d->ulps[0], kSmallUlps);
  EXPECT_GE(d->ulps[1], 1u << 20);
  const struct {
    std::uint32_t ignore;
    Rgb colours[3];
    std::uint64_t changed;
  } cases[] = {
      {0, {kChangeUlpsColour, kChangedColour, kChangeMoreColour}, 3},
      {16, {kSameObjectColour, kChangedColour, kChangeMoreColour}, 2},
      {5000000, {kSameObjectColour, kSameObjectColour, kChangeMoreColour}, 1},
      {0xFFFFFFFF, {kSameObjectColour, kSameObjectColour, kSameObjectColour}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignore);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(text(pixel(*world, kGraded, 48 * (i + 1), 48 * (i + 1), 10, c.ignore)),
                text(c.colours[i]));
    }
    const CompareCounts n = d->counts_ignoring(c.ignore);
    EXPECT_EQ(n.changed, c.changed);
    EXPECT_EQ(n.same, 3 - c.changed);
  }
}

// The legend below the map of a world picture drawn at `ppl` pixels per
// landblock: its swatches (a square of each colour, in reading order) and
// whether each has a label of dark text to its right.
struct Legend {
  std::vector<Rgb> swatches;
  std::vector<bool> labelled;
};

Legend read_legend(const Image& img, int ppl) {
  Legend legend;
  const int top = 48 + 256 * ppl + 18 + 16;  // the map and its axis end at 48 + 256 ppl + 18
  // A swatch is a 14-pixel square with a 1-pixel frame: its inside is at
  // least 12 x 12 pixels of one colour that is not the page's white.
  const auto solid = [&](int x, int y) {
    const Rgb c = img.at(x, y);
    if (c == Rgb{255, 255, 255} || x + 12 > img.width() || y + 12 > img.height()) return false;
    for (int dy = 0; dy < 12; ++dy)
      for (int dx = 0; dx < 12; ++dx)
        if (!(img.at(x + dx, y + dy) == c)) return false;
    return true;
  };
  std::vector<std::pair<int, int>> found;  // top-left corners
  const auto inside_found = [&](int x, int y) {
    for (const auto& [fx, fy] : found)
      if (x >= fx && x < fx + 14 && y >= fy && y < fy + 14) return true;
    return false;
  };
  for (int y = top; y + 12 <= img.height(); ++y) {
    for (int x = 0; x + 12 <= img.width(); ++x) {
      if (inside_found(x, y) || !solid(x, y)) continue;
      found.emplace_back(x, y);
      legend.swatches.push_back(img.at(x, y));
      // Dark pixels of the label, which starts 19 pixels right of the
      // inside's corner (short of the next swatch's frame).
      bool text = false;
      for (int ty = y - 2; ty < y + 14 && !text; ++ty)
        for (int tx = x + 16; tx < std::min(x + 46, img.width()) && !text; ++tx) {
          const Rgb c = img.at(tx, ty);
          text = c.r < 100 && c.g < 100 && c.b < 100;
        }
      legend.labelled.push_back(text);
    }
  }
  return legend;
}

std::vector<std::string> texts(const std::vector<Rgb>& colours) {
  std::vector<std::string> out;
  for (const Rgb c : colours) out.push_back(text(c));
  return out;
}

// Dark text pixels in the rectangle [x0, x1) x [y0, y1).
bool has_text(const Image& img, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb c = img.at(x, y);
      if (c.r < 100 && c.g < 100 && c.b < 100) return true;
    }
  return false;
}

TEST_F(Tiles, WorldPictureHasTheMapAndALegend) {
  const fs::path out = *dir_ / "world.png";
  std::vector<std::string> argv{STREWMILL_VIEW_BIN,
                                "--dat-dir",
                                (*dir_ / "dats").string(),
                                "--bake",
                                (*dir_ / "a").string(),
                                "--world",
                                "--full-grid",
                                "--out",
                                out.string()};
  const auto r = test_support::run_process(argv);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const Image img = decode(test_support::read_file(out));
  ASSERT_EQ(img.width(), 56 + 256 * 8 + 16);
  // The map starts 48 pixels down, 56 in, at 8 pixels per landblock, north up.
  const auto at = [&](std::uint16_t lb) {
    return img.at(56 + (lb >> 8) * 8 + 4, 48 + (255 - (lb & 0xFF)) * 8 + 4);
  };
  EXPECT_EQ(text(at(kSkipped)), text(kSkippedColour));
  EXPECT_EQ(text(at(kAbsent)), text(kAbsentColour));
  EXPECT_NE(at(kBuilt), kAbsentColour);

  // The legend: a labelled swatch per landblock state, then the density
  // ramp, one pixel per step, from 16 pixels in, 34 below the swatches.
  const Legend legend = read_legend(img, 8);
  EXPECT_EQ(texts(legend.swatches),
            (std::vector<std::string>{text(kSkippedColour), text(kAbsentColour)}));
  EXPECT_EQ(legend.labelled, (std::vector<bool>{true, true}));
  const int ramp_y = 48 + 256 * 8 + 18 + 20 + 34 + 7;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(text(img.at(16 + i, ramp_y)), text(density_colour(i / 255.0))) << "ramp step " << i;
  }

  // Standard output, with a compare: the difference colours come first.
  argv.back() = "-";
  argv.insert(argv.end(), {"--compare", (*dir_ / "b").string(), "--scale", "2"});
  const auto piped = test_support::run_process(argv);
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  const Image small = decode(piped.out);
  EXPECT_EQ(text(small.at(56 + (kEdited >> 8) * 2 + 1, 48 + (255 - (kEdited & 0xFF)) * 2 + 1)),
            text(kChangedColour));
  const Legend compared = read_legend(small, 2);
  EXPECT_EQ(texts(compared.swatches),
            (std::vector<std::string>{text(kIdenticalColour), text(kChangedColour),
                                      text(kOnlyAColour), text(kOnlyBColour),
                                      text(kSkippedColour), text(kAbsentColour)}));
  EXPECT_EQ(compared.labelled, std::vector<bool>(6, true));
}

// By default the picture holds only the baked extent, 0xA9B4..0xAAB5 here
// (two columns, two rows; 0xABB4's file was removed), with landblock ids
// along both axes.
TEST_F(Tiles, WorldPictureIsCroppedToTheBakedExtent) {
  const fs::path out = *dir_ / "cropped.png";
  const auto r = test_support::run_process({STREWMILL_VIEW_BIN, "--dat-dir",
                                            (*dir_ / "dats").string(), "--bake",
                                            (*dir_ / "a").string(), "--world", "--out",
                                            out.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const Image img = decode(test_support::read_file(out));
  constexpr int kLeft = 56, kTop = 48, kPpl = 8, kCols = 2, kRows = 2;
  EXPECT_EQ(img.width(), 900);
  EXPECT_EQ(img.height(), kTop + kRows * kPpl + 18 + 120 + 20);
  const auto at = [&](std::uint16_t lb) {
    return img.at(kLeft + ((lb >> 8) - 0xA9) * kPpl + 4, kTop + (0xB5 - (lb & 0xFF)) * kPpl + 4);
  };
  EXPECT_EQ(text(at(kSkipped)), "#ffffff");  // the column beyond the extent
  EXPECT_EQ(text(at(kAbsent)), text(kAbsentColour));
  const Rgb built = at(kBuilt);
  EXPECT_NE(built, kAbsentColour);
  EXPECT_NE(built, kSkippedColour);
  EXPECT_NE(built, (Rgb{255, 255, 255}));
  // Nothing of the world outside the extent: white around the map.
  for (int y = kTop; y < kTop + kRows * kPpl; ++y) {
    EXPECT_EQ(text(img.at(kLeft + kCols * kPpl, y)), "#ffffff") << y;
  }
  for (int x = kLeft; x < kLeft + kCols * kPpl; ++x) {
    EXPECT_EQ(text(img.at(x, kTop - 1)), "#ffffff") << x;
  }
  // Column 0xA9 labelled below the map, row 0xB5 to its left.
  EXPECT_TRUE(has_text(img, kLeft - 12, kTop + kRows * kPpl + 5, kLeft + 20,
                       kTop + kRows * kPpl + 17));
  EXPECT_TRUE(has_text(img, 8, kTop, kLeft - 5, kTop + kPpl));
  EXPECT_FALSE(has_text(img, 8, kTop + kRows * kPpl + 20, kLeft - 5, kTop + kRows * kPpl + 30));
}

}  // namespace
}  // namespace strewmill::view
