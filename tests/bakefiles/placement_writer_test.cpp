/*
 * Tests the per-landblock placement writer from end to end. A fixture builds a small portal
 * archive in a temp directory, resolves each placement's default script through a
 * DefaultScriptCache, and passes the placements and the parallel script list to
 * write_placement_output. That call writes a JSON-lines file and a companion .sha256 file holding
 * the hex digest and a newline. Other tests check the line formatter directly, the cache's
 * memoization, truncating in-place rewrites seen through hard links, refusal of planted symlinks
 * and FIFOs, and failures injected per step through a WriteFault callback. The placement file is
 * written before the digest file is opened, so a failure on the digest side leaves the placement
 * file in place.
 */
#include "lib/bakefiles/placement_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/bake/caches.h"
#include "lib/bakefiles/files.h"
#include "lib/cli/report.h"
#include "lib/common/sha256.h"
#include "lib/dat/setup_model.h"
#include "lib/datwrite/archive_writer.h"
#include "lib/datwrite/object_records.h"
#include "tests/support/process.h"

namespace strewmill::bakefiles {
namespace {

namespace fs = std::filesystem;
using cli::render_report;
using test_support::TempDir;

// Expected digest-file text for a zero-byte placement file; the digest file holds this hex text
// followed by a newline.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using test_support::read_file;

// Encodes a minimal setup record with the fixed id 0x02000001 and the given optional default
// script. The id inside the record never changes, so the same bytes can be stored under several
// archive keys in make_portal.
std::vector<std::uint8_t> setup_bytes(std::optional<std::uint32_t> script) {
  dat::SetupModel m;
  m.id = 0x02000001;
  m.default_script_id = script;
  return datwrite::encode_setup_model(m);
}

// Portal archive with setups that do and do not name a script, a record that
// does not decode, and a valid setup stored under a graphics-object id.
dat::DatDatabase make_portal(const fs::path& dir) {
  datwrite::ArchiveWriter w;
  w.add(0x02000001, setup_bytes(0x33000005));
  w.add(0x02000002, setup_bytes(std::nullopt));
  // Three bytes that are not a setup encoding, so the cache's decode fails for this key and it
  // answers 0.
  w.add(0x02000003, {1, 2, 3});
  // Setup bytes that decode, stored under a 0x01 key; the cache test expects 0 here, so lookup
  // answers 0 for ids outside the setup range even when the bytes would decode.
  w.add(0x01000004, setup_bytes(0x33000006));
  const fs::path path = dir / "client_portal.dat";
  // ASSERT_* cannot be used in a function that returns a value, so failures here are only recorded
  // with EXPECT_*.
  EXPECT_TRUE(w.write(path).ok());
  auto db = dat::DatDatabase::open(path);
  EXPECT_TRUE(db.ok());
  return std::move(db).value();
}

// Member order matters: tmp is declared first, so out and portal, whose initializers use its path,
// are built after the directory exists. One hasher is created here and reused by every write.
struct Fixture {
  TempDir tmp;
  fs::path out = tmp / "out";
  dat::DatDatabase portal = make_portal(tmp.path());
  bake::DefaultScriptCache cache;
  common::Sha256Hasher hasher = std::move(common::Sha256Hasher::create()).value();

  // Only the output directory is created; tests that need it missing reassign out instead of
  // removing it.
  Fixture() { fs::create_directory(out); }

  // Looks up one script per placement in order, so scripts[i] pairs with ps[i]. The cache fills as
  // a side effect and keeps its entries across calls on the same fixture. This path always uses
  // the six-decimal form.
  common::ErrorOr<fs::path> write(std::uint16_t lb, const std::vector<engine::Placement>& ps) {
    std::vector<std::uint32_t> scripts;
    for (const engine::Placement& p : ps) scripts.push_back(cache.lookup(portal, p.obj_id));
    return write_placement_output(lb, out, ps, scripts, FloatForm::six_decimal, hasher);
  }
};

// Each float exercises a formatting edge case. z is -0.0 and prints as 0.000000. qy is -1/128, an
// exact tie that rounds to the even digit, giving -0.007812. source_obj_idx is the largest 32-bit
// value, so it must print unsigned.
engine::Placement placement(std::uint32_t id) {
  engine::Placement p;
  p.obj_id = id;
  p.x = 96.25f;
  p.y = 13.0f;
  p.z = -0.0f;
  p.qw = 1.0f;
  p.qx = 0.0f;
  p.qy = -1.0f / 128;
  p.qz = 0.5f;
  p.scale = 1.0f;
  p.source_cell_x = 4;
  p.source_cell_y = 0;
  p.source_obj_idx = 4294967295u;
  return p;
}

// An empty list still creates both files. Names are 0x plus the landblock id as four uppercase hex
// digits plus .scenery.jsonl, so 0xA9B4 gives 0xA9B4.scenery.jsonl and 1 gives
// 0x0001.scenery.jsonl.
TEST(PlacementOutput, NoPlacementsGiveEmptyFileAndEmptyInputDigest) {
  Fixture f;
  auto r = f.write(0xA9B4, {});
  ASSERT_TRUE(r.ok()) << render_report(r.error());
  EXPECT_EQ(*r, f.out / "0xA9B4.scenery.jsonl");
  EXPECT_EQ(read_file(f.out / "0xA9B4.scenery.jsonl"), "");
  EXPECT_EQ(read_file(f.out / "0xA9B4.scenery.jsonl.sha256"), std::string(kEmptySha256) + "\n");
  EXPECT_FALSE(fs::exists(f.out / "0x0001.scenery.jsonl"));
  ASSERT_TRUE(f.write(0x0001, {}).ok());  // ids are zero-padded to four digits
  EXPECT_TRUE(fs::exists(f.out / "0x0001.scenery.jsonl"));
}

// 0x020001B5 is not in the portal archive, so its default_script_id is 0x00000000, while
// 0x02000001 resolves to 0x33000005. Every record ends in a newline.
TEST(PlacementOutput, LineFormatAndDefaultScripts) {
  Fixture f;
  const std::vector<engine::Placement> ps = {placement(0x020001B5), placement(0x02000001)};
  auto r = f.write(0x0102, ps);
  ASSERT_TRUE(r.ok()) << render_report(r.error());
  const std::string body = read_file(*r);
  EXPECT_EQ(body,
            "{\"obj_id\":\"0x020001B5\",\"x\":96.250000,\"y\":13.000000,\"z\":0.000000,"
            "\"qw\":1.000000,\"qx\":0.000000,\"qy\":-0.007812,\"qz\":0.500000,"
            "\"scale\":1.000000,\"source_cell_x\":4,\"source_cell_y\":0,"
            "\"source_obj_idx\":4294967295,\"default_script_id\":\"0x00000000\"}\n"
            "{\"obj_id\":\"0x02000001\",\"x\":96.250000,\"y\":13.000000,\"z\":0.000000,"
            "\"qw\":1.000000,\"qx\":0.000000,\"qy\":-0.007812,\"qz\":0.500000,"
            "\"scale\":1.000000,\"source_cell_x\":4,\"source_cell_y\":0,"
            "\"source_obj_idx\":4294967295,\"default_script_id\":\"0x33000005\"}\n");
  // The digest file must equal an independent hash of the written file followed by a newline.
  EXPECT_EQ(read_file(f.out / "0x0102.scenery.jsonl.sha256"),
            std::move(common::sha256_file(*r)).value() + "\n");
}

// In the bits form each float prints as its 32-bit pattern in unsigned decimal: 1.0f is 1065353216
// and -1.0f is 3212836864. z is -0.0 and still prints 0, so zero loses its sign here too. The
// script id is passed in directly as 0.
TEST(PlacementOutput, RawBitsInTheBitsForm) {
  engine::Placement p = placement(0x01000004);
  p.x = 1.0f;
  p.y = -1.0f;
  char line[kPlacementLineMax];
  const std::string text(line, append_placement_line(line, p, 0, FloatForm::bits));
  EXPECT_EQ(text,
            "{\"obj_id\":\"0x01000004\",\"x\":1065353216,\"y\":3212836864,\"z\":0,"
            "\"qw\":1065353216,\"qx\":0,\"qy\":3154116608,\"qz\":1056964608,"
            "\"scale\":1065353216,\"source_cell_x\":4,\"source_cell_y\":0,"
            "\"source_obj_idx\":4294967295,\"default_script_id\":\"0x00000000\"}\n");
}

// The cache keeps every answer, zeros included. Each id becomes an entry after its first lookup,
// and a repeated lookup adds none, so size stays equal to the number of distinct ids.
TEST(DefaultScriptCache, OnlySetupIdsAreLookedUpAndEveryAnswerIsKept) {
  Fixture f;
  struct Case {
    std::uint32_t id;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0x02000001, 0x33000005},  // setup with a script
      {0x02000002, 0},           // setup without one
      {0x02000003, 0},           // does not decode
      {0x02000009, 0},           // not in the archive
      {0x01000004, 0},           // decodable setup bytes, but not a setup id
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.cache.lookup(f.portal, c.id), c.want) << std::hex << c.id;
    EXPECT_TRUE(f.cache.contains(c.id));
  }
  EXPECT_EQ(f.cache.size(), std::size(cases));
  EXPECT_EQ(f.cache.lookup(f.portal, 0x02000001), 0x33000005u);
  EXPECT_EQ(f.cache.size(), std::size(cases));
}

// Expected bytes come from the same line formatter with script 0, since the 0x01 ids are not
// setups. A second write with no placements must cut the file to zero length and rewrite the
// digest.
TEST(PlacementOutput, LargeFilesSpanManyBuffersAndRewritesTruncate) {
  Fixture f;
  std::vector<engine::Placement> ps;
  std::string want;
  for (std::uint32_t i = 0; i < 500; ++i) {  // ~120 KB: many 8 KiB flushes, two hash chunks
    engine::Placement p = placement(0x01000000 + i);
    p.source_obj_idx = i;
    ps.push_back(p);
    char line[kPlacementLineMax];
    want.append(line, append_placement_line(line, p, 0));
  }
  ASSERT_TRUE(f.write(0x0203, ps).ok());
  EXPECT_EQ(read_file(f.out / "0x0203.scenery.jsonl"), want);

  ASSERT_TRUE(f.write(0x0203, {}).ok());
  EXPECT_EQ(read_file(f.out / "0x0203.scenery.jsonl"), "");
  EXPECT_EQ(read_file(f.out / "0x0203.scenery.jsonl.sha256"), std::string(kEmptySha256) + "\n");
}

// Re-bakes write over the old files in place: the same inode (a hard link
// sees the new bytes), cut to the new length whether it grew or shrank.
TEST(PlacementOutput, RewritesInPlaceAtEveryLength) {
  Fixture f;
  const fs::path file = f.out / "0x0304.scenery.jsonl";
  const fs::path digest = f.out / "0x0304.scenery.jsonl.sha256";
  // A digest file longer than a digest line, as a foreign file might be.
  test_support::write_file(digest, std::string(200, 'x'));
  const fs::path file_link = f.tmp / "file-link";
  const fs::path digest_link = f.tmp / "digest-link";
  bool linked = false;
  // The counts grow, shrink, reach zero and repeat one size, so both truncation and a rewrite of
  // equal length are covered.
  for (const std::size_t count : {300u, 2u, 0u, 1u, 40u, 40u}) {
    SCOPED_TRACE(count);
    std::vector<engine::Placement> ps;
    std::string want;
    for (std::uint32_t i = 0; i < count; ++i) {
      engine::Placement p = placement(0x01000000 + i);
      p.x = static_cast<float>(count);  // a rewrite of a different length differs throughout
      ps.push_back(p);
      char line[kPlacementLineMax];
      want.append(line, append_placement_line(line, p, 0));
    }
    ASSERT_TRUE(f.write(0x0304, ps).ok());
    // The expected digest is computed from the expected bytes with the same hasher the fixture
    // passes to the writer.
    const std::string want_digest = std::move(f.hasher.digest_bytes(want)).value() + "\n";
    EXPECT_EQ(read_file(file), want);
    EXPECT_EQ(read_file(digest), want_digest);
    // Links are made only once the first write has created the files. Later rounds check through
    // them that the writer reuses these inodes; replacing the files would leave the links showing
    // stale bytes.
    if (!linked) {
      fs::create_hard_link(file, file_link);
      fs::create_hard_link(digest, digest_link);
      linked = true;
    }
    EXPECT_EQ(read_file(file_link), want);
    EXPECT_EQ(read_file(digest_link), want_digest);
  }
  // Exactly two names per inode shows that no rewrite put a new file under the original name.
  EXPECT_EQ(fs::hard_link_count(file), 2u);
  EXPECT_EQ(fs::hard_link_count(digest), 2u);
}

TEST(PlacementOutput, Failures) {
  Fixture f;
  const std::vector<engine::Placement> one = {placement(0x01000001)};

  // The output directory is missing.
  f.out = f.tmp / "missing";
  // With the directory gone, the chain is a context line naming the file, then the OS message with
  // its errno.
  auto r = f.write(0x0001, one);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"create " + (f.out / "0x0001.scenery.jsonl").string(),
                                      "No such file or directory (os error 2)"}));

  // A directory under the digest file's name is refused; the placement
  // file stays.
  f.out = f.tmp / "out";
  // A directory sits at the digest path. The placement file was already written, so it ends up
  // non-empty even though the call fails.
  fs::create_directory(f.out / "0x0002.scenery.jsonl.sha256");
  r = f.write(0x0002, one);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"write " + (f.out / "0x0002.scenery.jsonl.sha256").string(),
                                      "is not a regular file"}));
  EXPECT_FALSE(read_file(f.out / "0x0002.scenery.jsonl").empty());
}

// Another user's planted entries under the output names: nothing is
// written through a link, a FIFO is refused at once instead of waiting for
// a reader, and the error names the file.
TEST(PlacementOutput, PlantedLinksFifosAndDevicesAreRefused) {
  Fixture f;
  const std::vector<engine::Placement> one = {placement(0x01000001)};
  const fs::path victim = f.tmp / "victim";
  test_support::write_file(victim, "precious\n");
  // digest chooses which name gets the plant; cause is the expected second entry of the error
  // chain.
  struct Case {
    const char* what;
    bool digest;  // planted under the digest file's name, else the placement file's
    std::function<void(const fs::path&)> plant;
    const char* cause;
  };
  const Case cases[] = {
      {"link to a file", false, [&](const fs::path& p) { fs::create_symlink(victim, p); },
       "is a symbolic link"},
      {"digest link", true, [&](const fs::path& p) { fs::create_symlink(victim, p); },
       "is a symbolic link"},
      {"dangling link", false, [&](const fs::path& p) { fs::create_symlink(f.tmp / "new", p); },
       "is a symbolic link"},
      {"fifo", false, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file"},
      {"digest fifo", true, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file"},
      {"link to a device", false, [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       "is a symbolic link"},
  };
  // Each case uses a fresh landblock id, starting at 0x0101, so plants from earlier cases do not
  // collide.
  std::uint16_t lb = 0x0100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++lb;
    const fs::path file = f.out / placement_file_name(lb);
    const fs::path digest = f.out / digest_file_name(lb);
    const fs::path planted = c.digest ? digest : file;
    c.plant(planted);
    auto r = f.write(lb, one);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"write " + planted.string(), c.cause}));
    EXPECT_EQ(read_file(victim), "precious\n");
    // In the dangling-link case, writing through the link would have created this target.
    EXPECT_FALSE(fs::exists(f.tmp / "new"));
    // The placement file is written before its digest file is opened.
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(file)), c.digest);
  }
}

// Each step after the open failing: the error names the file it was
// writing, and what was written before stays.
TEST(PlacementOutput, EveryWriteStepFailureNamesItsFile) {
  Fixture f;
  const std::vector<engine::Placement> one = {placement(0x01000001)};
  const fs::path file = f.out / "0x0005.scenery.jsonl";
  const fs::path digest = f.out / "0x0005.scenery.jsonl.sha256";
  struct Case {
    WriteStep step;
    std::string top;
    bool file_written;
  };
  const Case cases[] = {
      {WriteStep::write, "write " + file.string(), false},
      {WriteStep::cut, "write " + file.string(), true},
      {WriteStep::hash, "sha256 " + file.string(), true},
      {WriteStep::digest_write, "write " + digest.string(), true},
      {WriteStep::digest_cut, "write " + digest.string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    // Both files are removed between cases, so file_written reflects only this call.
    fs::remove(file);
    fs::remove(digest);
    // The callback returns an errno for the step that should fail and 0 for every other step, so
    // only c.step fails, with ENOSPC.
    const WriteFault full = [&](WriteStep s) { return s == c.step ? ENOSPC : 0; };
    auto r = write_placement_output(0x0005, f.out, one, std::vector<std::uint32_t>{0},
                                    FloatForm::six_decimal, f.hasher, full);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{c.top, "No space left on device (os error 28)"}));
    // Only a failed write step leaves the placement file empty; a failure at cut or any later step
    // comes after the bytes are written.
    EXPECT_EQ(!read_file(file).empty(), c.file_written);
  }
  // A real failed write: the file size limit (EFBIG) in a child process.
  const pid_t child = fork();
  // Ignoring SIGXFSZ makes a write past the 100-byte RLIMIT_FSIZE fail with EFBIG instead of
  // killing the child. The result goes back through the exit status, and _exit skips the test
  // framework's exit handlers in the child.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = f.write(0x0006, one);
    _exit(!r.ok() && r.error().chain() ==
                         std::vector<std::string>{
                             "write " + (f.out / "0x0006.scenery.jsonl").string(),
                             "File too large (os error 27)"}
              ? 0
              : 1);
  }
  int status = -1;
  // The parent requires a normal exit with status 0, meaning the child saw the expected chain.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Sha256File, KnownDigestsAndErrors) {
  TempDir tmp;
  test_support::write_file(tmp / "abc", "abc");
  test_support::write_file(tmp / "million", std::string(1000000, 'a'));  // 16 chunks and a tail
  auto hasher = std::move(common::Sha256Hasher::create()).value();
  EXPECT_EQ(std::move(hasher.digest_file(tmp / "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(std::move(hasher.digest_file(tmp / "million")).value(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The hasher is reusable after a failure.
  auto missing = hasher.digest_file(tmp / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(),
            (std::vector<std::string>{"open for hash " + (tmp / "nope").string(),
                                      "No such file or directory (os error 2)"}));
  // The free function on a directory yields a chain holding only the OS message, without
  // digest_file's "open for hash" context line.
  auto dir = common::sha256_file(tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().chain(), std::vector<std::string>{"Is a directory (os error 21)"});
  // Hashing the same file again after two failures must give the first digest, so no state is left
  // over from the failures.
  EXPECT_EQ(std::move(hasher.digest_file(tmp / "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace strewmill::bakefiles
