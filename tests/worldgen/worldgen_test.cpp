/*
 * Exercises the world generator end to end on a small spec. A suite-wide fixture generates the
 * world once into a temporary directory, and the tests compare those archives with a regeneration,
 * with pinned SHA-256 digests, with an ArchiveWriter image of the same records and with each
 * record's decoded value. Other tests stream records through for_each_world_record to check BSP
 * node codes, hook types, the skipped 0xFF row, padding and spec rejection. The last test bakes
 * the generated landblocks with the engine and counts the placements.
 */
#include "lib/worldgen/worldgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/common/sha256.h"
#include "lib/dat/dat_database.h"
#include "lib/datwrite/archive_writer.h"
#include "lib/engine/placement.h"
#include "tests/support/process.h"

namespace strewmill::worldgen {

using datwrite::ArchiveWriter;
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::TempDir;

Bytes read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Small but complete: a rectangle of six landblocks (the hi corner without
// terrain), multi-level directories in every archive, odd block sizes.
WorldSpec small_spec() {
  WorldSpec spec;
  spec.seed = 7;
  // The range is a rectangle over both bytes: high bytes 0xA9..0xAA by low bytes 0xB3..0xB5, so 2
  // × 3 = 6 landblocks, with 0xAAB5 as the hi corner.
  spec.lb_lo = 0xA9B3;
  spec.lb_hi = 0xAAB5;
  spec.scenes = 40;
  spec.objects_per_scene = 6;
  spec.block_size = 300;
  spec.cell_block_size = 64;
  spec.filler_entries = 60;
  return spec;
}

class WorldgenTest : public ::testing::Test {
 protected:
  // Generates once for every TEST_F of the suite; the tests that use it only read the files.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto r = generate_world(small_spec(), dir_->path());
    ASSERT_TRUE(r) << r.error();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path file(WorldArchive a) { return dir_->path() / world_file_name(a); }

  static TempDir* dir_;
};
TempDir* WorldgenTest::dir_ = nullptr;

TEST_F(WorldgenTest, SameSpecGivesIdenticalBytesAndSeedMatters) {
  TempDir again;
  ASSERT_TRUE(generate_world(small_spec(), again.path()));
  // Every archive must match byte for byte; after that, changing only the seed must alter the
  // portal archive.
  for (const WorldArchive a : kWorldArchives) {
    EXPECT_TRUE(read_all(file(a)) == read_all(again / world_file_name(a))) << world_file_name(a);
  }
  WorldSpec other = small_spec();
  other.seed = 8;
  TempDir reseeded;
  ASSERT_TRUE(generate_world(other, reseeded.path()));
  EXPECT_FALSE(read_all(file(WorldArchive::portal)) ==
               read_all(reseeded / world_file_name(WorldArchive::portal)));
}

// Same options, same bytes, whichever compiler or build type made the
// generator: the small world keeps these digests.
TEST_F(WorldgenTest, KeepsItsBytesAcrossBuilds) {
  // Digests of the three files written by SetUpTestSuite, so any change in what the generator
  // writes fails this test.
  const std::map<WorldArchive, std::string> want = {
      {WorldArchive::portal, "5c7d8d7035f27f0655c9b56af1b8d20f400bb144e99b309f6e4febcd508b42d1"},
      {WorldArchive::cell, "8779103739db29a6de25bba54ce862d810ed9a53cb22e942b61354b296de7b1a"},
      {WorldArchive::local, "c959bdc4abf2af9fd9c82c2cadc2d48356628ea0763b175d12d888e228393be4"}};
  for (const auto& [a, digest] : want) {
    auto got = common::sha256_file(file(a));
    ASSERT_TRUE(got.ok()) << world_file_name(a);
    EXPECT_EQ(*got, digest) << world_file_name(a);
  }
}

// The streamed archives are byte for byte what ArchiveWriter makes of the
// same records.
TEST_F(WorldgenTest, StreamedArchivesMatchArchiveWriter) {
  for (const WorldArchive a : kWorldArchives) {
    // The writer gets the same header as the streamed archive, so the comparison covers header
    // fields as well as records and directory.
    const dat::DatHeader h = world_header(small_spec(), a);
    ArchiveWriter writer(h.block_size);
    writer.header() = h;
    ASSERT_TRUE(for_each_world_record(small_spec(), a,
                                      [&](WorldRecord& rec) -> common::Result<void, std::string> {
                                        // Records go in in the order the generator yields them,
                                        // with the same compression flag.
                                        writer.add(rec.id, rec.bytes, rec.compress);
                                        return {};
                                      }));
    auto image = writer.image();
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(*image == read_all(file(a))) << world_file_name(a);
  }
}

// Asserts that decoding succeeded before comparing, and prints the record id in hex to locate a
// failure.
template <class T>
void expect_decodes_to(const T& meant, std::optional<T> decoded, std::uint32_t id) {
  ASSERT_TRUE(decoded.has_value()) << std::hex << id;
  EXPECT_TRUE(*decoded == meant) << "record 0x" << std::hex << id;
}

// For types whose unpack reads from a Cursor; a failed unpack becomes nullopt.
template <class T>
std::optional<T> unpack_cursor(const Bytes& bytes) {
  dat::Cursor cur(bytes);
  auto r = T::unpack(cur);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

// For types whose unpack takes the byte vector directly, here CellLandblock and LandblockInfo.
template <class T>
std::optional<T> unpack_span(const Bytes& bytes) {
  auto r = T::unpack(bytes);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

TEST_F(WorldgenTest, EveryRecordDecodesToWhatWasMeant) {
  std::map<WorldArchive, std::size_t> kinds_seen;
  for (const WorldArchive a : kWorldArchives) {
    auto db = dat::DatDatabase::open(file(a));
    ASSERT_TRUE(db) << db.error().message();
    std::size_t count = 0;
    std::size_t compressed = 0;
    ASSERT_TRUE(for_each_world_record(
        small_spec(), a, [&](WorldRecord& rec) -> common::Result<void, std::string> {
          ++count;
          compressed += rec.compress ? 1 : 0;
          auto bytes = db->get_file(rec.id);
          EXPECT_TRUE(bytes) << std::hex << rec.id;
          // A missing record is already reported; returning an empty result lets the walk go on to
          // the remaining records.
          if (!bytes) return {};
          EXPECT_TRUE(*bytes == rec.bytes) << std::hex << rec.id;
          // Values of any other variant alternative are checked only by the byte comparison above.
          if (const auto* v = std::get_if<dat::Region>(&rec.value)) {
            expect_decodes_to(*v, unpack_cursor<dat::Region>(*bytes), rec.id);
          } else if (const auto* v = std::get_if<dat::Scene>(&rec.value)) {
            expect_decodes_to(*v, unpack_cursor<dat::Scene>(*bytes), rec.id);
          } else if (const auto* v = std::get_if<dat::GfxObj>(&rec.value)) {
            expect_decodes_to(*v, unpack_cursor<dat::GfxObj>(*bytes), rec.id);
          } else if (const auto* v = std::get_if<dat::SetupModel>(&rec.value)) {
            expect_decodes_to(*v, unpack_cursor<dat::SetupModel>(*bytes), rec.id);
          } else if (const auto* v = std::get_if<dat::CellLandblock>(&rec.value)) {
            expect_decodes_to(*v, unpack_span<dat::CellLandblock>(*bytes), rec.id);
          } else if (const auto* v = std::get_if<dat::LandblockInfo>(&rec.value)) {
            expect_decodes_to(*v, unpack_span<dat::LandblockInfo>(*bytes), rec.id);
          }
          return {};
        }));
    // Equal counts mean the archive holds no record beyond those the generator yields.
    EXPECT_EQ(count, db->size()) << world_file_name(a);
    // Each archive must hold at least one compressed record, so the compressed path is covered in
    // each.
    EXPECT_GT(compressed, 0u) << world_file_name(a);
    for (const auto& [id, entry] : db->directory()) {
      // No directory id may have a type byte of 0x01..0x78 together with 0xFF in the next byte;
      // the edge spec below checks the same row from the landblock side.
      const std::uint32_t tt = id >> 24;
      EXPECT_FALSE(tt >= 0x01 && tt <= 0x78 && ((id >> 16) & 0xFF) == 0xFF) << std::hex << id;
    }
  }
}

// Gathers the four-character type of every reachable internal node, plus "LEAF" and "PORT" for
// those two node forms.
void collect_codes(const dat::BspNode& n, std::set<std::string>& codes) {
  if (n.leaf() != nullptr) {
    codes.insert("LEAF");
  } else if (const auto* p = n.portal()) {
    codes.insert("PORT");
    collect_codes(*p->pos_child, codes);
    collect_codes(*p->neg_child, codes);
  } else {
    const auto* i = n.internal();
    std::string c;
    // Low byte first: a node_type whose bytes, from least significant, are 'B', 'P', 'I', 'N'
    // yields "BPIN".
    for (int k = 0; k < 4; ++k) c.push_back(static_cast<char>((i->node_type >> (8 * k)) & 0xFF));
    codes.insert(c);
    if (i->pos_child) collect_codes(*i->pos_child, codes);
    if (i->neg_child) collect_codes(*i->neg_child, codes);
  }
}

TEST(WorldgenContent, CoversEveryNodeCodeHookTypeAndSkipsModderLandblocks) {
  std::set<std::string> physics, drawing;
  std::set<std::uint32_t> hooks;
  ASSERT_TRUE(for_each_world_record(small_spec(), WorldArchive::portal,
                                    [&](WorldRecord& rec) -> common::Result<void, std::string> {
                                      if (const auto* g = std::get_if<dat::GfxObj>(&rec.value)) {
                                        // Physics and drawing trees fill separate sets, so each
                                        // code must occur in both kinds.
                                        if (g->physics_bsp) collect_codes(*g->physics_bsp, physics);
                                        if (g->drawing_bsp) collect_codes(*g->drawing_bsp, drawing);
                                      } else if (const auto* m =
                                                     std::get_if<dat::SetupModel>(&rec.value)) {
                                        for (const auto& [key, p] : m->placements)
                                          for (const auto& h : p.hooks) hooks.insert(h.hook_type);
                                      }
                                      return {};
                                    }));
  // A code only needs to appear somewhere across all graphics objects, not in every one.
  for (const char* code : {"BPIN", "BPnN", "BPIn", "BPnn", "BpIN", "BpnN", "PORT", "LEAF"}) {
    EXPECT_TRUE(physics.count(code) && drawing.count(code)) << code;
  }
  // Counts the distinct hook_type values across every setup placement.
  EXPECT_EQ(hooks.size(), 27u);

  // Row 0xFF: landblocks 0x70FF..0x78FF would carry modder-allocated ids.
  WorldSpec edge = small_spec();
  // As a rectangle this spans high bytes 0x70..0x7A and low bytes 0xFE..0xFF, so it contains
  // 0x70FF, 0x78FF, 0x79FF and 0x78FE.
  edge.lb_lo = 0x70FE;
  edge.lb_hi = 0x7AFF;
  edge.filler_entries = 0;
  std::set<std::uint32_t> landblocks;
  ASSERT_TRUE(for_each_world_record(edge, WorldArchive::cell,
                                    [&](WorldRecord& rec) -> common::Result<void, std::string> {
                                      landblocks.insert(rec.id >> 16);
                                      return {};
                                    }));
  // 0x70FF and 0x78FF are the two ends of the skipped row; 0x79FF lies past it and 0x78FE is not
  // in row 0xFF, so both of those are still generated.
  EXPECT_EQ(landblocks.count(0x78FF), 0u);
  EXPECT_EQ(landblocks.count(0x70FF), 0u);
  EXPECT_EQ(landblocks.count(0x79FF), 1u);
  EXPECT_EQ(landblocks.count(0x78FE), 1u);
}

TEST(WorldgenContent, PadGrowsEveryArchive) {
  WorldSpec spec = small_spec();
  spec.pad_mb = 2;
  TempDir dir;
  ASSERT_TRUE(generate_world(spec, dir.path()));
  for (const WorldArchive a : kWorldArchives) {
    // 2u << 20 is 2 MiB, matching the pad_mb of 2.
    EXPECT_GE(std::filesystem::file_size(dir / world_file_name(a)), 2u << 20) << world_file_name(a);
    auto db = dat::DatDatabase::open(dir / world_file_name(a));
    ASSERT_TRUE(db);
    // Padding must not displace records, so the portal archive still holds the region record; the
    // other archives pass this check unconditionally.
    EXPECT_TRUE(db->contains(kWorldRegionId) || a != WorldArchive::portal);
  }
}

TEST(WorldgenContent, PerArchivePadReplacesTheCommonOne) {
  WorldSpec spec = small_spec();
  spec.pad_mb = 2;
  // The cell and local values override pad_mb for those archives, while portal keeps the common 2.
  spec.archive_pad_mb[static_cast<std::size_t>(WorldArchive::cell)] = 3;
  spec.archive_pad_mb[static_cast<std::size_t>(WorldArchive::local)] = 0;
  TempDir dir;
  ASSERT_TRUE(generate_world(spec, dir.path()));
  const auto size = [&](WorldArchive a) {
    return std::filesystem::file_size(dir / world_file_name(a));
  };
  EXPECT_GE(size(WorldArchive::portal), 2u << 20);
  EXPECT_GE(size(WorldArchive::cell), 3u << 20);
  // Local's 0 replaces the common 2 rather than adding to it, so that file stays under 1 MiB.
  EXPECT_LT(size(WorldArchive::local), 1u << 20);

  // A portal pad of 4096 is rejected by validation, although the other values were accepted.
  spec.archive_pad_mb[static_cast<std::size_t>(WorldArchive::portal)] = 4096;
  EXPECT_FALSE(validate_world_spec(spec));
}

TEST(WorldgenContent, RejectsBadSpecs) {
  WorldSpec crossed = small_spec();
  crossed.lb_lo = 0xAAB3;
  crossed.lb_hi = 0xA9B5;
  WorldSpec tiny_blocks = small_spec();
  tiny_blocks.cell_block_size = 4;
  WorldSpec no_scenes = small_spec();
  no_scenes.scenes = 0;
  TempDir dir;
  // Each spec has one fault: crossed corners, a cell block size of 4, or zero scenes.
  for (const WorldSpec& spec : {crossed, tiny_blocks, no_scenes}) {
    EXPECT_FALSE(generate_world(spec, dir.path()));
  }
  // A rejected spec writes nothing into the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The point of the generator: baked with the engine, its landblocks carry
// plenty of scenery, and buildings and missing meshes take some away.
TEST_F(WorldgenTest, LandblocksGetScenery) {
  auto portal = dat::DatDatabase::open(file(WorldArchive::portal));
  auto cell = dat::DatDatabase::open(file(WorldArchive::cell));
  ASSERT_TRUE(portal && cell);
  auto region_bytes = portal->get_file(kWorldRegionId);
  ASSERT_TRUE(region_bytes);
  dat::Cursor rc(*region_bytes);
  auto region = dat::Region::unpack(rc);
  ASSERT_TRUE(region);

  // Caches vertex lists by id; nullopt marks ids with no usable mesh so they are not read again.
  std::map<std::uint32_t, std::optional<std::vector<common::Vector3>>> meshes;
  auto gfx_points = [&](std::uint32_t id, std::vector<common::Vector3>& out) {
    auto b = portal->get_file(id);
    if (!b) return;
    dat::Cursor c(*b);
    auto g = dat::GfxObj::unpack(c);
    if (!g) return;
    for (const auto& [vid, v] : g->vertex_array.vertices) out.push_back(v.origin);
  };
  auto mesh_lookup = [&](std::uint32_t id) -> const std::vector<common::Vector3>* {
    auto it = meshes.find(id);
    if (it == meshes.end()) {
      std::vector<common::Vector3> points;
      // Ids with top byte 0x01 are read as one GfxObj and ids with 0x02 as a SetupModel whose
      // parts' vertices are pooled; any other id gets no mesh.
      if (id >> 24 == 0x01) {
        gfx_points(id, points);
      } else if (id >> 24 == 0x02) {
        if (auto b = portal->get_file(id)) {
          dat::Cursor c(*b);
          if (auto m = dat::SetupModel::unpack(c)) {
            for (const std::uint32_t part : m->part_ids) gfx_points(part, points);
          }
        }
      }
      // An empty point list is stored as nullopt, so a missing record, a failed decode and a mesh
      // without vertices all return nullptr.
      it = meshes.emplace(id, points.empty() ? std::nullopt : std::optional(std::move(points)))
               .first;
    }
    return it->second ? &*it->second : nullptr;
  };
  auto scene_lookup = [&](std::uint32_t id) -> std::optional<dat::Scene> {
    auto b = portal->get_file(id);
    if (!b) return std::nullopt;
    dat::Cursor c(*b);
    auto s = dat::Scene::unpack(c);
    if (!s) return std::nullopt;
    return std::move(s).value();
  };

  std::size_t landblocks = 0, placements = 0, buildings = 0;
  // These are the five landblocks of the rectangle that have terrain; 0xAAB5 is left out.
  for (std::uint32_t lb : {0xA9B3u, 0xA9B4u, 0xA9B5u, 0xAAB3u, 0xAAB4u}) {
    auto t = cell->get_file((lb << 16) | 0xFFFF);
    ASSERT_TRUE(t) << std::hex << lb;
    auto terrain = dat::CellLandblock::unpack(*t);
    ASSERT_TRUE(terrain);
    std::vector<engine::Box> boxes;
    // The info record is optional; a building counts only if its model resolves to a mesh, which
    // then becomes a box that the bake takes into account.
    if (auto i = cell->get_file((lb << 16) | 0xFFFE)) {
      auto info = dat::LandblockInfo::unpack(*i);
      ASSERT_TRUE(info);
      for (const auto& b : info->buildings) {
        if (const auto* mesh = mesh_lookup(b.model_id))
          boxes.push_back(engine::building_box(*mesh, b.frame));
      }
    }
    buildings += boxes.size();
    // Gives the placements for one landblock, baked in AceCompat mode with that landblock's
    // building boxes.
    placements += engine::bake_landblock_impl(*region, *terrain, lb << 16, scene_lookup,
                                              mesh_lookup, boxes, engine::BakeMode::AceCompat)
                      .size();
    ++landblocks;
  }
  EXPECT_FALSE(cell->contains(0xAAB5FFFFu));  // the hi corner has no terrain
  EXPECT_GT(buildings, 0u);
  // Integer average over the five landblocks: for example, 299 placements give 59 and fail.
  EXPECT_GE(placements / landblocks, 60u) << placements << " placements";
}

}  // namespace
}  // namespace strewmill::worldgen
