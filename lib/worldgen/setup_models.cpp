/*
 * Builds setup-model records for scenery and buildings. Each public builder picks the part ids for
 * index k from its own seeded stream and passes them to setup_record, which draws every other
 * field from that same stream, encodes the bytes and keeps the decoded SetupModel beside them.
 * make_hook supplies the animation hooks of the placement frames. The bytes and the value come
 * from the same drawn lists, so keyed lists written with repeated keys decode to maps in which the
 * later entry wins. The stream is consumed in a fixed order, so moving or adding any draw changes
 * every byte after it.
 */
#include "lib/worldgen/setup_models.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/dat/setup_model.h"
#include "lib/datwrite/byte_writer.h"
#include "lib/datwrite/object_records.h"
#include "lib/worldgen/random.h"
#include "lib/worldgen/values.h"

namespace strewmill::worldgen::detail {

using common::Vector3;
using datwrite::ByteWriter;
using datwrite::encode_placement_type;

namespace {

// Payload bytes of each hook type (5 varies and is handled apart).
constexpr std::array<int, 27> kHookPayload = {0, 4, 4, 28, 0, -1, 4,  16, 12, 16, 12, 16, 8, 40,
                                              4, 4, 4, 0,  4, 8,  12, 16, 12, 8,  12, 4,  40};

// Hook of `type` with a parameter below 4. Every type but 5 gets the fixed payload length from
// kHookPayload, filled with random bytes. Type 5 gets one byte, then a 16-bit word written low
// byte first whose top bit marks two extra bytes, then zero bytes up to a multiple of four. A
// plain type-5 hook is therefore 3 bytes padded to 4, and a wide one 5 bytes padded to 8.
dat::AnimationHook make_hook(Rng& r, std::uint32_t type) {
  dat::AnimationHook h;
  h.hook_type = type;
  h.hook_param = r.below(4);
  if (type == 5) {
    const bool wide = r.chance(500);
    h.payload.push_back(r.u8());
    const std::uint16_t word =
        static_cast<std::uint16_t>(wide ? 0x8000u | r.u16() : r.u16() & 0x7FFFu);
    h.payload.push_back(static_cast<std::uint8_t>(word & 0xFF));
    h.payload.push_back(static_cast<std::uint8_t>(word >> 8));
    if (wide) {
      h.payload.push_back(r.u8());
      h.payload.push_back(r.u8());
    }
    while (h.payload.size() % 4 != 0) h.payload.push_back(0);  // alignment bytes
    return h;
  }
  // Only types 0 to 26 reach here: every caller passes an id below 27, matching the table's 27
  // entries.
  h.payload.resize(static_cast<std::size_t>(kHookPayload[type]));
  r.fill(h.payload.data(), h.payload.size());
  return h;
}

// Draws the whole model for `parts` and encodes it. With `every_hook` there are exactly three
// placements that cover hook types 0 to 26 between them. `compress` is only copied into the
// record.
WorldRecord setup_record(std::uint32_t id, Rng& r, std::vector<std::uint32_t> parts,
                         bool every_hook, bool compress) {
  constexpr std::array<std::uint32_t, 6> kFlags = {0, 1, 2, 3, 0x10, 3 | 8};
  dat::SetupModel m;
  m.id = id;
  // Bit 1 of the chosen flags adds one u32 per part and bit 2 adds one vector per part. The other
  // bits (0x10, 8) draw nothing here but are still written.
  m.flags = kFlags[r.below(kFlags.size())];
  m.part_ids = std::move(parts);
  const std::size_t n = m.part_ids.size();
  if (m.flags & 1) {
    for (std::size_t i = 0; i < n; ++i) m.part_values.push_back(r.u32());
  }
  if (m.flags & 2) {
    for (std::size_t i = 0; i < n; ++i) m.part_vectors.push_back(vec(r, 0.5f, 1.5f));
  }
  using LocationList = std::vector<std::pair<std::uint32_t, dat::LocationType>>;
  LocationList loc1, loc2;
  // Where a key and a value are both drawn, the value comes first: the order
  // the first worlds were built in, now written out so that every compiler
  // makes the same bytes (argument evaluation order is unspecified).
  for (int i = r.range(0, 3); i > 0; --i) {
    const dat::LocationType loc{r.below(8), frame(r, 1.0f)};
    // Keys below 4 can repeat. The bytes keep every entry, while the decoded map keeps only the
    // last one per key.
    loc1.emplace_back(r.below(4), loc);
  }
  for (int i = r.range(0, 2); i > 0; --i) {
    const dat::LocationType loc{r.u32(), frame(r, 1.0f)};
    loc2.emplace_back(r.below(4), loc);
  }

  std::vector<std::pair<std::uint32_t, dat::PlacementType>> placements;
  const int num_placements = every_hook ? 3 : r.range(0, 3);
  std::uint32_t next_hook = 0;
  for (int i = 0; i < num_placements; ++i) {
    dat::PlacementType p;
    for (std::size_t f = 0; f < n; ++f) p.frames.push_back(frame(r, 0.5f));
    if (every_hook) {
      // With every_hook the three placements take hook types 0–8, 9–17 and 18–26; the last one
      // always runs up to 27. Each placement also gets two more type-5 hooks, and each of these
      // draws its own plain or wide form.
      const std::uint32_t end = i + 1 == num_placements ? 27u : next_hook + 9u;
      for (; next_hook < end; ++next_hook) p.hooks.push_back(make_hook(r, next_hook));
      p.hooks.push_back(make_hook(r, 5));
      p.hooks.push_back(make_hook(r, 5));
    } else {
      for (int h = r.range(0, 4); h > 0; --h) p.hooks.push_back(make_hook(r, r.below(27)));
    }
    // Placement keys: 0 for the first, then 0x65 and 0x66 for the second and third (i = 1, 2).
    // Keys therefore never repeat.
    const std::uint32_t key = i == 0 ? 0u : 0x64u + static_cast<std::uint32_t>(i);
    placements.emplace_back(key, std::move(p));
  }
  for (int i = r.range(0, 2); i > 0; --i)
    m.cyl_spheres.push_back(
        dat::CylSphere{vec(r, -1, 1), r.uniform(0.1f, 2.0f), r.uniform(0.5f, 4.0f)});
  for (int i = r.range(0, 3); i > 0; --i) m.spheres.push_back(sphere(r));
  // The float scalars are stored as their bit patterns, so they are written through the same u32
  // path as the integer scalars.
  m.scalar_1 = float_bits(r.uniform(0.0f, 1.0f));
  m.scalar_2 = float_bits(r.uniform(0.0f, 3.0f));
  m.scalar_3 = r.u32();
  m.scalar_4 = r.below(2);
  m.sphere_1 = sphere(r);
  m.sphere_2 = sphere(r);
  std::vector<std::pair<std::uint32_t, dat::LightInfo>> lights;
  for (int i = r.range(0, 2); i > 0; --i) {
    // The colour always has its top byte set to 0xFF.
    const dat::LightInfo light{frame(r, 2.0f), r.u32() | 0xFF000000u, r.uniform(0.2f, 2.0f),
                               r.uniform(1.0f, 20.0f), r.uniform(0.0f, 3.1f)};
    lights.emplace_back(r.below(3), light);
  }
  // Each optional id is present only when its chance draw succeeds. When present it is above
  // `base`, because 1 is added to the draw. An absent id writes no draw past the chance check.
  auto optional_id = [&](std::uint32_t base, unsigned per_mille) -> std::optional<std::uint32_t> {
    if (!r.chance(per_mille)) return std::nullopt;
    return base + r.below(4000) + 1;
  };
  m.optional_id_1 = optional_id(0x34000000u, 300);
  m.default_script_id = optional_id(0x33000000u, 600);
  m.optional_id_3 = optional_id(0x27000000u, 200);
  m.optional_id_4 = optional_id(0x21000000u, 200);
  m.optional_id_5 = optional_id(0x22000000u, 100);

  // The bytes follow the model's layout: id, flags and part count, then the parts. The per-part
  // values and vectors follow only when their flag bits drew them, so a reader needs the flags to
  // know whether those arrays are present.
  ByteWriter w;
  w.u32(m.id).u32(m.flags).u32(static_cast<std::uint32_t>(n));
  for (const std::uint32_t p : m.part_ids) w.u32(p);
  for (const std::uint32_t v : m.part_values) w.u32(v);
  for (const Vector3& v : m.part_vectors) w.vector3(v);
  // Each location list is written as a u32 count, then key, part id and frame for every entry,
  // duplicates included.
  for (const LocationList* list : {&loc1, &loc2}) {
    w.u32(static_cast<std::uint32_t>(list->size()));
    for (const auto& [key, loc] : *list) w.u32(key).u32(loc.part_id).frame(loc.frame);
  }
  // The placement count is written signed, unlike the other counts.
  w.i32(static_cast<std::int32_t>(placements.size()));
  for (const auto& [key, p] : placements) {
    w.u32(key);
    encode_placement_type(w, p);
  }
  w.u32(static_cast<std::uint32_t>(m.cyl_spheres.size()));
  for (const auto& c : m.cyl_spheres) w.vector3(c.origin).f32(c.radius).f32(c.height);
  w.u32(static_cast<std::uint32_t>(m.spheres.size()));
  for (const auto& s : m.spheres) w.sphere(s);
  w.u32(m.scalar_1).u32(m.scalar_2).u32(m.scalar_3).u32(m.scalar_4);
  w.sphere(m.sphere_1).sphere(m.sphere_2);
  w.u32(static_cast<std::uint32_t>(lights.size()));
  for (const auto& [key, l] : lights) {
    w.u32(key)
        .frame(l.viewer_space_location)
        .u32(l.color)
        .f32(l.intensity)
        .f32(l.falloff)
        .f32(l.cone_angle);
  }
  // All five optional ids are always written, in the order they were drawn, with 0 standing for an
  // absent id.
  for (const auto* o : {&m.optional_id_1, &m.default_script_id, &m.optional_id_3, &m.optional_id_4,
                        &m.optional_id_5})
    w.u32(o->value_or(0));

  // The maps are built only after writing, from the same lists, so the decoded value agrees with
  // the bytes, including which duplicate wins.
  m.locations_1 = to_map(std::move(loc1));
  m.locations_2 = to_map(std::move(loc2));
  m.placements = to_map(std::move(placements));
  m.lights = to_map(std::move(lights));
  WorldRecord rec;
  rec.id = id;
  rec.compress = compress;
  rec.bytes = w.take();
  rec.value = std::move(m);
  return rec;
}

}  // namespace

// Part lists by index. k % 31 == 15 (k = 15, 46, …) gets no parts, even where setup_without_mesh
// would hold. A meshless setup gets a missing gfx id and then world gfx 11 and 34 while they are
// below cat.gfx, three parts at most. Every other k draws r.range(1, 5) world gfx, repeats the
// first when k % 5 == 0 and inserts a missing id second when k % 9 == 4 (k = 40 does both). Only k
// = 0 gets every hook type, and k % 7 == 2 is stored compressed.
WorldRecord scenery_setup_record(const WorldSpec& spec, const Catalogue& cat, int k) {
  Rng r = rng_for(spec, kSetupStream, static_cast<std::uint64_t>(k));
  std::vector<std::uint32_t> parts;
  if (k % 31 == 15) {
    // no parts at all
  } else if (setup_without_mesh(k)) {
    parts.push_back(missing_gfx_id(r.u32()));
    for (int g = 11; g < cat.gfx && parts.size() < 3; g += 23) parts.push_back(world_gfx_id(g));
  } else {
    const int n = r.range(1, 5);
    for (int i = 0; i < n; ++i) parts.push_back(world_gfx_id(r.range(0, cat.gfx - 1)));
    if (k % 5 == 0) parts.push_back(parts.front());  // a repeated part
    if (k % 9 == 4) parts.insert(parts.begin() + 1, missing_gfx_id(r.u32()));
  }
  return setup_record(world_setup_id(k), r, std::move(parts), k == 0, k % 7 == 2);
}

WorldRecord building_setup_record(const WorldSpec& spec, int k) {
  // The last building setup pairs the last building gfx with a missing id. The others use gfx k
  // modulo kBuildingGfx − 1, so that last gfx is never drawn here, and odd k also add the next
  // gfx, wrapping the same way. Building setups never get every hook type; k % 3 == 0 is
  // compressed.
  Rng r = rng_for(spec, kBuildingStream, 0x100u + static_cast<std::uint64_t>(k));
  std::vector<std::uint32_t> parts;
  if (k == kBuildingSetups - 1) {
    parts = {building_gfx_id(kBuildingGfx - 1), missing_gfx_id(0xE00)};  // no mesh
  } else {
    parts.push_back(building_gfx_id(k % (kBuildingGfx - 1)));
    if (k % 2 == 1) parts.push_back(building_gfx_id((k + 1) % (kBuildingGfx - 1)));
  }
  return setup_record(building_setup_id(k), r, std::move(parts), false, k % 3 == 0);
}

}  // namespace strewmill::worldgen::detail
