// Reading a bake back: the digest check of one landblock's pair of files
// and the float form of a file told from its first value.
#include "lib/bakefiles/bake_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/bakefiles/placement_file.h"
#include "lib/common/sha256.h"
#include "tests/support/process.h"

namespace strewmill::bakefiles {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(LoadChecked, EachDigestProblemFromOneRead) {
  const std::string text = "not parsed here\n";
  const std::string good = [&] {
    TempDir d;
    write_file(d / "f", text);
    return *common::sha256_file(d / "f") + "\n";
  }();
  struct Case {
    std::string name;
    bool file, digest;
    std::string digest_text;
    DigestProblem want;
  };
  const std::vector<Case> cases = {
      {"matching", true, true, good, DigestProblem::none},
      {"no digest file", true, false, "", DigestProblem::missing},
      {"a name after the digest", true, true, good.substr(0, 64) + "  f\n",
       DigestProblem::malformed},
      {"no line feed", true, true, good.substr(0, 64), DigestProblem::malformed},
      {"upper-case", true, true, std::string(64, 'A') + "\n", DigestProblem::malformed},
      {"another file's", true, true, std::string(64, 'a') + "\n", DigestProblem::mismatch},
      {"digest alone", false, true, good, DigestProblem::orphan},
  };
  auto hasher = common::Sha256Hasher::create();
  ASSERT_TRUE(hasher);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    CheckedPlacementFile f;
    f.path = d / "0xA9B4.scenery.jsonl";
    f.digest_path = d / "0xA9B4.scenery.jsonl.sha256";
    f.present = c.file;
    f.digest_present = c.digest;
    f.digest_required = true;
    if (c.file) write_file(f.path, text);
    if (c.digest) write_file(f.digest_path, c.digest_text);
    ASSERT_TRUE(load_checked(f, *hasher));
    EXPECT_EQ(f.problem, c.want);
    if (c.file) {
      EXPECT_EQ(f.text, text);
    }
    if (c.want == DigestProblem::mismatch) {
      EXPECT_EQ(f.actual_digest + "\n", good);
    }
  }
  // A placement file that cannot be read is an error, not a finding.
  TempDir d;
  CheckedPlacementFile f;
  f.path = d / "gone";
  f.present = true;
  const auto r = load_checked(f, *hasher);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + f.path.string());
  EXPECT_EQ(f.refusal, common::FileRefusal::none);
}

// A link in a bake directory is refused, never followed, even to a file
// that matches; so is a FIFO, without waiting for a writer.
TEST(LoadChecked, LinksAndFifosAreRefusedUnread) {
  auto hasher = common::Sha256Hasher::create();
  ASSERT_TRUE(hasher);
  const std::string text = "a line\n";
  const std::string digest = *hasher->digest_bytes(text) + "\n";
  struct Case {
    const char* what;
    bool link_file, link_digest, fifo_digest;
    common::FileRefusal want;
  };
  const Case cases[] = {
      {"placement link", true, false, false, common::FileRefusal::symbolic_link},
      {"digest link", false, true, false, common::FileRefusal::symbolic_link},
      {"digest fifo", false, false, true, common::FileRefusal::not_regular_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    write_file(d / "elsewhere", text);
    write_file(d / "elsewhere.sha256", digest);
    CheckedPlacementFile f;
    f.path = d / "0xA9B4.scenery.jsonl";
    f.digest_path = d / "0xA9B4.scenery.jsonl.sha256";
    f.present = f.digest_present = f.digest_required = true;
    if (c.link_file) {
      std::filesystem::create_symlink(d / "elsewhere", f.path);
    } else {
      write_file(f.path, text);
    }
    if (c.link_digest) {
      std::filesystem::create_symlink(d / "elsewhere.sha256", f.digest_path);
    } else if (c.fifo_digest) {
      ASSERT_EQ(::mkfifo(f.digest_path.c_str(), 0600), 0);
    } else {
      write_file(f.digest_path, digest);
    }
    const auto r = load_checked(f, *hasher);
    ASSERT_FALSE(r);
    const std::filesystem::path& named = c.link_file ? f.path : f.digest_path;
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"read " + named.string(),
                                        std::string(common::refusal_text(c.want))}));
    EXPECT_EQ(f.refusal, c.want);
  }
}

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
