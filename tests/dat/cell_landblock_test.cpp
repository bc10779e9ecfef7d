/*
 * Tests how CellLandblock records decode. Each test encodes a landblock with datwrite, or writes
 * raw bytes with ByteWriter, and checks the result of CellLandblock::unpack. The checks cover
 * exact and over-long round trips, the column-major vertex index, the bit fields of a terrain
 * word, the error context for every truncated length, and reading a compressed record back through
 * an archive file opened with DatDatabase.
 */
#include "lib/dat/cell_landblock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/dat/dat_database.h"
#include "lib/dat/landblock_info.h"
#include "tests/support/process.h"
#include "lib/datwrite/archive_writer.h"
#include "lib/datwrite/land_records.h"

namespace strewmill::dat {
namespace {

// Gives every vertex its own terrain and height so that a swapped or shifted vertex fails the
// equality checks. For i up to 80, terrain reaches 0x8000 + 0x5050 = 0xD050 and height falls to
// 255 - 240 = 15, so neither value wraps.
CellLandblock sample_landblock() {
  CellLandblock lb;
  lb.id = 0xA9B4FFFF;
  lb.has_objects = 0x12345678;
  for (int i = 0; i < kLandblockVertices; ++i) {
    lb.terrain[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0101 * i + 0x8000);
    lb.height[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - 3 * i);
  }
  return lb;
}

TEST(CellLandblock, RoundTripOfExactAndLongerRecords) {
  const CellLandblock lb = sample_landblock();
  auto bytes = datwrite::encode_cell_landblock(lb);
  // The layout written in the next test is a u32 id, a u32 has_objects, 81 u16 terrain words and
  // 81 u8 heights.
  ASSERT_EQ(bytes.size(), CellLandblock::kSize);
  auto d = CellLandblock::unpack(bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, lb);

  // Bytes past the fixed record size are ignored, so a longer buffer decodes to the same
  // landblock.
  bytes.insert(bytes.end(), {0xFF, 0xEE, 0xDD});
  d = CellLandblock::unpack(bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, lb);
}

TEST(CellLandblock, VertexOrderIsColumnMajor) {
  datwrite::ByteWriter w;
  w.u32(0x00000000).u32(0);  // an id unlike the requested one still decodes
  // Terrain word i is simply i, so a decoded value shows which slot it came from.
  for (int i = 0; i < 81; ++i) w.u16(static_cast<std::uint16_t>(i));
  // Heights are 100 + i, so they cannot be mistaken for terrain values.
  for (int i = 0; i < 81; ++i) w.u8(static_cast<std::uint8_t>(100 + i));
  auto d = CellLandblock::unpack(w.bytes());
  ASSERT_TRUE(d);
  // The three checks give vertex_index(x, y) = 9x + y, for example (8, 8) -> 72 + 8 = 80.
  EXPECT_EQ(vertex_index(8, 8), 80);
  EXPECT_EQ(vertex_index(1, 0), 9);
  EXPECT_EQ(vertex_index(0, 1), 1);
  EXPECT_EQ(d->terrain[static_cast<std::size_t>(vertex_index(1, 0))], 9);
  // Slot 80 holds 100 + 80 = 180.
  EXPECT_EQ(d->height[static_cast<std::size_t>(vertex_index(8, 8))], 180);
}

// The cases show road in bits 0-1, type in bits 2-6 and scene in bits 11-15. For 0x0803, bits 0-1
// give road 3 and bit 11 gives scene 1. For 0xF87C, 0x7C sets bits 2-6 (type 31) and 0xF800 sets
// bits 11-15 (scene 31).
TEST(CellLandblock, TerrainWordFields) {
  struct Case {
    std::uint16_t word;
    std::uint32_t road, type, scene;
  };
  const Case cases[] = {
      {0x0001, 1, 0, 0},   {0xF87C, 0, 31, 31},
      {0x0780, 0, 0, 0},  // bits 7 to 10 belong to no field
      {0xFFFF, 3, 31, 31}, {0x0803, 3, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(road_bits(c.word), c.road) << std::hex << c.word;
    EXPECT_EQ(terrain_type(c.word), c.type) << std::hex << c.word;
    EXPECT_EQ(scene_type(c.word), c.scene) << std::hex << c.word;
  }
}

// Every short record fails with one context naming the field it ends in; a
// short height array reports "not enough bytes in reader".
TEST(CellLandblock, TruncationNamesTheFieldThatEnded) {
  const auto bytes = datwrite::encode_cell_landblock(sample_landblock());
  // Tries every prefix length shorter than a whole record, including zero.
  for (std::size_t n = 0; n < CellLandblock::kSize; ++n) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    auto d = CellLandblock::unpack(cut);
    ASSERT_FALSE(d) << n;
    ASSERT_EQ(d.error().kind(), DatErrorKind::Decode) << n;
    const DecodeError& e = *d.error().decode_error();
    // Field byte ranges: id 0-3, has_objects 4-7, terrain 8-169 (81 words of 2 bytes), height from
    // 170.
    const char* field = n < 4 ? "id" : n < 8 ? "has_objects" : n < 170 ? "terrain" : "height";
    ASSERT_EQ(e.contexts().size(), 1u) << n;
    EXPECT_EQ(e.contexts()[0].text(),
              std::string("While parsing field '") + field + "' in CellLandblock")
        << n;
    // Scalar and terrain reads fail as EndOfData, but the height array fails as ShortArray with
    // its own cause text.
    if (n < 170) {
      EXPECT_EQ(e.kind(), DecodeErrorKind::EndOfData) << n;
      EXPECT_EQ(e.cause_text(), "failed to fill whole buffer") << n;
    } else {
      EXPECT_EQ(e.kind(), DecodeErrorKind::ShortArray) << n;
      EXPECT_EQ(e.cause_text(), "not enough bytes in reader") << n;
    }
  }
}

// Both cell records of a landblock, one stored compressed, come back intact
// through a real archive.
TEST(CellLandblock, DecodesFromAnArchive) {
  const CellLandblock lb = sample_landblock();
  LandblockInfo info;
  // Uses a different id in the same landblock from the terrain record, so both records sit in one
  // archive.
  info.id = 0xA9B4FFFE;
  BuildInfo b;
  b.model_id = 0x01000ABC;
  b.frame = {{10, 20, 30}, {1, 0, 0, 0}};
  info.buildings = {b};
  // Set to match the single building in the vector.
  info.num_buildings = 1;

  test_support::TempDir dir;
  datwrite::ArchiveWriter writer;
  // Only the terrain record is compressed, so get_file must handle both stored forms.
  writer.add(0xA9B4FFFF, datwrite::encode_cell_landblock(lb), /*compress=*/true);
  writer.add(0xA9B4FFFE, datwrite::encode_landblock_info(info));
  // The archive is written under the temporary directory and reopened by path, exercising the real
  // file reader.
  ASSERT_TRUE(writer.write(dir / "client_cell_1.dat"));

  auto db = DatDatabase::open(dir / "client_cell_1.dat");
  ASSERT_TRUE(db) << db.error().message();
  auto terrain_bytes = db->get_file(0xA9B4FFFF);
  ASSERT_TRUE(terrain_bytes) << terrain_bytes.error().message();
  auto terrain = CellLandblock::unpack(*terrain_bytes);
  ASSERT_TRUE(terrain);
  EXPECT_EQ(*terrain, lb);
  auto info_bytes = db->get_file(0xA9B4FFFE);
  ASSERT_TRUE(info_bytes) << info_bytes.error().message();
  auto decoded = LandblockInfo::unpack(*info_bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, info);
}

}  // namespace
}  // namespace strewmill::dat
