/*
 * Builds the terrain record for each landblock in the spec's rectangle, and an info record for
 * some of them. visit_landblock_records builds one WorldContext (spec, catalogue, region from
 * make_region, noise seed, inclusive x and y bounds) and walks x, then y. For each landblock it
 * skips modder ids, asks the context whether terrain and info exist, and hands each built record
 * to the visitor. Terrain is a pure function of global vertex coordinates and the noise seed. Info
 * records draw from an Rng stream keyed by the landblock id, so each record depends only on the
 * seed and its own id.
 */
#include "lib/worldgen/landblocks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/dat/cell_landblock.h"
#include "lib/dat/landblock_info.h"
#include "lib/datwrite/byte_writer.h"
#include "lib/datwrite/land_records.h"
#include "lib/worldgen/random.h"
#include "lib/worldgen/region.h"
#include "lib/worldgen/values.h"

namespace strewmill::worldgen::detail {

using common::Frame;
using common::Vector3;
using datwrite::ByteWriter;
using datwrite::encode_cell_landblock;
using datwrite::write_build_info;
using datwrite::write_stab;

namespace {

// A landblock id keeps x in bits 8 and up and y in the low byte; for example 0x1234 gives x 0x12
// and y 0x34.
std::uint32_t lb_x(std::uint32_t lb) { return lb >> 8; }
std::uint32_t lb_y(std::uint32_t lb) { return lb & 0xFF; }

}  // namespace

// Matches only ids whose y is 0xFF and whose x is 0x01 to 0x78: 0x05FF matches, but 0x00FF and
// 0x79FF do not.
bool modder_landblock(std::uint32_t lb) {
  return lb_y(lb) == 0xFF && lb_x(lb) >= 0x01 && lb_x(lb) <= 0x78;
}

namespace {

// Smooth value noise over global vertex coordinates, so that neighbouring
// landblocks agree on their shared edge vertices. Plain double arithmetic.
double lattice(std::uint64_t seed, std::int64_t ix, std::int64_t iy) {
  // Keeps the top 53 bits of the hash and scales them by 2^-53, so each lattice value is an exact
  // double in [0, 1).
  return static_cast<double>(
             hash3(seed, static_cast<std::uint64_t>(ix), static_cast<std::uint64_t>(iy)) >> 11) *
         0x1p-53;
}

// Bilinear blend of the four surrounding lattice corners, using smoothstep weights 3t²−2t³ so
// slopes flatten at the corners. The result stays in [0, 1). Example: with cell 40 and gx 60, ix
// is 1 and tx is 0.5, so sx is 0.5 and `a` is the midpoint of two corner values.
double value_noise(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy, std::uint32_t cell) {
  const std::int64_t ix = gx / cell;
  const std::int64_t iy = gy / cell;
  const double tx = static_cast<double>(gx % cell) / static_cast<double>(cell);
  const double ty = static_cast<double>(gy % cell) / static_cast<double>(cell);
  const double sx = tx * tx * (3.0 - 2.0 * tx);
  const double sy = ty * ty * (3.0 - 2.0 * ty);
  const double a = lattice(seed, ix, iy) + (lattice(seed, ix + 1, iy) - lattice(seed, ix, iy)) * sx;
  const double b =
      lattice(seed, ix, iy + 1) + (lattice(seed, ix + 1, iy + 1) - lattice(seed, ix, iy + 1)) * sx;
  return a + (b - a) * sy;
}

// Read-only state shared by every record of one visit; the referenced spec must outlive it, and
// all four bounds are inclusive.
struct WorldContext {
  const WorldSpec& spec;
  Catalogue cat;
  dat::Region region;
  std::uint64_t noise_seed;
  std::uint32_t x_lo, x_hi, y_lo, y_hi;

  // Both ends count and the product is taken in 64 bits; x 0x10..0x11 with y 0x20..0x22 gives 2 ×
  // 3 = 6.
  std::uint64_t landblock_count() const {
    return std::uint64_t{x_hi - x_lo + 1} * (y_hi - y_lo + 1);
  }
  std::uint64_t lb_hash(std::uint32_t lb, std::uint64_t salt) const {
    return hash3(noise_seed, lb, salt);
  }
  // A rectangle of fewer than four landblocks always gets terrain. Otherwise lb_hi never does, and
  // about one landblock in 40 is left out.
  bool has_terrain(std::uint32_t lb) const {
    if (landblock_count() < 4) return true;
    return lb != spec.lb_hi && lb_hash(lb, 1) % 40 != 7;
  }
  // lb_lo and lb_hi always get info, and other landblocks about two times in five. So in larger
  // rectangles lb_hi has an info record but no terrain.
  bool has_info(std::uint32_t lb) const {
    return lb == spec.lb_lo || lb == spec.lb_hi || lb_hash(lb, 2) % 5 < 2;
  }
};

// Packs one 16-bit vertex word: road in bits 0–1, terrain type in bits 2–6, four filler bits in
// 7–10, and scene index in bits 11–15.
std::uint16_t terrain_word(const WorldContext& ctx, std::uint32_t gx, std::uint32_t gy) {
  const std::uint64_t h = hash3(ctx.noise_seed ^ 0x7E77A1Du, gx, gy);
  auto t =
      static_cast<std::uint32_t>(value_noise(ctx.noise_seed ^ 0x7E44u, gx, gy, 40) * kTerrainTypes);
  // About one vertex in eight moves to the next type, wrapping around, which breaks up the smooth
  // noise patches.
  if (h % 8 == 0) t = (t + 1) % kTerrainTypes;
  // About one vertex in 67 gets a type from kTerrainTypes to 31, which the region's terrain list
  // does not define.
  if (h % 67 == 1) t = kTerrainTypes + static_cast<std::uint32_t>((h >> 8) % (32 - kTerrainTypes));

  // len stays 0 for types past the region's list and for types with no scene-type indices, such as
  // the ones make_region leaves empty.
  std::uint32_t len = 0;
  if (t < ctx.region.terrain.terrain_types.size())
    len = static_cast<std::uint32_t>(ctx.region.terrain.terrain_types[t].scene_type_indices.size());
  // With no candidates, s is 0 to 3. Otherwise about one time in 50 it points past the list. With
  // len 6, for example, s is normally 0–5 and in that case 6–31.
  std::uint32_t s = 0;
  if (len == 0)
    s = static_cast<std::uint32_t>((h >> 12) % 4);
  else if ((h >> 32) % 50 == 0 && len < 32)
    s = len + static_cast<std::uint32_t>((h >> 12) % (32 - len));
  else
    s = static_cast<std::uint32_t>((h >> 12) % len);

  std::uint32_t road = 0;
  // Roads follow global columns where gx % 40 == 17 and rows where gy % 56 == 23, so they continue
  // across landblock edges.
  if (gx % 40 == 17 || gy % 56 == 23) road = 1 + static_cast<std::uint32_t>((h >> 40) % 3);
  const auto unused = static_cast<std::uint32_t>((h >> 48) & 0xF);
  return static_cast<std::uint16_t>(road | (t << 2) | (unused << 7) | (s << 11));
}

// The three octave weights sum to 1, so n is in [0, 1). After scaling to −40..260, n below about
// 0.133 clamps to 0 and n above about 0.983 clamps to 255.
std::uint8_t height_index(const WorldContext& ctx, std::uint32_t gx, std::uint32_t gy) {
  const double n = 0.65 * value_noise(ctx.noise_seed, gx, gy, 64) +
                   0.3 * value_noise(ctx.noise_seed ^ 0x51u, gx, gy, 16) +
                   0.05 * value_noise(ctx.noise_seed ^ 0x52u, gx, gy, 4);
  const double v = n * 300.0 - 40.0;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Nine vertices per side at a stride of 8 mean the last row of one landblock has the same global
// coordinates as the first row of the next. Their words and heights therefore match.
WorldRecord terrain_record(const WorldContext& ctx, std::uint32_t lb) {
  dat::CellLandblock c;
  const std::uint32_t id = (lb << 16) | 0xFFFFu;
  // About one landblock in 97 stores an id with bit 16 flipped, which is a neighbouring y; rec.id
  // below keeps the true id.
  c.id = ctx.lb_hash(lb, 3) % 97 == 0 ? id ^ 0x00010000u : id;  // the stored id is not checked
  // The flag follows has_info, so it is set exactly when an info record is also emitted for this
  // landblock.
  c.has_objects = ctx.has_info(lb) ? 1u : 0u;
  for (std::uint32_t x = 0; x < 9; ++x) {
    for (std::uint32_t y = 0; y < 9; ++y) {
      const std::uint32_t gx = lb_x(lb) * 8 + x;
      const std::uint32_t gy = lb_y(lb) * 8 + y;
      const auto i =
          static_cast<std::size_t>(dat::vertex_index(static_cast<int>(x), static_cast<int>(y)));
      c.terrain[i] = terrain_word(ctx, gx, gy);
      c.height[i] = height_index(ctx, gx, gy);
    }
  }
  WorldRecord rec;
  rec.id = id;
  // lb_lo is always compressed, and other landblocks about one time in 11.
  rec.compress = lb == ctx.spec.lb_lo || ctx.lb_hash(lb, 4) % 11 == 3;
  rec.bytes = encode_cell_landblock(c);
  rec.value = c;
  return rec;
}

// Draws 0–6 (70%) give a building setup other than the last one; 7 gives a building gfx other than
// the last one; 8 gives the last setup; 9 gives one of 16 missing ids from 0xE00.
std::uint32_t building_model(Rng& r) {
  const std::uint32_t roll = r.below(10);
  if (roll < 7) return building_setup_id(r.range(0, kBuildingSetups - 2));
  if (roll < 8) return building_gfx_id(r.range(0, kBuildingGfx - 2));
  if (roll < 9) return building_setup_id(kBuildingSetups - 1);  // parts without a mesh
  return missing_setup_id(0xE00 + r.below(16));
}

// Every value comes from this landblock's own stream in a fixed draw order. Adding, removing or
// reordering any draw, including the bucket size drawn while writing, changes every later value of
// this record.
WorldRecord info_record(const WorldContext& ctx, std::uint32_t lb) {
  Rng r = rng_for(ctx.spec, kInfoStream, lb);
  dat::LandblockInfo info;
  const std::uint32_t id = (lb << 16) | 0xFFFEu;
  info.id = id;
  info.num_cells = r.below(40);
  // Draws 0–6 objects, split evenly between graphics and setups, placed 0..192 in x and y and
  // 0..200 in z with a random yaw.
  for (int i = r.range(0, 6); i > 0; --i) {
    const std::uint32_t obj = r.chance(500) ? world_gfx_id(r.range(0, ctx.cat.gfx - 1))
                                            : world_setup_id(r.range(0, ctx.cat.setups - 1));
    Frame f{Vector3{r.uniform(0, 192), r.uniform(0, 192), r.uniform(0, 200)}, yaw(r)};
    info.objects.push_back(dat::Stab{obj, f});
  }
  // lb_lo always gets 2 or 3 buildings; other landblocks get 1–3 buildings 60% of the time.
  const int buildings = lb == ctx.spec.lb_lo ? r.range(2, 3) : r.chance(600) ? r.range(1, 3) : 0;
  for (int i = 0; i < buildings; ++i) {
    dat::BuildInfo b;
    b.model_id = building_model(r);
    // The 24..168 range keeps building origins at least 24 units inside the 0..192 span used for
    // objects.
    b.frame = Frame{Vector3{r.uniform(24, 168), r.uniform(24, 168), r.uniform(0, 200)}, yaw(r)};
    b.num_leaves = r.below(8);
    for (int p = r.range(0, 4); p > 0; --p) {
      dat::PortalInternal portal;
      portal.flags = static_cast<std::uint16_t>(r.below(4));
      portal.other_cell_id = static_cast<std::uint16_t>(0x0100 + r.below(32));
      portal.other_portal_id = static_cast<std::uint16_t>(r.below(6));
      const int stabs = r.range(0, 5);  // odd and even lengths
      for (int s = 0; s < stabs; ++s)
        portal.stab_list.push_back(static_cast<std::uint16_t>(0x0100 + r.below(32)));
      // The counts are taken from the lists just built, so header counts always match the written
      // entries.
      portal.num_stabs = static_cast<std::uint16_t>(portal.stab_list.size());
      b.portals.push_back(std::move(portal));
    }
    b.num_portals = static_cast<std::uint32_t>(b.portals.size());
    info.buildings.push_back(std::move(b));
  }
  info.num_objects = static_cast<std::uint32_t>(info.objects.size());
  info.num_buildings = static_cast<std::uint16_t>(info.buildings.size());
  // Kept as an ordered list rather than a map, so that a duplicate key reaches the bytes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> restrictions;
  // Draws 0 and 1 give a restriction table; 2 gives mask 0; 3 gives mask 2.
  const std::uint32_t mask_roll = r.below(4);
  if (mask_roll < 2) {
    info.pack_mask = dat::kLandblockInfoHasRestrictions;
    // The value before the key, in the order the first worlds were built in
    // (argument evaluation order is unspecified).
    for (int i = r.range(0, 6); i > 0; --i) {
      const std::uint32_t value = r.u32();
      restrictions.emplace_back(0x0100 + r.below(8), value);
    }
    // Repeats the first key with a fresh value. insert_or_assign below then keeps this later
    // value, while count still includes both entries.
    if (!restrictions.empty())
      restrictions.emplace_back(restrictions.front().first, r.u32());  // later wins
  } else {
    info.pack_mask = mask_roll == 2 ? 0 : 2;  // bit 1 selects nothing
  }

  // Write order: id, cell count, object count, stabs, building count, mask, buildings, then the
  // optional table.
  ByteWriter w;
  w.u32(info.id).u32(info.num_cells).u32(info.num_objects);
  for (const auto& s : info.objects) write_stab(w, s);
  w.u16(info.num_buildings).u16(info.pack_mask);
  for (const auto& b : info.buildings) write_build_info(w, b);
  if (info.pack_mask & dat::kLandblockInfoHasRestrictions) {
    dat::RestrictionTable t;
    t.count = static_cast<std::uint16_t>(restrictions.size());
    // Drawn here, after all restriction draws, so it is the last draw of this record.
    t._bucket_size = static_cast<std::uint16_t>(r.range(8, 64));
    w.u16(t.count).u16(t._bucket_size);
    for (const auto& [key, value] : restrictions) {
      w.u32(key).u32(value);
      // For the duplicate key the expected table ends with the last value written, so it has one
      // key fewer than `count`.
      t.tables.insert_or_assign(key, value);
    }
    info.restriction_tables = std::move(t);
  }
  WorldRecord rec;
  rec.id = id;
  // lb_hi is always compressed, and other landblocks about one time in 7.
  rec.compress = lb == ctx.spec.lb_hi || ctx.lb_hash(lb, 5) % 7 == 1;
  rec.bytes = w.take();
  rec.value = std::move(info);
  return rec;
}

}  // namespace

common::Result<void, std::string> visit_landblock_records(const WorldSpec& spec,
                                                          const Catalogue& cat,
                                                          const WorldRecordVisitor& visit) {
  // The x bounds come from the high byte of lb_lo and lb_hi, and the y bounds from the low byte.
  const WorldContext ctx{spec,
                         cat,
                         make_region(spec, cat),
                         mix(spec.seed, kNoiseStream),
                         static_cast<std::uint32_t>(spec.lb_lo >> 8),
                         static_cast<std::uint32_t>(spec.lb_hi >> 8),
                         static_cast<std::uint32_t>(spec.lb_lo & 0xFF),
                         static_cast<std::uint32_t>(spec.lb_hi & 0xFF)};
  // The counters are 32-bit, so a y_hi of 0xFF lets y step to 0x100 and the loop ends.
  for (std::uint32_t x = ctx.x_lo; x <= ctx.x_hi; ++x) {
    for (std::uint32_t y = ctx.y_lo; y <= ctx.y_hi; ++y) {
      const std::uint32_t lb = (x << 8) | y;
      // Skipped before any check, so these ids never produce terrain or info.
      if (modder_landblock(lb)) continue;
      if (ctx.has_terrain(lb)) {
        WorldRecord rec = terrain_record(ctx, lb);
        // For each landblock, terrain is handed over before info.
        STREWMILL_TRY(visit(rec));
      }
      if (ctx.has_info(lb)) {
        WorldRecord rec = info_record(ctx, lb);
        STREWMILL_TRY(visit(rec));
      }
    }
  }
  return {};
}

}  // namespace strewmill::worldgen::detail
