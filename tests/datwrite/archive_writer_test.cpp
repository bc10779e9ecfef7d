/*
 * Checks the archive writing library by reading back everything it produces with the dat reader,
 * so writer and reader must agree byte for byte. `compress_lrs` output must decompress to its
 * input. `ArchiveWriter` gathers records (a later `add` of an id replaces the earlier one) and
 * then either writes a file or returns the same bytes as an in-memory image. `ArchiveStream` emits
 * each record's blocks as it is added, to a file or to memory, and needs `finish()` before the
 * image is taken or the file is read. Scratch files live in a `TempDir`, and test data comes from
 * a seeded `make_data`, so every run sees the same inputs.
 */
#include "lib/datwrite/archive_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/dat/dat_database.h"
#include "lib/dat/decompress.h"

namespace strewmill::datwrite {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Scratch directory that lives as long as the object; if `mkdtemp` fails, `path_` stays empty and
// the destructor deletes nothing.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X's in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/strewmill-writer-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Random bytes of several kinds: noise, short repeated phrases, long runs.
Bytes make_data(std::mt19937& rng, std::size_t size) {
  Bytes b(size);
  // Picks one of three shapes per call: case 1 repeats a 1 to 40 byte phrase whose first byte is
  // one of 0 to 3, and the default makes runs of 300 equal bytes (bytes 0 to 299 are 0, 300 to 599
  // are 1, and so on).
  switch (rng() % 3) {
    case 0:
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      break;
    case 1: {
      const std::size_t period = 1 + rng() % 40;
      for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i % period == 0 ? rng() % 4 : 'a' + (i % period) % 26);
      break;
    }
    default:
      for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i / 300) & 0xFF);
  }
  return b;
}

// Reads four bytes at `at` in host byte order; the caller must keep `at + 4` within the image.
std::uint32_t read_u32(const Bytes& image, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

TEST(CompressLrs, RoundTripsThroughTheReader) {
  std::mt19937 rng(7);
  // Includes the empty input and inputs of one to three bytes, which are shorter than any
  // back-reference.
  std::vector<Bytes> inputs = {{}, {1}, {1, 2}, {1, 1, 1}, Bytes(10000, 0), make_data(rng, 100000)};
  // Periods at the window's edge: 4095 is reachable, 4096 and 4097 are not.
  for (std::size_t period : {4094u, 4095u, 4096u, 4097u}) {
    Bytes b(period);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    Bytes twice = b;
    twice.insert(twice.end(), b.begin(), b.end());
    inputs.push_back(std::move(twice));
  }
  for (int i = 0; i < 200; ++i) inputs.push_back(make_data(rng, rng() % 5000));

  for (const Bytes& in : inputs) {
    const Bytes packed = compress_lrs(in);
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(read_u32(packed, 0), in.size());
    ASSERT_EQ(dat::decompress_lrs(packed), in) << "input of " << in.size() << " bytes";
  }
  // A run uses overlapping back-references: 17 bytes per 2-byte item.
  EXPECT_LT(compress_lrs(Bytes(10000, 0)).size(), 10000u / 7);
  Bytes repeated = inputs[6];  // two copies of 4095 random bytes
  EXPECT_LT(compress_lrs(repeated).size(), repeated.size() * 3 / 4);
}

// One archive layout to test: its block size, how many distinct ids to write, and the largest
// random record size.
struct Shape {
  std::uint32_t block_size;
  int records;
  std::size_t max_size;
};

// Thousands of records of random sizes (empty, inside one block, exact
// multiples of the payload, long chains), compressed or not, written to a
// file and read back through the real reader.
TEST(ArchiveWriter, RoundTripsRecordsOfEveryShape) {
  const Shape shapes[] = {
      {5, 300, 40}, {16, 1000, 300}, {256, 5000, 3000}, {1024, 2000, 20000}, {4096, 800, 70000},
  };
  TempDir dir;
  std::mt19937 rng(2024);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.block_size);
    // Each block keeps 4 bytes for itself, so a 64-byte block carries 60 bytes of record data.
    const std::uint32_t payload = shape.block_size - 4;
    ArchiveWriter writer(shape.block_size);
    std::map<std::uint32_t, std::pair<Bytes, bool>> expected;
    // Random ids can repeat. The map keeps only the latest data for an id, matching the writer's
    // replace-on-add, and the loop runs until that many distinct ids exist.
    while (expected.size() < static_cast<std::size_t>(shape.records)) {
      const std::uint32_t id = static_cast<std::uint32_t>(rng());
      std::size_t size;
      switch (rng() % 5) {
        case 0:
          size = 0;
          break;
        case 1:
          // Exact multiples of the payload, one to three blocks, fill their last block completely.
          size = payload * (1 + rng() % 3);
          break;
        case 2:
          size = rng() % (payload + 1);
          break;
        default:
          size = rng() % (shape.max_size + 1);
      }
      const bool compress = rng() % 2 == 0;
      Bytes data = make_data(rng, size);
      writer.add(id, data, compress);
      expected[id] = {std::move(data), compress};
    }
    const auto path = dir / ("shape" + std::to_string(shape.block_size) + ".dat");
    auto written = writer.write(path);
    ASSERT_TRUE(written) << written.error();

    auto db = dat::DatDatabase::open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(db->header().block_size, shape.block_size);
    // The header must record the true length of the file on disk.
    EXPECT_EQ(db->header().file_size, std::filesystem::file_size(path));
    ASSERT_EQ(db->size(), expected.size());
    for (const auto& [id, e] : db->directory()) {
      auto it = expected.find(id);
      ASSERT_NE(it, expected.end()) << id;
      // The directory flag must match the compression requested for the id's final `add`.
      EXPECT_EQ(e.compressed(), it->second.second) << id;
    }
    for (const auto& [id, want] : expected) {
      auto got = db->get_file(id);
      ASSERT_TRUE(got) << id << ": " << got.error().message();
      ASSERT_EQ(*got, want.first) << id;
    }
  }
}

TEST(ArchiveWriter, DirectoryGrowsIntoSeveralLevels) {
  // 61 entries fit one leaf; 3843 two levels; more need a third.
  for (int n : {61, 62, 3843, 3844, 20000}) {
    ArchiveWriter writer(1024);
    // Ids `i * 3 + 1` are distinct and never zero; each record is empty.
    for (int i = 0; i < n; ++i) writer.add(static_cast<std::uint32_t>(i * 3 + 1), {});
    auto image = writer.image();
    ASSERT_TRUE(image) << image.error();
    int depth = 0;
    // Starting from the offset stored at byte 352, it follows the word at `node + 4` until that
    // word is 0, so `depth` counts the nodes on that chain.
    for (std::uint32_t node = read_u32(*image, 352); node != 0; node = read_u32(*image, node + 4))
      ++depth;
    EXPECT_EQ(depth, n <= 61 ? 1 : n <= 3843 ? 2 : 3) << n;

    TempDir dir;
    ASSERT_TRUE(write_file(dir / "a.dat", *image));
    auto db = dat::DatDatabase::open(dir / "a.dat");
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_EQ(db->size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(db->contains(static_cast<std::uint32_t>(i * 3 + 1)));
  }
}

TEST(ArchiveWriter, FileAndImageAgreeAndLaterAddsReplace) {
  ArchiveWriter writer(64);
  // `header()` gives write access; the magic set here must survive into the file.
  writer.header().magic = 0x1234;
  writer.add(5, {1, 2, 3});
  writer.add(9, Bytes(500, 7), true);
  // Replaces id 5's record, so the writer still holds two ids.
  writer.add(5, {4, 5});
  EXPECT_EQ(writer.size(), 2u);

  TempDir dir;
  ASSERT_TRUE(writer.write(dir / "a.dat"));
  std::ifstream in(dir / "a.dat", std::ios::binary);
  // The extra parentheses keep this a variable definition rather than a function declaration.
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = writer.image();
  ASSERT_TRUE(image);
  EXPECT_EQ(file, *image);

  auto db = dat::DatDatabase::open(dir / "a.dat");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->header().magic, 0x1234u);
  EXPECT_EQ(*db->get_file(5), (Bytes{4, 5}));
  EXPECT_EQ(*db->get_file(9), Bytes(500, 7));
}

TEST(ArchiveWriter, RefusesBlockSizesWithoutPayload) {
  // With 0 or 4 bytes per block, nothing is left for record data, so both `image()` and
  // `in_memory` must fail.
  for (std::uint32_t bs : {0u, 4u}) {
    ArchiveWriter writer(bs);
    writer.add(1, {1});
    EXPECT_FALSE(writer.image()) << bs;
    dat::DatHeader h;
    h.block_size = bs;
    EXPECT_FALSE(ArchiveStream::in_memory(h)) << bs;
  }
}

// Streamed to a file or built in memory, record by record: the same bytes,
// each record's blocks written as it arrives (an empty one takes none).
TEST(ArchiveStream, FileAndMemoryAgreeAndRecordsGoOutAsTheyArrive) {
  dat::DatHeader h;
  h.block_size = 64;
  h.magic = 0x5442;
  TempDir dir;
  auto file = ArchiveStream::to_file(dir / "a.dat", h);
  auto memory = ArchiveStream::in_memory(h);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(memory) << memory.error();
  const std::vector<std::pair<std::uint32_t, Bytes>> records = {
      {9, Bytes(60, 1)}, {3, {}}, {7, Bytes(61, 2)}, {5, Bytes(500, 3)}};
  // Before any record, the stream already holds `kFirstBlock` bytes.
  EXPECT_EQ(file->size(), kFirstBlock);
  for (const auto& [id, bytes] : records) {
    const std::uint64_t before = file->size();
    const bool compress = id == 5;
    ASSERT_TRUE(file->add(id, bytes, compress));
    ASSERT_TRUE(memory->add(id, bytes, compress));
    const std::size_t stored = compress ? compress_lrs(bytes).size() : bytes.size();
    // Each record takes ceil(stored / 60) blocks of 64 bytes. Id 9 with 60 bytes takes 64, id 3
    // (empty) takes 0, and id 7 with 61 bytes takes 128.
    EXPECT_EQ(file->size() - before, (stored + 59) / 60 * 64) << id;
    EXPECT_EQ(memory->size(), file->size());
  }
  // The empty record still counts as a record.
  EXPECT_EQ(file->records(), 4u);
  ASSERT_TRUE(file->finish());
  ASSERT_TRUE(memory->finish());
  const Bytes image = memory->take_image();
  std::ifstream in(dir / "a.dat", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), image);

  auto db = dat::DatDatabase::open(dir / "a.dat");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->header().magic, 0x5442u);
  EXPECT_EQ(db->header().file_size, image.size());
  for (const auto& [id, bytes] : records) EXPECT_EQ(*db->get_file(id), bytes) << id;
  ASSERT_NE(db->directory().find(5), nullptr);
  EXPECT_TRUE(db->directory().find(5)->compressed());
}

TEST(ArchiveStream, RefusesRepeatedIdsLateAddsAndUnwritablePaths) {
  dat::DatHeader h;
  h.block_size = 64;
  auto twice = ArchiveStream::in_memory(h);
  const Bytes one = {1};
  // `add` accepts a repeated id; only `finish` reports it, writing the id as eight hex digits.
  ASSERT_TRUE(twice->add(4, one) && twice->add(4, one));
  auto finished = twice->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "record 00000004 written twice");

  auto done = ArchiveStream::in_memory(h);
  // An empty stream can finish; after that, both `add` and a second `finish` fail.
  ASSERT_TRUE(done->finish());
  EXPECT_FALSE(done->add(1, one));
  EXPECT_FALSE(done->finish());

  TempDir dir;
  // The parent directories do not exist, so opening the file must fail at creation.
  auto missing = ArchiveStream::to_file(dir / "no/such/dir/a.dat", h);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot write"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace strewmill::datwrite
