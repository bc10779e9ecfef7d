/*
 * Builds scene record k from its own Rng stream. scene_object_count picks the object count and
 * make_object_desc draws each object; encode_scene supplies the bytes, and the record also keeps
 * the Scene value. Object descriptors mix ordinary values with edge cases: unknown ids, zero or
 * negative frequencies, inverted scale and slope ranges, and slopes that can never match.
 */
#include "lib/worldgen/scenes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib/datwrite/land_records.h"
#include "lib/worldgen/random.h"
#include "lib/worldgen/values.h"

namespace strewmill::worldgen::detail {

using datwrite::encode_scene;

namespace {

// Splits 65% graphics, 28% setups, 4% ids from kOtherKindIds, and 3% missing ids, half of them
// graphics and half setups.
std::uint32_t pick_object(Rng& r, const Catalogue& cat) {
  const std::uint32_t roll = r.below(100);
  if (roll < 65) return world_gfx_id(r.range(0, cat.gfx - 1));
  if (roll < 93) return world_setup_id(r.range(0, cat.setups - 1));
  if (roll < 97) return kOtherKindIds[r.below(kOtherKindIds.size())];
  return r.chance(500) ? missing_gfx_id(r.u32()) : missing_setup_id(r.u32());
}

dat::ObjectDesc make_object_desc(Rng& r, const Catalogue& cat) {
  dat::ObjectDesc d;
  d.obj_id = pick_object(r, cat);
  // Half the time only the orientation is set and the origin stays at its default.
  if (r.chance(500)) {
    d.base_frame.orientation = orientation(r);
  } else {
    d.base_frame = frame(r, 10.0f);
    // 80% of those objects sit at z 0.
    d.base_frame.origin.z = r.chance(800) ? 0.0f : r.uniform(-0.5f, 1.5f);
  }
  // The frequency split is 80% in 0.15..1, 8% below 0.15, 5% in 1..2, 3% negative, 2% exactly 0
  // and 2% exactly 1.
  const std::uint32_t f = r.below(100);
  if (f < 80)
    d.frequency = r.uniform(0.15f, 1.0f);
  else if (f < 88)
    d.frequency = r.uniform(0.0f, 0.15f);
  else if (f < 93)
    d.frequency = r.uniform(1.0f, 2.0f);
  else if (f < 96)
    d.frequency = r.uniform(-0.5f, 0.0f);
  else if (f < 98)
    d.frequency = 0.0f;
  else
    d.frequency = 1.0f;

  const std::uint32_t disp = r.below(10);
  if (disp < 7) {
    d.displace_x = r.uniform(0.5f, 12.0f);
    // Half of these use the same displacement on both axes.
    d.displace_y = r.chance(500) ? d.displace_x : r.uniform(0.5f, 12.0f);
  } else if (disp < 9) {
    d.displace_x = d.displace_y = 0.0f;
  } else {
    d.displace_x = r.uniform(-3.0f, 0.0f);
    d.displace_y = r.uniform(-3.0f, 6.0f);
  }

  const std::uint32_t sc = r.below(100);
  if (sc < 35) {
    d.min_scale = d.max_scale = r.chance(500) ? 1.0f : r.uniform(0.5f, 1.5f);
  } else if (sc < 95) {
    d.min_scale = r.uniform(0.5f, 1.0f);
    d.max_scale = d.min_scale + r.uniform(0.1f, 1.0f);
  } else {  // inverted range
    d.max_scale = r.uniform(0.5f, 1.0f);
    d.min_scale = d.max_scale + r.uniform(0.1f, 0.5f);
  }

  const std::uint32_t rot = r.below(10);
  // 70% of objects get a random rotation, 20% get 0 and 10% get 360.
  d.max_rotation = rot < 7 ? r.uniform(0.0f, 360.0f) : rot < 9 ? 0.0f : 360.0f;

  const std::uint32_t sl = r.below(100);
  if (sl < 60) {
    d.min_slope = 0.0f;
    d.max_slope = 1.0f;
  } else if (sl < 80) {
    d.min_slope = r.uniform(0.8f, 0.95f);
    d.max_slope = 1.0f;
  } else if (sl < 90) {
    d.min_slope = 0.0f;
    d.max_slope = r.uniform(0.6f, 0.9f);
  } else if (sl < 95) {  // inverted
    d.min_slope = r.uniform(0.7f, 0.9f);
    d.max_slope = r.uniform(0.3f, 0.6f);
  } else {  // never passes in strict mode
    d.min_slope = r.uniform(1.01f, 1.5f);
    d.max_slope = 2.0f;
  }
  d.scalar_1 = r.u32();
  d.scalar_2 = r.chance(300) ? 0u : r.u32();
  // About 3% of objects have an exclude value: half have 1, half have a random odd word.
  if (r.chance(30)) d.exclude = r.chance(500) ? 1u : r.u32() | 1u;
  return d;
}

// Scenes with k % 50 == 7 are empty and k % 61 == 17 gives 8n. Otherwise the count is n/2..n+n/2,
// with a floor of 1 unless n is 0: n 10 gives 5–15, n 1 gives 1 and n 0 gives 0.
int scene_object_count(const WorldSpec& spec, Rng& r, int k) {
  const int n = spec.objects_per_scene;
  if (k % 50 == 7) return 0;
  if (k % 61 == 17) return n * 8;  // spans many blocks
  return r.range(std::max(n == 0 ? 0 : 1, n / 2), n + n / 2);
}

}  // namespace

WorldRecord scene_record(const WorldSpec& spec, const Catalogue& cat, int k) {
  Rng r = rng_for(spec, kSceneStream, static_cast<std::uint64_t>(k));
  dat::Scene s;
  // About one scene in 97 stores id 0 inside the scene, while rec.id below keeps the real id.
  s.id = k % 97 == 13 ? 0u : world_scene_id(k);  // the stored id is not checked
  const int n = scene_object_count(spec, r, k);
  s.objects.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) s.objects.push_back(make_object_desc(r, cat));
  WorldRecord rec;
  rec.id = world_scene_id(k);
  // Compresses scenes with k % 9 == 4.
  rec.compress = k % 9 == 4;
  rec.bytes = encode_scene(s);
  rec.value = std::move(s);
  return rec;
}

}  // namespace strewmill::worldgen::detail
