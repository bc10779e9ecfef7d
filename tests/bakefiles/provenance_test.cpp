/*
 * Tests the bake provenance manifest and its file. format_manifest builds seven tab-separated
 * lines in a fixed order: three archive digests, the tool version, the region id as 0x plus eight
 * uppercase hex digits, the bake mode, and the baked and skipped landblock counts.
 * write_provenance stores the given text as bake-source.sha256 in a directory, truncating earlier
 * contents. It refuses symlinks and FIFOs with a message that BakeDir::open later reports as the
 * provenance problem.
 */
#include "lib/bakefiles/provenance.h"

#include "lib/bakefiles/bake_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace strewmill::bakefiles {
namespace {

// Distinct 64-character values, one per archive, so the manifest check shows which argument landed
// on which line.
const std::string kPortal(64, 'a');
const std::string kCell(64, 'b');
const std::string kLocal(64, 'c');

TEST(Provenance, ManifestHasSevenLinesInOrder) {
  EXPECT_EQ(format_manifest(kPortal, kCell, kLocal, 0x13000000u, 1, 0, engine::BakeMode::Strict),
            "client_portal.dat\t" + kPortal + "\n" + "client_cell_1.dat\t" + kCell + "\n" +
                "client_local_English.dat\t" + kLocal + "\n" +
                "bake-tool-version\tvellgrim-strewmill/0.1.0 + strewmill-cli/0.1.0\n"
                "region-did\t0x13000000\n"
                "bake-mode\tstrict\n"
                "landblocks\t1 baked, 0 skipped\n");
  // Region 0xABC is zero-padded to 0x00000ABC, and the skipped count uses the full 64-bit range,
  // printing 18446744073709551615 without wrapping.
  const std::string ace = format_manifest(kPortal, kCell, kLocal, 0xABCu, 0, 18446744073709551615u,
                                          engine::BakeMode::AceCompat);
  EXPECT_NE(ace.find("\nregion-did\t0x00000ABC\nbake-mode\tace-compat\n"), std::string::npos);
  EXPECT_NE(ace.find("\nlandblocks\t0 baked, 18446744073709551615 skipped\n"), std::string::npos);
}

using test_support::read_file;

TEST(Provenance, WriteTruncatesAnEarlierFile) {
  test_support::TempDir dir;
  // The shorter second write must leave no tail of the first text.
  ASSERT_TRUE(write_provenance(dir.path(), "a much longer earlier text\n").ok());
  ASSERT_TRUE(write_provenance(dir.path(), "short\n").ok());
  EXPECT_EQ(read_file(dir.path() / "bake-source.sha256"), "short\n");
}

// A planted link is refused, not written through; a FIFO does not hang.
TEST(Provenance, WriteRefusesLinksAndFifos) {
  test_support::TempDir dir;
  const auto path = dir.path() / "bake-source.sha256";
  test_support::write_file(dir / "victim", "precious\n");
  std::filesystem::create_symlink(dir / "victim", path);
  auto r = write_provenance(dir.path(), "x\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"write " + path.string(), "is a symbolic link"}));
  EXPECT_EQ(read_file(dir / "victim"), "precious\n");
  // Opening the bake directory still succeeds; the refused file shows up as no provenance plus a
  // problem message equal to the writer's cause.
  auto read = BakeDir::open(dir.path());
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->provenance());
  EXPECT_EQ(read->provenance_problem().message, "is a symbolic link");

  std::filesystem::remove(path);
  // The link is removed first so the FIFO can take its name; the writer must fail at once rather
  // than block waiting for a reader.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  r = write_provenance(dir.path(), "x\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"write " + path.string(), "is not a regular file"}));
  read = BakeDir::open(dir.path());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->provenance_problem().message, "is not a regular file");
}

TEST(Provenance, WriteFailureNamesThePath) {
  test_support::TempDir dir;
  const auto missing = dir.path() / "no-such-dir";
  // A missing directory yields an error naming the full file path, not only the directory.
  auto r = write_provenance(missing, "x\n");
  ASSERT_FALSE(r.ok());
  const std::vector<std::string> want = {"write " + (missing / "bake-source.sha256").string(),
                                         "No such file or directory (os error 2)"};
  EXPECT_EQ(r.error().chain(), want);
}

}  // namespace
}  // namespace strewmill::bakefiles
