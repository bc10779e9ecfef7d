/*
 * Decodes the region record and its nested descriptions through a Cursor. Region::unpack reads a
 * fixed header, the name, fixed parameter and height arrays and a GameTime, then uses parts_mask
 * to decide which of the sky, sound, scene and misc parts are present, while the terrain part is
 * always read. Every counted list first passes through reserve_list, which rejects counts the
 * remaining bytes cannot hold, and fixed-width lists go through read_word_records. Errors
 * propagate unchanged, with no field context added.
 */
#include "lib/dat/region.h"

#include <new>
#include <stdexcept>

#include "lib/dat/primitives.h"

namespace strewmill::dat {

namespace {

// Reserves room for a list whose count came from the record. A count that
// the remaining bytes cannot hold at `min_size` bytes per element fails as
// end of data before anything is reserved. Minimum sizes count a text as 4
// bytes (length and padding) where more data must follow it inside the
// element or the record, and as 2 where it may end the data.
template <class T>
common::Result<void, DecodeError> reserve_list(const Cursor& cur, std::vector<T>& list,
                                               std::uint32_t count, std::uint64_t min_size) {
  // A count of 1000 six-word records needs at least 24000 bytes; with fewer left this fails before
  // any allocation.
  if (!cur.can_hold(count, min_size)) return common::fail(DecodeError::end_of_data());
  // Allocation failures of either kind become a custom decode error at the current position
  // instead of escaping as exceptions.
  try {
    list.reserve(count);
  } catch (const std::bad_alloc&) {
    return common::fail(DecodeError::custom("cannot reserve memory for list", cur.position()));
  } catch (const std::length_error&) {
    return common::fail(DecodeError::custom("cannot reserve memory for list", cur.position()));
  }
  return {};
}

template <std::size_t N>
DecodeResult<std::array<std::uint32_t, N>> read_words(Cursor& cur) {
  // Zero-filled, but only returned once all N words have been read.
  std::array<std::uint32_t, N> words{};
  for (auto& w : words) {
    STREWMILL_TRY_ASSIGN(w, cur.u32());
  }
  return words;
}

// A counted list of fixed records of N words, optionally realigned after
// every element.
template <std::size_t N>
DecodeResult<std::vector<std::array<std::uint32_t, N>>> read_word_records(Cursor& cur,
                                                                          bool realign) {
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  std::vector<std::array<std::uint32_t, N>> list;
  // Each element is exactly 4 * N bytes, so N = 9 needs 36 bytes per record.
  STREWMILL_TRY(reserve_list(cur, list, count, 4 * N));
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(auto words, read_words<N>(cur));
    list.push_back(words);
    // Realigning after each element keeps the next one on the 4-byte boundary that align4
    // enforces.
    if (realign) STREWMILL_TRY(cur.align4());
  }
  return list;
}

DecodeResult<std::vector<std::uint32_t>> read_u32_list(Cursor& cur) {
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  std::vector<std::uint32_t> list;
  STREWMILL_TRY(reserve_list(cur, list, count, 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(const std::uint32_t v, cur.u32());
    list.push_back(v);
  }
  return list;
}

DecodeResult<SkyTimeOfDay> read_sky_time_of_day(Cursor& cur) {
  SkyTimeOfDay t;
  // The eleven scalars are read in exactly this listed order.
  for (std::uint32_t* s :
       {&t.scalar_1, &t.scalar_2, &t.scalar_3, &t.scalar_4, &t.scalar_5, &t.scalar_6, &t.scalar_7,
        &t.scalar_8, &t.scalar_9, &t.scalar_10, &t.scalar_11}) {
    STREWMILL_TRY_ASSIGN(*s, cur.u32());
  }
  // The alignment comes between the scalars and the entry list, which holds six-word records
  // realigned one by one.
  STREWMILL_TRY(cur.align4());
  STREWMILL_TRY_ASSIGN(t.entries, read_word_records<6>(cur, true));
  return t;
}

DecodeResult<DayGroup> read_day_group(Cursor& cur) {
  DayGroup g;
  STREWMILL_TRY_ASSIGN(g.scalar, cur.u32());
  // read_pstring_char realigns to 4 bytes after the text, so the sky object list starts aligned.
  STREWMILL_TRY_ASSIGN(g.name, read_pstring_char(cur));
  STREWMILL_TRY_ASSIGN(g.sky_objects, read_word_records<9>(cur, true));
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  // Smallest time of day: eleven scalar words plus the count word of its entry list, 48 bytes.
  STREWMILL_TRY(reserve_list(cur, g.times, count, 11 * 4 + 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(auto t, read_sky_time_of_day(cur));
    g.times.push_back(std::move(t));
  }
  return g;
}

}  // namespace

// A season is a scalar followed by its text.
DecodeResult<Season> Season::unpack(Cursor& cur) {
  Season s;
  STREWMILL_TRY_ASSIGN(s.scalar, cur.u32());
  STREWMILL_TRY_ASSIGN(s.name, read_pstring_char(cur));
  return s;
}

DecodeResult<GameTime> GameTime::unpack(Cursor& cur) {
  GameTime g;
  // value is a 64-bit float, read before the three scalar words.
  STREWMILL_TRY_ASSIGN(g.value, cur.f64());
  STREWMILL_TRY_ASSIGN(g.scalar_1, cur.u32());
  STREWMILL_TRY_ASSIGN(g.scalar_2, cur.u32());
  STREWMILL_TRY_ASSIGN(g.scalar_3, cur.u32());
  STREWMILL_TRY_ASSIGN(g.name, read_pstring_char(cur));

  STREWMILL_TRY_ASSIGN(const std::uint32_t num_times, cur.u32());
  // Smallest time of day: scalar, flag and a text counted as 4 bytes, 12 in all.
  STREWMILL_TRY(reserve_list(cur, g.times_of_day, num_times, 4 + 4 + 4));
  for (std::uint32_t i = 0; i < num_times; ++i) {
    TimeOfDay t;
    STREWMILL_TRY_ASSIGN(t.scalar, cur.u32());
    STREWMILL_TRY_ASSIGN(const std::uint32_t flag, cur.u32());
    // Any nonzero flag word, not only 1, becomes true.
    t.flag = flag != 0;
    STREWMILL_TRY_ASSIGN(t.name, read_pstring_char(cur));
    g.times_of_day.push_back(std::move(t));
  }

  STREWMILL_TRY_ASSIGN(const std::uint32_t num_names, cur.u32());
  // Each name is only a text, counted as 4 bytes.
  STREWMILL_TRY(reserve_list(cur, g.names, num_names, 4));
  for (std::uint32_t i = 0; i < num_names; ++i) {
    STREWMILL_TRY_ASSIGN(auto name, read_pstring_char(cur));
    g.names.push_back(std::move(name));
  }

  STREWMILL_TRY_ASSIGN(const std::uint32_t num_seasons, cur.u32());
  // The last season's text may end the data without its padding.
  STREWMILL_TRY(reserve_list(cur, g.seasons, num_seasons, 4 + 2));
  for (std::uint32_t i = 0; i < num_seasons; ++i) {
    STREWMILL_TRY_ASSIGN(auto s, Season::unpack(cur));
    g.seasons.push_back(std::move(s));
  }
  return g;
}

DecodeResult<SkyDesc> SkyDesc::unpack(Cursor& cur) {
  SkyDesc s;
  STREWMILL_TRY_ASSIGN(s.value_1, cur.f64());
  STREWMILL_TRY_ASSIGN(s.value_2, cur.f64());
  // The two 64-bit values are followed by a realign before the group count.
  STREWMILL_TRY(cur.align4());
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  // scalar, name, sky_objects count, times count
  STREWMILL_TRY(reserve_list(cur, s.day_groups, count, 4 + 4 + 4 + 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(auto g, read_day_group(cur));
    s.day_groups.push_back(std::move(g));
  }
  return s;
}

DecodeResult<SoundDesc> SoundDesc::unpack(Cursor& cur) {
  SoundDesc s;
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  // Smallest ambient entry: its scalar and the count of its five-word records, 8 bytes; these
  // records are not realigned.
  STREWMILL_TRY(reserve_list(cur, s.ambient, count, 4 + 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    AmbientSTBDesc a;
    STREWMILL_TRY_ASSIGN(a.scalar, cur.u32());
    STREWMILL_TRY_ASSIGN(a.entries, read_word_records<5>(cur, false));
    s.ambient.push_back(std::move(a));
  }
  return s;
}

DecodeResult<SceneDesc> SceneDesc::unpack(Cursor& cur) {
  SceneDesc s;
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  // Smallest scene type: its scalar plus the count word of its id list.
  STREWMILL_TRY(reserve_list(cur, s.scene_types, count, 4 + 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    SceneType t;
    STREWMILL_TRY_ASSIGN(t.scalar, cur.u32());
    STREWMILL_TRY_ASSIGN(t.scene_ids, read_u32_list(cur));
    s.scene_types.push_back(std::move(t));
  }
  return s;
}

DecodeResult<TerrainDesc> TerrainDesc::unpack(Cursor& cur) {
  TerrainDesc d;
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  // Smallest terrain type: a text counted as 4 bytes, its scalar and its index list count.
  STREWMILL_TRY(reserve_list(cur, d.terrain_types, count, 4 + 4 + 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    TerrainType t;
    STREWMILL_TRY_ASSIGN(t.name, read_pstring_char(cur));
    STREWMILL_TRY_ASSIGN(t.scalar, cur.u32());
    STREWMILL_TRY_ASSIGN(t.scene_type_indices, read_u32_list(cur));
    d.terrain_types.push_back(std::move(t));
  }
  // After the terrain types come two scalars, three lists of word pairs and a list of eleven-word
  // records, none realigned.
  STREWMILL_TRY_ASSIGN(d.scalar_1, cur.u32());
  STREWMILL_TRY_ASSIGN(d.scalar_2, cur.u32());
  STREWMILL_TRY_ASSIGN(d.pairs_1, read_word_records<2>(cur, false));
  STREWMILL_TRY_ASSIGN(d.pairs_2, read_word_records<2>(cur, false));
  STREWMILL_TRY_ASSIGN(d.pairs_3, read_word_records<2>(cur, false));
  STREWMILL_TRY_ASSIGN(d.word_records, read_word_records<11>(cur, false));
  return d;
}

DecodeResult<RegionMisc> RegionMisc::unpack(Cursor& cur) {
  RegionMisc m;
  for (std::uint32_t* s :
       {&m.scalar_1, &m.scalar_2, &m.scalar_3, &m.scalar_4, &m.scalar_5, &m.scalar_6}) {
    STREWMILL_TRY_ASSIGN(*s, cur.u32());
  }
  return m;
}

DecodeResult<Region> Region::unpack(Cursor& cur) {
  Region r;
  STREWMILL_TRY_ASSIGN(r.id, cur.u32());
  STREWMILL_TRY_ASSIGN(r.header_1, cur.u32());
  STREWMILL_TRY_ASSIGN(r.header_2, cur.u32());
  STREWMILL_TRY_ASSIGN(r.name, read_pstring_char(cur));
  // params and land_height_table are fixed-size arrays, so they are read with no count word;
  // heights are 32-bit floats.
  for (auto& p : r.params) {
    STREWMILL_TRY_ASSIGN(p, cur.u32());
  }
  for (auto& h : r.land_height_table) {
    STREWMILL_TRY_ASSIGN(h, cur.f32());
  }
  STREWMILL_TRY_ASSIGN(r.game_time, GameTime::unpack(cur));
  STREWMILL_TRY_ASSIGN(r.parts_mask, cur.u32());
  // The parts follow in this fixed order whatever the order of their bits.
  if (r.parts_mask & kRegionHasSky) {
    STREWMILL_TRY_ASSIGN(r.sky, SkyDesc::unpack(cur));
  }
  if (r.parts_mask & kRegionHasSound) {
    STREWMILL_TRY_ASSIGN(r.sound, SoundDesc::unpack(cur));
  }
  if (r.parts_mask & kRegionHasScene) {
    STREWMILL_TRY_ASSIGN(r.scene, SceneDesc::unpack(cur));
  }
  // Terrain has no bit in parts_mask and is always read, between the scene and misc parts.
  STREWMILL_TRY_ASSIGN(r.terrain, TerrainDesc::unpack(cur));
  if (r.parts_mask & kRegionHasMisc) {
    STREWMILL_TRY_ASSIGN(r.misc, RegionMisc::unpack(cur));
  }
  return r;
}

}  // namespace strewmill::dat
