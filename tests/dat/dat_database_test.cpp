/*
 * Tests DatDatabase::open and its lookups against archive images that the ArchiveTest fixture
 * writes to a temporary directory. The cases are: path errors for missing files and directories; a
 * header kept field by field with an empty directory; error contexts for truncated headers; an OS
 * read error as the decode cause; and file descriptor release when owners are moved or replaced.
 */
#include "lib/dat/dat_database.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/dat/archive_files.h"

namespace strewmill::dat {
namespace {

using datwrite::RawArchive;

// Adds nothing to ArchiveTest; it supplies dir_, open() and write(), which are used below.
class DatDatabaseTest : public ArchiveTest {};

TEST_F(DatDatabaseTest, OpenFailsWithPathErrorForMissingFilesAndDirectories) {
  const auto missing = dir_ / "nope.dat";
  auto r = DatDatabase::open(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatErrorKind::PathError);
  // The message appends the operating system's text and errno; ENOENT is 2.
  EXPECT_EQ(r.error().message(), "Failed to open file at " + missing.string() +
                                     ": No such file or directory (os error 2)");

  // Opening a directory is also a PathError, here with EISDIR (21).
  auto d = DatDatabase::open(dir_);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind(), DatErrorKind::PathError);
  EXPECT_EQ(d.error().message(),
            "Failed to open file at " + dir_.string() + ": Is a directory (os error 21)");
}

TEST_F(DatDatabaseTest, HeaderIsStoredAsReadAndEmptyRootMeansEmptyDirectory) {
  RawArchive raw(1024);
  DatHeader& h = raw.header();
  // Each field gets a distinct value so that a swapped or dropped field breaks the comparison.
  h.magic = 0x11;
  h.dataset = 0x22;
  h.subset = 0x33;
  h.free_head = 0x44;
  h.free_tail = 0x55;
  h.free_count = 0x66;
  h.new_lru = 0x77;
  h.old_lru = 0x88;
  h.use_lru = 0x99;
  h.master_map_id = 0xAA;
  h.engine_version = 0xBB;
  h.game_version = 0xCC;
  for (std::uint8_t i = 0; i < 16; ++i) h.version_string[i] = static_cast<std::uint8_t>(0xF0 + i);
  h.version_minor = 0xDD;
  DatHeader expected = h;
  // The stored file_size is expected to equal raw.end(), not a value set here.
  expected.file_size = raw.end();

  auto db = open(raw);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->header(), expected);
  EXPECT_EQ(db->size(), 0u);
  EXPECT_EQ(db->directory().begin(), db->directory().end());
  auto missing = db->get_file(0x13000000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatErrorKind::NotFound);
  // The id is printed as eight uppercase hex digits.
  EXPECT_EQ(missing.error().message(), "File ID 13000000 not found in provider");
}

TEST_F(DatDatabaseTest, ShortHeaderNamesTheFirstIncompleteField) {
  struct Case {
    std::size_t length;
    const char* field;
  };
  // Field end offsets implied by the cases: magic ends at byte 324, so any shorter cut reports
  // magic. Then game_version ends at 380, version_string fills bytes 380-395 and version_minor
  // fills 396-399, giving a 400-byte header.
  const Case cases[] = {
      {0, "magic"},
      {100, "magic"},
      {323, "magic"},
      {324, "block_size"},
      {355, "root_offset"},
      {379, "game_version"},
      {380, "version_string"},
      {395, "version_string"},
      {396, "version_minor"},
      {399, "version_minor"},
  };
  Bytes image = RawArchive(1024).image();
  for (const Case& c : cases) {
    // Feeds only the first c.length bytes of a valid empty archive.
    auto db = open(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.length)));
    ASSERT_FALSE(db) << c.length;
    const DatError& e = db.error();
    EXPECT_EQ(e.kind(), DatErrorKind::Decode) << c.length;
    ASSERT_EQ(e.decode_error()->contexts().size(), 1u) << c.length;
    EXPECT_EQ(innermost_context(e),
              std::string("While parsing field '") + c.field + "' in DatHeader")
        << c.length;
    // Every short header gives the same end-of-data cause, whichever field it stops in.
    EXPECT_EQ(e.decode_error()->cause_text(), "failed to fill whole buffer");
  }
  // 400 bytes are a whole header: an empty archive.
  EXPECT_TRUE(open(Bytes(image.begin(), image.begin() + 400)));
}

TEST_F(DatDatabaseTest, OsErrorWhileReadingTheHeaderIsTheCause) {
  // Reading this process's unmapped low memory fails with EIO.
  auto db = DatDatabase::open("/proc/self/mem");
  ASSERT_FALSE(db);
  ASSERT_EQ(db.error().kind(), DatErrorKind::Decode);
  EXPECT_EQ(innermost_context(db.error()), "While parsing field 'magic' in DatHeader");
  // The cause keeps the OS text for EIO (5) rather than mapping it to end of data.
  EXPECT_EQ(db.error().decode_error()->cause_text(), "Input/output error (os error 5)");
}

// Counts entries in /proc/self/fd. Any descriptor the iteration itself holds is counted in every
// call alike, so only differences between calls matter.
std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(DatDatabaseTest, FileIsClosedWhenTheLastOwnerGoes) {
  const auto path = write(RawArchive(1024).image());
  const std::size_t before = open_fd_count();
  {
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db);
    // Moving out of the expected and then into another object must neither open nor close a file.
    DatDatabase moved = std::move(db).value();
    DatDatabase assigned = std::move(moved);
    auto other = DatDatabase::open(path);
    ASSERT_TRUE(other);
    // Move assignment drops the old file, so only the second open is still held, one above the
    // baseline.
    assigned = std::move(other).value();  // closes the first file
    EXPECT_EQ(open_fd_count(), before + 1);
  }
  // Leaving the scope destroys the last owner, so the count returns to the baseline.
  EXPECT_EQ(open_fd_count(), before);
}

}  // namespace
}  // namespace strewmill::dat
