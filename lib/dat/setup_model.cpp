/*
 * Decodes a setup model record through a Cursor. SetupModel::unpack reads the id, flags and part
 * count, then lists sized by that count, with flags bits 0 and 1 adding part values and part
 * vectors, then two location maps, keyed placements that each hold one frame per part plus
 * animation hooks, cylinder spheres, spheres, four scalars, two spheres, keyed lights and five
 * optional ids. Keyed entries go into maps where a repeated key keeps its last value. Most
 * reservations pass through reserve_within, which only reserves when the remaining bytes could
 * hold the count and otherwise lets the reads fail on their own.
 */
#include "lib/dat/setup_model.h"

#include <fmt/format.h>

#include <array>
#include <new>
#include <stdexcept>

#include "lib/dat/geometry_read.h"

namespace strewmill::dat {

using common::Frame;
using common::Sphere;
using common::Vector3;

namespace {

// On-disk sizes used to bound reservations by the bytes left.
constexpr std::uint64_t kFrameSize = 28;
// A hook is at least its type and parameter words, 8 bytes.
constexpr std::uint64_t kHookMinSize = 8;
constexpr std::uint64_t kCylSphereSize = 20;
constexpr std::uint64_t kSphereSize = 16;
constexpr std::uint64_t kVector3Size = 12;

// Hook types 0 to 26 are accepted; kHookPayloadSize has one entry per type.
constexpr std::uint32_t kMaxHookType = 26;

// Payload bytes by hook type; type 5 is variable and handled apart.
constexpr std::array<std::uint8_t, kMaxHookType + 1> kHookPayloadSize = {
    0,   // 0
    4,   // 1
    4,   // 2
    28,  // 3
    0,   // 4
    0,   // 5 (variable)
    4,   // 6
    16,  // 7
    12,  // 8
    16,  // 9
    12,  // 10
    16,  // 11
    8,   // 12
    40,  // 13
    4,   // 14
    4,   // 15
    4,   // 16
    0,   // 17
    4,   // 18
    8,   // 19
    12,  // 20
    16,  // 21
    12,  // 22
    8,   // 23
    12,  // 24
    4,   // 25
    40,  // 26
};

// Reserves room for `count` elements only when the remaining bytes could
// hold them; a longer count is left to fail on the reads themselves, which
// keeps the exact error (and its field context) of the element that runs
// out. Memory is therefore bounded by the record's size.
template <class Container>
common::Result<void, DecodeError> reserve_within(Container& c, const Cursor& cur,
                                                 std::uint64_t count,
                                                 std::uint64_t min_element_size) {
  // An oversized count is not an error here: nothing is reserved and the loop that follows fails
  // when the data runs out.
  if (!cur.can_hold(count, min_element_size)) return {};
  try {
    c.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return common::fail(DecodeError::custom(
        fmt::format("cannot reserve storage for {} elements", count), cur.position()));
  } catch (const std::length_error&) {
    return common::fail(DecodeError::custom(
        fmt::format("cannot reserve storage for {} elements", count), cur.position()));
  }
  return {};
}

// A list of plain 32-bit words: nothing here carries a field context, so a
// count the bytes cannot hold fails at once with the same end of data.
DecodeResult<std::vector<std::uint32_t>> read_words(Cursor& cur, std::uint32_t count) {
  // This check runs first, so the reserve_within call below always reserves.
  if (!cur.can_hold(count, 4)) return common::fail(DecodeError::end_of_data());
  std::vector<std::uint32_t> words;
  STREWMILL_TRY(reserve_within(words, cur, count, 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(const std::uint32_t w, cur.u32());
    words.push_back(w);
  }
  return words;
}

common::Result<void, DecodeError> append_bytes(Cursor& cur, std::uint64_t n,
                                               std::vector<std::uint8_t>& out) {
  // out is untouched when the byte read fails, since the insert comes after it.
  STREWMILL_TRY_ASSIGN(const auto bytes, cur.bytes(n));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

DecodeResult<AnimationHook> read_hook(Cursor& cur) {
  const std::uint64_t start = cur.position();
  AnimationHook hook;
  STREWMILL_TRY_ASSIGN(hook.hook_type, cur.u32());
  STREWMILL_TRY_ASSIGN(hook.hook_param, cur.u32());
  // The type is checked only after both words are read, so the error's position is 8 bytes past
  // the hook's start.
  if (hook.hook_type > kMaxHookType) {
    return common::fail(DecodeError::custom(
        fmt::format("Unsupported AnimationHook type: 0x{:08X}", hook.hook_type), cur.position()));
  }
  if (hook.hook_type == 5) {
    // One byte and a 16-bit word; a negative word brings a second one.
    STREWMILL_TRY(append_bytes(cur, 3, hook.payload));
    // Bit 7 of the third payload byte decides it: the payload is then 5 bytes, otherwise 3.
    if ((hook.payload[2] & 0x80) != 0) STREWMILL_TRY(append_bytes(cur, 2, hook.payload));
  } else {
    STREWMILL_TRY(append_bytes(cur, kHookPayloadSize[hook.hook_type], hook.payload));
  }
  // Pad the hook to a multiple of 4 from its start; the padding is kept.
  STREWMILL_TRY(append_bytes(cur, (start - cur.position()) % 4, hook.payload));
  // The padding above uses an unsigned difference that wraps, giving the bytes still needed to
  // reach a multiple of 4: a type 5 hook with 3 payload bytes has used 11 bytes and gets 1 pad
  // byte, with 5 payload bytes it gets 3, and a type 1 hook at 12 bytes gets none.
  return hook;
}

// locations_1 and locations_2: a count, then key and LocationType pairs.
DecodeResult<std::unordered_map<std::uint32_t, LocationType>> read_locations(Cursor& cur) {
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  std::unordered_map<std::uint32_t, LocationType> map;
  // No reservation here; each entry is a key word and a LocationType, and a repeated key keeps its
  // last location.
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(const std::uint32_t key, cur.u32());
    STREWMILL_TRY_ASSIGN(LocationType loc, LocationType::read(cur));
    map.insert_or_assign(key, loc);
  }
  return map;
}

}  // namespace

DecodeResult<CylSphere> CylSphere::read(Cursor& cur) {
  const auto start = cur.position();
  // Field failures carry the field and record names, with the start position of this CylSphere.
  STREWMILL_DAT_FIELD(const Vector3 origin, cur, start, read_vector3(cur), "origin", "CylSphere");
  STREWMILL_DAT_FIELD(const float radius, cur, start, cur.f32(), "radius", "CylSphere");
  STREWMILL_DAT_FIELD(const float height, cur, start, cur.f32(), "height", "CylSphere");
  return CylSphere{origin, radius, height};
}

DecodeResult<LightInfo> LightInfo::read(Cursor& cur) {
  const auto start = cur.position();
  // The frame is reported under the name viewer_space_location.
  STREWMILL_DAT_FIELD(const Frame location, cur, start, read_frame(cur), "viewer_space_location",
            "LightInfo");
  STREWMILL_DAT_FIELD(const std::uint32_t color, cur, start, cur.u32(), "color", "LightInfo");
  STREWMILL_DAT_FIELD(const float intensity, cur, start, cur.f32(), "intensity", "LightInfo");
  STREWMILL_DAT_FIELD(const float falloff, cur, start, cur.f32(), "falloff", "LightInfo");
  STREWMILL_DAT_FIELD(const float cone_angle, cur, start, cur.f32(), "cone_angle", "LightInfo");
  return LightInfo{location, color, intensity, falloff, cone_angle};
}

DecodeResult<LocationType> LocationType::read(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(const std::uint32_t part_id, cur, start, cur.u32(), "part_id", "LocationType");
  STREWMILL_DAT_FIELD(const Frame frame, cur, start, read_frame(cur), "frame", "LocationType");
  return LocationType{part_id, frame};
}

DecodeResult<PlacementType> PlacementType::read(Cursor& cur, std::uint32_t num_parts) {
  PlacementType p;
  // Exactly num_parts frames, 28 bytes each, precede the hook count.
  STREWMILL_TRY(reserve_within(p.frames, cur, num_parts, kFrameSize));
  for (std::uint32_t i = 0; i < num_parts; ++i) {
    STREWMILL_TRY_ASSIGN(const Frame f, read_frame(cur));
    p.frames.push_back(f);
  }
  STREWMILL_TRY_ASSIGN(const std::uint32_t hook_count, cur.u32());
  STREWMILL_TRY(reserve_within(p.hooks, cur, hook_count, kHookMinSize));
  for (std::uint32_t i = 0; i < hook_count; ++i) {
    STREWMILL_TRY_ASSIGN(AnimationHook hook, read_hook(cur));
    p.hooks.push_back(std::move(hook));
  }
  return p;
}

DecodeResult<SetupModel> SetupModel::unpack(Cursor& cur) {
  SetupModel m;
  STREWMILL_TRY_ASSIGN(m.id, cur.u32());
  STREWMILL_TRY_ASSIGN(m.flags, cur.u32());
  STREWMILL_TRY_ASSIGN(const std::uint32_t num_parts, cur.u32());
  // Part ids always exist; a part count the bytes cannot hold fails here at once.
  STREWMILL_TRY_ASSIGN(m.part_ids, read_words(cur, num_parts));
  // Flags bit 0 adds a second word per part and bit 1 a vector per part; both may appear, in this
  // order.
  if ((m.flags & 1) != 0) {
    STREWMILL_TRY_ASSIGN(m.part_values, read_words(cur, num_parts));
  }
  if ((m.flags & 2) != 0) {
    STREWMILL_TRY(reserve_within(m.part_vectors, cur, num_parts, kVector3Size));
    for (std::uint32_t i = 0; i < num_parts; ++i) {
      STREWMILL_TRY_ASSIGN(const Vector3 v, read_vector3(cur));
      m.part_vectors.push_back(v);
    }
  }
  STREWMILL_TRY_ASSIGN(m.locations_1, read_locations(cur));
  STREWMILL_TRY_ASSIGN(m.locations_2, read_locations(cur));

  // Read as a signed word, so a value with its top bit set is reported as negative and rejected.
  STREWMILL_TRY_ASSIGN(const std::int32_t placement_count, cur.i32());
  if (placement_count < 0) {
    return common::fail(
        DecodeError::custom(fmt::format("SetupModel 0x{:08X} declared negative placement count {}",
                                        m.id, placement_count),
                            cur.position()));
  }
  // Smallest entry: key, one frame per part, hook count.
  STREWMILL_TRY(reserve_within(m.placements, cur, static_cast<std::uint32_t>(placement_count),
                     8 + kFrameSize * num_parts));
  // With 3 parts the reservation above assumes at least 8 + 28 * 3 = 92 bytes per placement,
  // computed in 64 bits.
  for (std::int32_t i = 0; i < placement_count; ++i) {
    STREWMILL_TRY_ASSIGN(const std::uint32_t key, cur.u32());
    STREWMILL_TRY_ASSIGN(PlacementType p, PlacementType::read(cur, num_parts));
    // A repeated placement key keeps the last placement read.
    m.placements.insert_or_assign(key, std::move(p));
  }

  STREWMILL_TRY_ASSIGN(const std::uint32_t cyl_count, cur.u32());
  STREWMILL_TRY(reserve_within(m.cyl_spheres, cur, cyl_count, kCylSphereSize));
  for (std::uint32_t i = 0; i < cyl_count; ++i) {
    STREWMILL_TRY_ASSIGN(const CylSphere c, CylSphere::read(cur));
    m.cyl_spheres.push_back(c);
  }

  STREWMILL_TRY_ASSIGN(const std::uint32_t sphere_count, cur.u32());
  STREWMILL_TRY(reserve_within(m.spheres, cur, sphere_count, kSphereSize));
  for (std::uint32_t i = 0; i < sphere_count; ++i) {
    STREWMILL_TRY_ASSIGN(const Sphere s, read_sphere(cur));
    m.spheres.push_back(s);
  }

  // Four scalars and two spheres follow the sphere list with no count words.
  STREWMILL_TRY_ASSIGN(m.scalar_1, cur.u32());
  STREWMILL_TRY_ASSIGN(m.scalar_2, cur.u32());
  STREWMILL_TRY_ASSIGN(m.scalar_3, cur.u32());
  STREWMILL_TRY_ASSIGN(m.scalar_4, cur.u32());
  STREWMILL_TRY_ASSIGN(m.sphere_1, read_sphere(cur));
  STREWMILL_TRY_ASSIGN(m.sphere_2, read_sphere(cur));

  STREWMILL_TRY_ASSIGN(const std::uint32_t light_count, cur.u32());
  // Lights are not reserved; a repeated key keeps its last LightInfo.
  for (std::uint32_t i = 0; i < light_count; ++i) {
    STREWMILL_TRY_ASSIGN(const std::uint32_t key, cur.u32());
    STREWMILL_TRY_ASSIGN(const LightInfo light, LightInfo::read(cur));
    m.lights.insert_or_assign(key, light);
  }

  // All five words are read before any is stored.
  std::array<std::uint32_t, 5> ids{};
  for (std::uint32_t& id : ids) {
    STREWMILL_TRY_ASSIGN(id, cur.u32());
  }
  // A stored 0 means absent; any other value is kept as is.
  const auto present = [](std::uint32_t v) -> std::optional<std::uint32_t> {
    if (v == 0) return std::nullopt;
    return v;
  };
  m.optional_id_1 = present(ids[0]);
  // The second word is the default script id; the others keep numbered names.
  m.default_script_id = present(ids[1]);
  m.optional_id_3 = present(ids[2]);
  m.optional_id_4 = present(ids[3]);
  m.optional_id_5 = present(ids[4]);
  return m;
}

}  // namespace strewmill::dat
