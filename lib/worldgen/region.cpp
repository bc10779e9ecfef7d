/*
 * make_region fills a whole dat::Region from the single kRegionStream Rng, so the draw order fixes
 * every value. write_region then writes that structure field by field. The spec's parts_mask
 * decides which of sky, sound, scene and misc make_region fills. write_region writes an optional
 * part when it is present, then writes the terrain list. Terrain types hold indices into the scene
 * types, and each scene type holds scene ids; some indices and ids in both lists deliberately
 * point past what exists.
 */
#include "lib/worldgen/region.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "lib/datwrite/byte_writer.h"
#include "lib/datwrite/land_records.h"
#include "lib/worldgen/random.h"
#include "lib/worldgen/text_encoding.h"
#include "lib/worldgen/values.h"

namespace strewmill::worldgen::detail {

using datwrite::ByteWriter;
using datwrite::write_region_misc;
using datwrite::write_scene_desc;
using datwrite::write_sound_desc;

namespace {

// One name per terrain type; the non-ASCII names exercise TextEncoder.
constexpr std::array<std::string_view, kTerrainTypes> kTerrainNames = {
    "Meadow",      "Scrubland",  "Wüstensand",     "Bog",           "Pine Forest",
    "Tundra ❄",    "Open Water", "Heath",          "Salt Flats",    "Birch Grove",
    "Rocky Slope", "Marsh",      "Prairie d'été",  "Cinder Field",  "Fen",
    "Jungle",      "Glacier",    "Orchard",        "Mudflat",       "Cliffs",
    "Road Verge",  "Mossland",   "Steppe",         "Mangrove",      "Lava Crust",
    "Sand Dunes",  "Snowfield",  "Lichen Barrens", "Œuvre Parkland"};

constexpr std::array<std::string_view, 16> kTimeNames = {
    "Dawnsong", "Morning",    "Mañana",    "Midday",    "Afternoon", "Vesper",
    "Dusk",     "黄昏",       "Eventide",  "Nightfall", "Midnight",  "Witching Hour",
    "Gloaming", "Før daggry", "Sunrise 🌅", "Prime"};

constexpr std::array<std::string_view, 4> kSeasonNames = {"Frostmoot", "Thawing", "Highsun",
                                                          "Leaffall — Herbst"};

constexpr std::array<std::string_view, 3> kDayGroupNames = {"Clear", "Überzogen", "Storm"};

// A height table that rises slowly near sea level and steeply in the
// mountains, like real ones.
std::array<float, 256> height_table() {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const auto f = static_cast<float>(i);
    if (i < 32)
      t[static_cast<std::size_t>(i)] = f;
    else if (i < 128)
      t[static_cast<std::size_t>(i)] = 32.0f + (f - 32.0f) * 2.0f;
    else if (i < 224)
      t[static_cast<std::size_t>(i)] = 224.0f + (f - 128.0f) * 4.0f;
    else
      t[static_cast<std::size_t>(i)] = 608.0f + (f - 224.0f) * 10.0f;
  }
  return t;
}

}  // namespace

// Needs cat.scenes and cat.scene_types above zero whenever a scene part is made, for the modulo
// and below() calls.
dat::Region make_region(const WorldSpec& spec, const Catalogue& cat) {
  Rng r = rng_for(spec, kRegionStream, 0);
  dat::Region g;
  g.id = kWorldRegionId;
  g.header_1 = 1;
  g.header_2 = r.u32();
  g.name = "Strewmill Reach";
  g.params = words<8>(r);
  // The first parameter is overwritten after all eight words are drawn, so the draw count is
  // unchanged.
  g.params[0] = float_bits(24.0f);
  g.land_height_table = height_table();

  dat::GameTime& t = g.game_time;
  // A whole number of days, from 100 to 999, counted in seconds.
  t.value = 3600.0 * 24.0 * static_cast<double>(r.range(100, 999));
  t.scalar_1 = r.u32();
  t.scalar_2 = r.u32();
  t.scalar_3 = r.u32();
  t.name = "Calendrier de l'Été";
  for (std::size_t i = 0; i < kTimeNames.size(); ++i)
    t.times_of_day.push_back(dat::TimeOfDay{r.u32(), i % 3 != 1, std::string(kTimeNames[i])});
  t.names = {"Morningthaw", "", "Coldeve", "Ålborg", "Kalt", "Летний"};
  // One text long enough to need the extended length form.
  std::string chronicle;
  // The 59-character sentence is repeated 1187 times, giving 70033 characters.
  while (chronicle.size() < 70000)
    chronicle += "Of the founding of the mill and the strewing of the seeds. ";
  t.names.push_back(std::move(chronicle));
  for (const auto name : kSeasonNames) t.seasons.push_back(dat::Season{r.u32(), std::string(name)});

  g.parts_mask = spec.region_parts_mask;
  if (g.parts_mask & dat::kRegionHasSky) {
    dat::SkyDesc sky;
    sky.value_1 = 0.25;
    sky.value_2 = 7.5e-3;
    for (std::size_t i = 0; i < kDayGroupNames.size(); ++i) {
      dat::DayGroup d;
      d.scalar = float_bits(r.uniform(0.0f, 1.0f));
      d.name = std::string(kDayGroupNames[i]);
      // Group 1 keeps empty sky-object and time lists.
      if (i != 1) {  // one group with empty lists
        d.sky_objects = word_list<9>(r, 4);
        d.times.resize(static_cast<std::size_t>(r.range(1, 5)));
        for (auto& st : d.times) {
          // The eleven drawn words go into the eleven scalars in order.
          const auto w = words<11>(r);
          st.scalar_1 = w[0];
          st.scalar_2 = w[1];
          st.scalar_3 = w[2];
          st.scalar_4 = w[3];
          st.scalar_5 = w[4];
          st.scalar_6 = w[5];
          st.scalar_7 = w[6];
          st.scalar_8 = w[7];
          st.scalar_9 = w[8];
          st.scalar_10 = w[9];
          st.scalar_11 = w[10];
          st.entries = word_list<6>(r, 3);
        }
      }
      sky.day_groups.push_back(std::move(d));
    }
    g.sky = std::move(sky);
  }
  if (g.parts_mask & dat::kRegionHasSound) {
    dat::SoundDesc sound;
    sound.ambient.resize(5);
    for (std::size_t i = 0; i < sound.ambient.size(); ++i) {
      sound.ambient[i].scalar = r.u32();
      // Ambient entry 2 keeps an empty list.
      if (i != 2) sound.ambient[i].entries = word_list<5>(r, 6);
    }
    g.sound = std::move(sound);
  }
  if (g.parts_mask & dat::kRegionHasScene) {
    dat::SceneDesc scene;
    scene.scene_types.resize(static_cast<std::size_t>(cat.scene_types));
    for (int k = 0; k < cat.scene_types; ++k) {
      dat::SceneType& st = scene.scene_types[static_cast<std::size_t>(k)];
      st.scalar = r.u32();
      // Scene types with k % 16 == 5 keep an empty scene list.
      if (k % 16 == 5) continue;  // no candidate scenes
      const int count = r.range(1, 8);
      for (int j = 0; j < count; ++j) {
        // Spreads scene types across the scenes, and ids may repeat. With scene_types 20 and
        // scenes 50, k 3, j 2 and a draw of 1 give (3 + 40 + 1) % 50 = 44.
        const int s = (k + j * cat.scene_types + r.range(0, 2)) % cat.scenes;
        st.scene_ids.push_back(world_scene_id(s));
      }
      // Adds one id outside the world's scenes.
      if (k % 11 == 3) st.scene_ids.push_back(missing_scene_id(static_cast<std::uint32_t>(k)));
    }
    g.scene = std::move(scene);
  }

  dat::TerrainDesc& td = g.terrain;
  for (int k = 0; k < kTerrainTypes; ++k) {
    dat::TerrainType tt;
    tt.name = std::string(kTerrainNames[static_cast<std::size_t>(k)]);
    tt.scalar = r.u32();
    // Types 6 and 20 are Open Water and Road Verge in kTerrainNames.
    if (k != 6 && k != 20) {  // water and road verges carry no scenery
      const int n = r.range(4, 12);
      for (int j = 0; j < n; ++j) {
        std::uint32_t idx = r.below(static_cast<std::uint32_t>(cat.scene_types));
        // About 4% of indices are invalid: half are 0xFFFFFFFF, and half fall in
        // scene_types..scene_types+9.
        if (r.chance(40))
          idx = r.chance(500) ? 0xFFFFFFFFu
                              : static_cast<std::uint32_t>(cat.scene_types) + r.below(10);
        tt.scene_type_indices.push_back(idx);
      }
    }
    td.terrain_types.push_back(std::move(tt));
  }
  td.scalar_1 = r.u32();
  td.scalar_2 = r.u32();
  td.pairs_1 = word_list<2>(r, 6);
  td.pairs_3 = word_list<2>(r, 3);  // pairs_2 stays empty
  td.word_records = word_list<11>(r, 5);
  if (g.parts_mask & dat::kRegionHasMisc) {
    const auto w = words<6>(r);
    g.misc = dat::RegionMisc{w[0], w[1], w[2], w[3], w[4], w[5]};
  }
  return g;
}

// Fields are written in the order the decoder reads them, all through one TextEncoder.
std::vector<std::uint8_t> write_region(const dat::Region& g) {
  ByteWriter w;
  TextEncoder te;
  w.u32(g.id).u32(g.header_1).u32(g.header_2);
  te.write(w, g.name);
  for (const std::uint32_t p : g.params) w.u32(p);
  for (const float h : g.land_height_table) w.f32(h);

  const dat::GameTime& t = g.game_time;
  w.f64(t.value).u32(t.scalar_1).u32(t.scalar_2).u32(t.scalar_3);
  te.write(w, t.name);
  w.u32(static_cast<std::uint32_t>(t.times_of_day.size()));
  for (const auto& d : t.times_of_day) {
    // The flag word is 1 or 17, depending on bit 4 of the scalar.
    w.u32(d.scalar).u32(d.flag ? 1u + (d.scalar & 0x10u) : 0u);  // any nonzero word is true
    te.write(w, d.name);
  }
  w.u32(static_cast<std::uint32_t>(t.names.size()));
  for (const auto& n : t.names) te.write(w, n);
  w.u32(static_cast<std::uint32_t>(t.seasons.size()));
  for (const auto& s : t.seasons) {
    w.u32(s.scalar);
    te.write(w, s.name);
  }

  // Optional parts are written when their field is present, not by testing the mask; make_region
  // keeps the two in step.
  w.u32(g.parts_mask);
  if (g.sky) {
    w.f64(g.sky->value_1).f64(g.sky->value_2).align4();
    w.u32(static_cast<std::uint32_t>(g.sky->day_groups.size()));
    for (const auto& d : g.sky->day_groups) {
      w.u32(d.scalar);
      te.write(w, d.name);
      w.u32(static_cast<std::uint32_t>(d.sky_objects.size()));
      for (const auto& o : d.sky_objects) {
        for (const std::uint32_t v : o) w.u32(v);
      }
      w.u32(static_cast<std::uint32_t>(d.times.size()));
      for (const auto& st : d.times) {
        for (const std::uint32_t v :
             {st.scalar_1, st.scalar_2, st.scalar_3, st.scalar_4, st.scalar_5, st.scalar_6,
              st.scalar_7, st.scalar_8, st.scalar_9, st.scalar_10, st.scalar_11})
          w.u32(v);
        w.u32(static_cast<std::uint32_t>(st.entries.size()));
        for (const auto& e : st.entries) {
          for (const std::uint32_t v : e) w.u32(v);
        }
      }
    }
  }
  if (g.sound) write_sound_desc(w, *g.sound);
  if (g.scene) write_scene_desc(w, *g.scene);
  const dat::TerrainDesc& td = g.terrain;
  w.u32(static_cast<std::uint32_t>(td.terrain_types.size()));
  for (const auto& tt : td.terrain_types) {
    te.write(w, tt.name);
    w.u32(tt.scalar).u32(static_cast<std::uint32_t>(tt.scene_type_indices.size()));
    for (const std::uint32_t i : tt.scene_type_indices) w.u32(i);
  }
  w.u32(td.scalar_1).u32(td.scalar_2);
  // Each list is preceded by its count, so the empty pairs_2 writes just a zero.
  for (const auto* pairs : {&td.pairs_1, &td.pairs_2, &td.pairs_3}) {
    w.u32(static_cast<std::uint32_t>(pairs->size()));
    for (const auto& p : *pairs) w.u32(p[0]).u32(p[1]);
  }
  w.u32(static_cast<std::uint32_t>(td.word_records.size()));
  for (const auto& rec : td.word_records) {
    for (const std::uint32_t v : rec) w.u32(v);
  }
  if (g.misc) write_region_misc(w, *g.misc);
  return w.take();
}

}  // namespace strewmill::worldgen::detail
