// Reading a bake directory back: the listing's name rules, the verdict of
// one landblock's pair of files, the provenance's fields, and the float
// form of a file told from its first value.
#include "lib/bakefiles/bake_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/bakefiles/placement_file.h"
#include "lib/common/sha256.h"
#include "tests/support/process.h"

namespace strewmill::bakefiles {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Each case builds one landblock's placement file and its .sha256 sidecar. It then checks two
// things: load, which checks the placement file against the sidecar, and load_unchecked, which
// judges the placement file alone.
TEST(BakeDir, EachVerdictFromOneRead) {
  const std::string text = "not parsed here\n";
  // The sidecar's correct text is the placement text's SHA-256 in lower-case hex plus one line
  // feed. It is computed in a directory of its own, so no case's directory holds the extra file.
  const std::string good = [&] {
    TempDir d;
    write_file(d / "f", text);
    return *common::sha256_file(d / "f") + "\n";
  }();
  const std::string file = "0xA9B4.scenery.jsonl";
  const std::string digest = file + ".sha256";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    FileVerdict want;
    // True when the verdict is about the sidecar rather than the placement file, as for malformed,
    // orphan and a linked sidecar.
    bool subject_is_digest;
    bool read;  // the placement file's bytes are there
    // load_unchecked's verdict: the digest file neither read nor hashed.
    FileVerdict unchecked;
  };
  // Returns a maker that writes the placement file and, when given text, the sidecar. digest_text
  // is captured by value because the argument is gone once pair returns, while file, text and
  // digest outlive every case.
  const auto pair = [&](std::optional<std::string> digest_text) {
    return [&, digest_text](const fs::path& d) {
      write_file(d / file, text);
      if (digest_text) write_file(d / digest, *digest_text);
    };
  };
  // A sidecar must be exactly 64 lower-case hex digits and a line feed. A trailing name, a missing
  // line feed or upper case is malformed, while well-formed hex for other content is a mismatch.
  // load_unchecked reports ok for all of these.
  const std::vector<Case> cases = {
      {"matching", pair(good), FileVerdict::ok, false, true, FileVerdict::ok},
      {"no digest file", pair(std::nullopt), FileVerdict::missing, false, true, FileVerdict::ok},
      {"a name after the digest", pair(good.substr(0, 64) + "  f\n"), FileVerdict::malformed, true,
       true, FileVerdict::ok},
      {"no line feed", pair(good.substr(0, 64)), FileVerdict::malformed, true, true,
       FileVerdict::ok},
      {"upper-case", pair(std::string(64, 'A') + "\n"), FileVerdict::malformed, true, true,
       FileVerdict::ok},
      {"another file's", pair(std::string(64, 'a') + "\n"), FileVerdict::mismatch, false, true,
       FileVerdict::ok},
      {"digest alone", [&](const fs::path& d) { write_file(d / digest, good); },
       FileVerdict::orphan, true, false, FileVerdict::orphan},
      {"placement file a link to a good file",
       [&](const fs::path& d) {
         write_file(d / "elsewhere", text);
         // The link points at a file with the right content, yet the placement name is still not
         // regular and nothing is read.
         fs::create_symlink(d / "elsewhere", d / file);
         write_file(d / digest, good);
       },
       FileVerdict::not_regular, false, false, FileVerdict::not_regular},
      {"digest file a link",
       [&](const fs::path& d) {
         write_file(d / file, text);
         write_file(d / "elsewhere", good);
         // Only the sidecar is a link, so load fails on the sidecar although the placement text
         // was read, and load_unchecked reports ok.
         fs::create_symlink(d / "elsewhere", d / digest);
       },
       FileVerdict::not_regular, true, true, FileVerdict::ok},
      {"a directory under the placement name",
       [&](const fs::path& d) {
         fs::create_directory(d / file);
         write_file(d / digest, good);
       },
       FileVerdict::not_regular, false, false, FileVerdict::not_regular},
      {"a FIFO under the placement name (never blocks)",
       [&](const fs::path& d) {
         // Opening a FIFO for reading would wait for a writer; the verdict comes back with nothing
         // read, so the test does not hang.
         ASSERT_EQ(::mkfifo((d / file).c_str(), 0644), 0);
         write_file(d / digest, good);
       },
       FileVerdict::not_regular, false, false, FileVerdict::not_regular},
  };
  auto hasher = common::Sha256Hasher::create();
  ASSERT_TRUE(hasher);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.make(d.path());
    auto dir = BakeDir::open(d.path());
    ASSERT_TRUE(dir);
    // The landblock is listed in every case, including a sidecar alone, which yields orphan.
    ASSERT_EQ(dir->landblocks(), std::vector<std::uint16_t>{0xA9B4});
    LoadedLandblock lb;
    dir->load(0xA9B4, lb, *hasher);
    EXPECT_EQ(verdict_key(lb.verdict), verdict_key(c.want));
    EXPECT_EQ(lb.subject_is_digest, c.subject_is_digest);
    EXPECT_EQ(lb.read, c.read);
    if (c.read) {
      EXPECT_EQ(lb.text, text);
    }
    if (c.want == FileVerdict::mismatch) {
      // On a mismatch the digest actually computed is kept, without the sidecar's line feed.
      EXPECT_EQ(lb.actual_digest + "\n", good);
    }
    if (c.want == FileVerdict::not_regular) {
      EXPECT_FALSE(lb.detail.empty());
    }

    LoadedLandblock unchecked;
    dir->load_unchecked(0xA9B4, unchecked);
    EXPECT_EQ(verdict_key(unchecked.verdict), verdict_key(c.unchecked));
    EXPECT_EQ(unchecked.read, c.read);
    EXPECT_EQ(unchecked.subject_is_digest, c.unchecked == FileVerdict::orphan);
    EXPECT_EQ(unchecked.text, c.read ? text : "");
    EXPECT_TRUE(unchecked.digest_text.empty() && unchecked.actual_digest.empty());
  }
}

// A name counts only as 0x, four upper-case hex digits and the lower-case .scenery.jsonl,
// optionally followed by .sha256. Lower-case digits, five digits, .json, no 0x, an upper-case
// suffix and bake-source.sha256.old are all skipped.
TEST(BakeDir, ListsOnlyTheToolsNames) {
  TempDir d;
  for (const char* name :
       {"0xA9B4.scenery.jsonl", "0xa9b5.scenery.jsonl", "0x0A9B6.scenery.jsonl",
        "0xA9B7.scenery.json", "A9B8.scenery.jsonl", "0xA9B9.scenery.jsonl.sha256",
        "0xA9BA.SCENERY.JSONL", "bake-source.sha256.old"})
    write_file(d / name, "");
  // A directory or a link under a valid name is listed all the same, with its entry type recorded.
  fs::create_directory(d / "0x0001.scenery.jsonl");
  fs::create_symlink(d / "0xA9B4.scenery.jsonl", d / "0x0002.scenery.jsonl");
  auto dir = BakeDir::open(d.path());
  ASSERT_TRUE(dir);
  // Landblocks come back in ascending order, and 0xA9B9 is listed from its sidecar alone.
  // placement_files counts the directory and the link as well.
  EXPECT_EQ(dir->landblocks(), (std::vector<std::uint16_t>{0x0001, 0x0002, 0xA9B4, 0xA9B9}));
  EXPECT_EQ(dir->placement_files(), 3u);
  EXPECT_EQ(dir->digest_files(), 1u);
  EXPECT_EQ(dir->entry(0x0001).placement, EntryType::other);
  EXPECT_EQ(dir->entry(0x0002).placement, EntryType::symlink);
  EXPECT_EQ(dir->entry(0xA9B4).placement, EntryType::regular);
  // With no bake-source.sha256 present, the problem is marked missing and there are no fields.
  EXPECT_TRUE(dir->provenance_problem().missing);
  EXPECT_FALSE(dir->provenance());
}

// The provenance file is seven tab-separated lines: three archive digests, tool version,
// region-did in hex, mode, and the baked and skipped counts.
TEST(BakeDir, ProvenanceAsTypedFieldsOrAProblem) {
  const std::string good =
      "client_portal.dat\t" + std::string(64, 'a') + "\nclient_cell_1.dat\t" +
      std::string(64, 'b') + "\nclient_local_English.dat\t" + std::string(64, 'c') +
      "\nbake-tool-version\tx + y\nregion-did\t0x1300000A\nbake-mode\tstrict\nlandblocks\t4 "
      "baked, 2 skipped\n";
  {
    TempDir d;
    write_file(d / "bake-source.sha256", good);
    auto dir = BakeDir::open(d.path());
    ASSERT_TRUE(dir && dir->provenance());
    const Provenance& p = *dir->provenance();
    EXPECT_EQ(p.archive_digests[1], std::string(64, 'b'));
    EXPECT_EQ(p.region_did, 0x1300000Au);
    EXPECT_EQ(p.mode, engine::BakeMode::Strict);
    EXPECT_EQ(p.baked, 4u);
    EXPECT_EQ(p.skipped, 2u);
    std::string again;
    // Writing each field back through value_text must reproduce the file byte for byte.
    for (std::size_t i = 0; i < kProvenanceLines; ++i)
      again += std::string(kProvenanceKeys[i]) + "\t" + p.value_text(i) + "\n";
    EXPECT_EQ(again, good);
  }
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string message;
    std::uint64_t line;
  };
  const std::vector<Case> cases = {
      {"unknown mode",
       [&](const fs::path& d) {
         std::string t = good;
         t.replace(t.find("strict"), 6, "ace_compat");
         write_file(d / "bake-source.sha256", t);
       },
       "", 0},
      {"count beyond 64 bits",
       [&](const fs::path& d) {
         std::string t = good;
         // Twenty nines exceed the largest 64-bit value, 18446744073709551615, so the count is
         // refused on the line it sits on, the seventh.
         t.replace(t.find("4 baked"), 1, "99999999999999999999");
         write_file(d / "bake-source.sha256", t);
       },
       "landblocks: a count does not fit 64 bits", 7},
      {"a link", [&](const fs::path& d) {
         write_file(d / "real", good);
         fs::create_symlink(d / "real", d / "bake-source.sha256");
       },
       "is a symbolic link", 0},
      {"too long", [&](const fs::path& d) { write_file(d / "bake-source.sha256", good + std::string(5000, 'x')); },
       "too long for a provenance file", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.make(d.path());
    auto dir = BakeDir::open(d.path());
    ASSERT_TRUE(dir);
    // An empty message marks the one case that is read: the unknown mode only empties mode and
    // keeps its text.
    if (c.message.empty()) {
      // Read, but a mode this tool does not bake is no mode.
      ASSERT_TRUE(dir->provenance());
      EXPECT_FALSE(dir->provenance()->mode);
      EXPECT_EQ(dir->provenance()->mode_text, "ace_compat");
      continue;
    }
    EXPECT_FALSE(dir->provenance());
    EXPECT_EQ(dir->provenance_problem().message, c.message);
    EXPECT_EQ(dir->provenance_problem().line, c.line);
  }
}

TEST(BakeDir, ADirectoryThatCannotBeOpenedIsAnError) {
  TempDir d;
  write_file(d / "file", "");
  auto not_dir = BakeDir::open(d / "file");
  ASSERT_FALSE(not_dir);
  // A path that names a file is refused as not a directory.
  EXPECT_EQ(not_dir.error().message(), "`" + (d / "file").string() + "` is not a directory");
  if (::geteuid() != 0) {  // root reads any directory
    fs::create_directory(d / "locked");
    fs::permissions(d / "locked", fs::perms::none);
    auto locked = BakeDir::open(d / "locked");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "read " + (d / "locked").string());
    // Permissions are given back so the temporary directory can be removed.
    fs::permissions(d / "locked", fs::perms::owner_all);
  }
}

// The first value after the x key decides the form. A decimal point, NaN or infinity means
// six-decimal text, and a bare integer means bits. Anything else, such as no text, no value or no
// x key, means none.
TEST(SniffFloatForm, FromTheFirstValue) {
  const std::string head = "{\"obj_id\":\"0x01001000\",\"x\":";
  const std::vector<std::pair<std::string, FloatForm>> cases = {
      {head + "96.250000,", FloatForm::six_decimal},
      {head + "-0.000001,", FloatForm::six_decimal},
      {head + "NaN,", FloatForm::six_decimal},
      {head + "-inf,", FloatForm::six_decimal},
      {head + "1119911936,", FloatForm::bits},
      {head + "0,", FloatForm::bits},
      {"", FloatForm::none},
      {head, FloatForm::none},
      {head + "x", FloatForm::none},
      {"{\"obj\":1}\n", FloatForm::none},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(sniff_float_form(text), form) << text;
}

}  // namespace
}  // namespace strewmill::bakefiles
