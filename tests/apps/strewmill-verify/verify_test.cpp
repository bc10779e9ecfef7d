// strewmill-verify on real bakes of a small generated world: clean bakes in
// every form verify, and each way a bake directory comes to be damaged,
// mixed or out of date is one row of a table with its exit status and the
// report line that names the landblock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/bake_edit.h"
#include "tests/support/process.h"
#include "tests/support/worlds.h"

namespace strewmill::verify {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::rewrite_with_digest;
using test_support::TempDir;
using test_support::write_file;

constexpr std::uint16_t kLo = 0xA9B4;
constexpr std::uint16_t kHi = 0xA9B6;

// Formats the landblock as four upper-case hex digits, so 0xA9B4 gives "0xA9B4.scenery.jsonl" and
// 0x00A0 would give "0x00A0.scenery.jsonl".
std::string lb_file(std::uint16_t lb) { return fmt::format("0x{:04X}.scenery.jsonl", lb); }

// The path in STREWMILL_VERIFY_BIN becomes argv[0], and the caller's arguments follow it in their
// given order.
ProcessResult run_verify(const std::vector<std::string>& args) {
  std::vector<std::string> argv{STREWMILL_VERIFY_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_process(argv);
}

// `text` with the first byte of line 1's "x" value changed to another digit.
std::string flip_first_x_digit(std::string text) {
  const std::size_t at = text.find("\"x\":") + 4;
  // A '9' turns into '8' and any other byte goes up by one, so "x":12.5 becomes "x":22.5. The
  // file's text changes while its digest file stays as it was.
  text[at] = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
  return text;
}

// The suite builds the archives and three clean bakes once under shared_. Each test copies a bake
// into its own tmp_ before damaging it, so the shared bakes stay clean for every later test.
class VerifyE2E : public ::testing::Test {
 protected:
  // Order matters here. dats() is written before the terrain erase, and changed_dats() is written
  // after it. All three bakes read dats(), so only cases that pass changed_dats() see the erased
  // landblock.
  static void SetUpTestSuite() {
    shared_ = std::make_unique<TempDir>();
    test_support::EditableWorld world =
        test_support::EditableWorld::generate(test_support::tiny_world_spec(kLo, kHi));
    world.write(dats());
    // The same world after an update that dropped the last landblock's terrain.
    world.cell.erase(test_support::terrain_id(kHi));
    world.write(changed_dats());
    // The three bakes are "six" (default flags), "bits" (with --bits) and "strict" (with --mode
    // strict). All three cover 0xA9B4..0xA9B6, which is three landblocks and so three placement
    // files.
    for (const char* name : {"six", "bits", "strict"}) {
      std::vector<std::string> args{"--dat-dir",      dats().string(), "--landblocks",
                                    "0xA9B4..0xA9B6", "--out",         (*shared_ / name).string()};
      if (std::string(name) == "bits") args.push_back("--bits");
      if (std::string(name) == "strict") args.insert(args.end(), {"--mode", "strict"});
      const ProcessResult r = test_support::run_strewmill(args);
      // An ASSERT in this static void function returns from it, so a failed bake stops the
      // remaining bakes and prints that bake's stderr.
      ASSERT_EQ(r.exit_status, 0) << r.err;
    }
  }
  // Drops the shared TempDir after the suite's last test.
  static void TearDownTestSuite() { shared_.reset(); }

  static fs::path dats() { return *shared_ / "dats"; }
  static fs::path changed_dats() { return *shared_ / "dats-changed"; }
  static fs::path bake(const std::string& name) { return *shared_ / name; }

  // Without fs::copy_options::overwrite_existing, copying onto files that already exist throws. A
  // test that reuses a name must therefore remove the earlier copy first, as the damage loop does.
  fs::path copy_of(const std::string& name, const std::string& as) {
    const fs::path to = tmp_ / as;
    fs::copy(bake(name), to, fs::copy_options::recursive);
    return to;
  }

  // gtest makes a new fixture object for each test, so each test gets its own tmp_ and the same
  // copy names never clash across tests.
  TempDir tmp_;
  // Shared across all tests of the suite. It is set in SetUpTestSuite and released in
  // TearDownTestSuite.
  static std::unique_ptr<TempDir> shared_;
};

std::unique_ptr<TempDir> VerifyE2E::shared_;

// Without --dat-dir only the "whole" check runs. Adding --dat-dir adds the "current" check, and
// --json turns the same verdict into a summary object.
TEST_F(VerifyE2E, CleanBakesVerifyWithAndWithoutArchives) {
  for (const char* name : {"six", "bits", "strict"}) {
    SCOPED_TRACE(name);
    const ProcessResult whole = run_verify({bake(name).string()});
    EXPECT_EQ(whole.exit_status, 0) << whole.out << whole.err;
    // rfind with position 0 can match only at offset 0, so this line is a starts-with test on
    // stdout.
    EXPECT_EQ(whole.out.rfind("ok: whole: 3 placement files, ", 0), 0u) << whole.out;
    EXPECT_EQ(whole.err, "");
    const ProcessResult current = run_verify({"--dat-dir", dats().string(), bake(name).string()});
    EXPECT_EQ(current.exit_status, 0) << current.out << current.err;
    EXPECT_EQ(current.out.rfind("ok: whole and current: 3 placement files, ", 0), 0u)
        << current.out;
    const ProcessResult json =
        run_verify({"--json", "--dat-dir", dats().string(), bake(name).string()});
    EXPECT_EQ(json.exit_status, 0);
    EXPECT_EQ(json.out.rfind("{\"type\":\"summary\",\"ok\":true,\"whole\":true,\"current\":true,"
                             "\"placement_files\":3,",
                             0),
              0u)
        << json.out;
  }
}

// Each row damages a fresh copy of a clean bake, runs verify in text and JSON form, and expects
// exit status 1 and every listed fragment in the report.
TEST_F(VerifyE2E, EachDamageIsReportedWithItsLandblock) {
  struct Case {
    std::string name;
    std::string base;  // the clean bake the damage starts from
    std::function<void(const fs::path&)> damage;
    // Chooses whether --dat-dir is passed. Without it verify can only compare files with their
    // digests and the provenance.
    bool with_archives;
    std::vector<std::string> expected;  // lines (or parts) of the report
    fs::path archives = {};             // other than the bake's
  };
  // This sentence ends every report line about a directory that holds more than one bake.
  const std::string mixed = ": the directory mixes bakes: bake into an empty directory\n";
  const auto file = [](std::uint16_t lb) { return lb_file(lb); };
  const std::vector<Case> cases = {
      {"one byte flipped",
       "six",
       [&](const fs::path& d) {
         // Only the data changes and the digest is left alone. With no archives given, the digest
         // mismatch is the single problem expected.
         write_file(d / file(kLo), flip_first_x_digit(read_file(d / file(kLo))));
       },
       false,
       {file(kLo) + ": does not match its digest (digest file ", "): bake the whole directory again (the command below)\n",
        "not ok: 1 problem (digest_mismatch 1)"}},
      {"one byte flipped, re-derived",
       "bits",
       [&](const fs::path& d) {
         // The bits bake is used with archives here, so verify also re-derives the landblock and
         // reports the float difference in ulps.
         write_file(d / file(kLo), flip_first_x_digit(read_file(d / file(kLo))));
       },
       true,
       {file(kLo) + ": does not match its digest",
        file(kLo) + ": differs from what the tool writes now (1 changed, 0 only in the file, 0 "
                    "only now;",
        "\n  first difference, line 1 (file -> now): cell (", " ulps)\n",
        "(digest_mismatch 1, differs 1)"}},
      {"digest deleted",
       "six",
       [&](const fs::path& d) { fs::remove(d / (file(kLo + 1) + ".sha256")); },
       false,
       {file(kLo + 1) + ": has no digest file: bake the whole directory again (the command below)\n"}},
      {"placement file deleted",
       "six",
       [&](const fs::path& d) { fs::remove(d / file(kLo + 1)); },
       true,
       {file(kLo + 1) + ".sha256: has no placement file: bake the whole directory again (the command below)\n",
        "not ok: 2 problems (files_missing 1, digest_orphan 1); 2 placement files"}},
      {"a file of another bake",
       "six",
       [&](const fs::path& d) { rewrite_with_digest(d / file(0xAAAA), read_file(d / file(kLo))); },
       true,
       {"bake-source.sha256: says 3 baked, but the directory holds 4 placement files" + mixed,
        file(0xAAAA) +
            ": cell.dat has no terrain record 0xAAAAFFFF now, so a bake skips 0xAAAA: remove the "
            "files of 0xAAAA\n"}},
      {"strict re-bake of one landblock",
       "six",
       [&](const fs::path& d) {
         // Bakes just 0xA9B4, in strict mode, into the existing six bake. The provenance then
         // counts 1 landblock while 3 placement files remain.
         const ProcessResult r =
             test_support::run_strewmill({"--dat-dir", dats().string(), "--landblocks", "0xA9B4",
                                          "--out", d.string(), "--mode", "strict"});
         // This ASSERT returns only from the lambda, so the loop still goes on to run verify on
         // the directory.
         ASSERT_EQ(r.exit_status, 0) << r.err;
       },
       false,
       {"bake-source.sha256: says 1 baked, but the directory holds 3 placement files" + mixed}},
      {"--bits re-bake of one landblock",
       "six",
       [&](const fs::path& d) {
         // Re-bakes only the middle landblock with --bits, which leaves one file of bit patterns
         // beside six-decimal files.
         const ProcessResult r =
             test_support::run_strewmill({"--dat-dir", dats().string(), "--landblocks", "0xA9B5",
                                          "--out", d.string(), "--bits"});
         ASSERT_EQ(r.exit_status, 0) << r.err;
       },
       false,
       {file(kLo + 1) + ": its floats are --bits patterns, but those of " + file(kLo) +
            " are six-decimal" + mixed,
        "bake-source.sha256: says 1 baked"}},
      {"archives changed after the bake",
       "six",
       [](const fs::path&) {},
       true,
       {"/client_cell_1.dat: not the archive the bake was made from (bake-source.sha256 says ",
        file(kHi) + ": cell.dat has no terrain record 0xA9B6FFFF now, so a bake skips 0xA9B6",
        "(archive_changed 1, stale 1)"},
       changed_dats()},
      {"empty placement file under its old digest",
       "six",
       [&](const fs::path& d) { write_file(d / file(kLo), ""); },
       true,
       {file(kLo) + ": does not match its digest",
        file(kLo) + ": differs from what the tool writes now (0 changed, 0 only in the file, ",
        "\n  first difference: cell ("}},
      {"digest file with a name line",
       "six",
       [&](const fs::path& d) {
         // The name goes in at offset 64, after the 64 digits and before the line feed. The digest
         // file becomes "digits  name\n", which verify rejects as malformed.
         const fs::path digest = d / (file(kLo) + ".sha256");
         std::string text = read_file(digest);
         text.insert(64, "  " + file(kLo));
         write_file(digest, text);
       },
       false,
       {file(kLo) + ".sha256: is not 64 lower-case hexadecimal digits and a line feed: "
                    "bake the whole directory again (the command below)\n"}},
      {"truncated last line",
       "six",
       [&](const fs::path& d) {
         // Cutting the last 20 bytes leaves the last line incomplete and leaves the digest stale.
         // That yields both digest_mismatch and malformed.
         const std::string text = read_file(d / file(kLo));
         write_file(d / file(kLo), text.substr(0, text.size() - 20));
       },
       true,
       {file(kLo) + ": does not match its digest", ": expected ", "bake the whole directory again (the command below)\n",
        "(digest_mismatch 1, malformed 1)"}},
      {"NaN and inf texts",
       "six",
       [&](const fs::path& d) {
         // The x value is replaced up to the next comma with NaN, and the y value is replaced in
         // the same way with -inf.
         std::string text = read_file(d / file(kLo));
         const std::size_t x = text.find("\"x\":") + 4;
         text.replace(x, text.find(',', x) - x, "NaN");
         const std::size_t y = text.find("\"y\":") + 4;
         text.replace(y, text.find(',', y) - y, "-inf");
         // Rewriting the digest to match the new text means the digest check passes. Only
         // re-deriving with archives can then catch the bad values.
         rewrite_with_digest(d / file(kLo), text);
       },
       true,
       {file(kLo) + ": differs from what the tool writes now (1 changed", ": x NaN -> ",
        "; y -inf -> "}},
      {"a byte that is not UTF-8",
       "six",
       [&](const fs::path& d) {
         std::string text = read_file(d / file(kLo));
         // The first byte of z's value becomes 0xFF. Because the digest is rewritten too, the
         // parse error is what gets reported.
         text[text.find("\"z\":") + 4] = '\xFF';
         rewrite_with_digest(d / file(kLo), text);
       },
       false,
       {": \"z\": expected a float (six decimals, NaN, inf, -inf, or a --bits bit pattern), "
        "found byte 0xFF: bake the whole directory again (the command below)\n"}},
      {"a directory named like a placement file",
       "six",
       [&](const fs::path& d) { fs::create_directory(d / file(0xA9B7)); },
       false,
       {file(0xA9B7) + ": not a regular file: remove it and bake the whole directory again (the command below)\n"}},
      {"provenance file with eight lines",
       "six",
       [&](const fs::path& d) {
         // Adds an eighth line, while the provenance format stops at seven lines, as the expected
         // message says.
         write_file(d / "bake-source.sha256", read_file(d / "bake-source.sha256") + "extra\tx\n");
       },
       true,
       {"bake-source.sha256:8:1: unexpected text after the seventh line: the bake did not "
        "finish"}},
      {"provenance file with a bad key",
       "six",
       [&](const fs::path& d) {
         std::string text = read_file(d / "bake-source.sha256");
         text.replace(text.find("bake-mode"), 9, "bake_mode");
         write_file(d / "bake-source.sha256", text);
       },
       false,
       {"bake-source.sha256:6:1: expected the key `bake-mode` and a tab"}},
      {"no provenance file",
       "six",
       [&](const fs::path& d) { fs::remove(d / "bake-source.sha256"); },
       true,
       {"bake-source.sha256: missing: the bake did not finish"}},
  };
  // Every case reuses the copy name "case". This only works because the copy is removed at the end
  // of each pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copy_of(c.base, "case");
    c.damage(dir);
    std::vector<std::string> args;
    if (c.with_archives) {
      // An empty archives field means the original dats(). The "archives changed" row sets it to
      // changed_dats().
      args = {"--dat-dir", (c.archives.empty() ? dats() : c.archives).string()};
    }
    args.push_back(dir.string());
    const ProcessResult r = run_verify(args);
    // Exit status 1 means the bake failed verification. Usage and unreadable-input errors exit
    // with 2 instead.
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    // Each expected entry is a fragment, so it only has to appear somewhere in stdout and need not
    // be a whole line.
    for (const std::string& want : c.expected)
      EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n--- report:\n" << r.out;
    // The leading line feed requires the summary to start its own line after at least one report
    // line.
    EXPECT_NE(r.out.find("\nnot ok: "), std::string::npos) << r.out;
    // The immediately called lambda returns a copy of args with --json first, so both runs check
    // the same damaged directory.
    const ProcessResult json = run_verify([&] {
      auto a = args;
      a.insert(a.begin(), "--json");
      return a;
    }());
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_NE(json.out.find("{\"type\":\"problem\",\"kind\":"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"type\":\"summary\",\"ok\":false,"), std::string::npos) << json.out;
    // Clearing the copy here lets the next row's copy_of reuse "case" without hitting existing
    // files.
    fs::remove_all(dir);
  }
}

TEST_F(VerifyE2E, ShowBoundsTheLinesPerKindAndJsonListsEveryProblem) {
  const fs::path dir = copy_of("six", "d");
  // Removing all three digest files yields three problems of one kind, digest_missing.
  for (std::uint16_t lb = kLo; lb <= kHi; ++lb) fs::remove(dir / (lb_file(lb) + ".sha256"));
  const ProcessResult r = run_verify({"--show", "1", dir.string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find(lb_file(kLo) + ": has no digest file"), std::string::npos) << r.out;
  // With --show 1 the text report prints only the first landblock's line per kind. The other two
  // appear only in the "... and 2 more" count.
  EXPECT_EQ(r.out.find(lb_file(kLo + 1) + ": has no digest file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("... and 2 more digest_missing\nnot ok: 3 problems (digest_missing 3)"),
            std::string::npos)
      << r.out;
  const ProcessResult j = run_verify({"--json", "--show", "1", dir.string()});
  // kHi is the third problem, which the text report held back. JSON still lists it, so --show does
  // not limit JSON output. fmt's "{{" prints a single "{".
  EXPECT_NE(j.out.find(fmt::format("{{\"type\":\"problem\",\"kind\":\"digest_missing\","
                                   "\"landblock\":\"0x{:04X}\",\"verdict\":\"missing\",\"file\":",
                                   kHi)),
            std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("\"problems\":3,\"kinds\":{\"digest_missing\":3},\"rebake\":"), std::string::npos)
      << j.out;
}

// Runs the command a failed verify prints to bake the directory again.
ProcessResult run_printed_rebake(const std::string& report) {
  // The command is printed on its own line, indented by two spaces.
  const std::size_t at = report.find("\n  strewmill ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no command in the report:\n" << report;
    return {};
  }
  // at + 3 skips "\n  " so the line starts at "strewmill" and runs up to the next line feed.
  const std::string line = report.substr(at + 3, report.find('\n', at + 3) - (at + 3));
  std::vector<std::string> args;
  // Splits on single spaces. For example, "strewmill --out /o --bits" gives "strewmill", "--out",
  // "/o", "--bits".
  for (std::size_t b = 0, e; b < line.size(); b = e + 1) {
    e = line.find(' ', b);
    if (e == std::string::npos) e = line.size();
    args.push_back(line.substr(b, e - b));
  }
  EXPECT_EQ(args.at(0), "strewmill");
  // run_strewmill takes arguments without the program name, as the calls in SetUpTestSuite show.
  args.erase(args.begin());
  return test_support::run_strewmill(args);
}

TEST_F(VerifyE2E, NoUnfinishedOrIncompleteBakePasses) {
  // Each damaged directory is verified twice, first without archives and then with --dat-dir.
  const std::vector<std::vector<std::string>> ways = {{}, {"--dat-dir", dats().string()}};
  {
    SCOPED_TRACE("a strict bake killed over an ace-compat bake");
    const fs::path dir = copy_of("six", "killed");
    // The strict run writes over a copy of the six bake, which is ace-compat. The 60000 ms
    // throttle keeps it running long enough to be killed part way through.
    std::vector<std::string> args = {test_support::strewmill_bin(), "--dat-dir", dats().string(),
                                     "--landblocks", "0xA9B4..0xA9B6", "--out", dir.string(),
                                     "--mode", "strict", "--throttle-ms", "60000"};
    // The pointers go into the strings in args, so args must stay alive and unchanged until execv.
    // The list ends with nullptr, as execv requires.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, execv replaces the process. If execv returns, _exit(127) ends the child
    // without running the parent's gtest state.
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The run removes the provenance before its first file, then pauses
    // a minute after that file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms until the provenance file is gone, giving up after 60 seconds.
    while (fs::exists(dir / "bake-source.sha256") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives the run time to move on from removing the provenance before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checks that the child died from the signal rather than exiting by itself, so the bake really
    // was cut off.
    ASSERT_TRUE(WIFSIGNALED(status));
    for (const auto& way : ways) {
      auto a = way;
      a.push_back(dir.string());
      const ProcessResult r = run_verify(a);
      EXPECT_EQ(r.exit_status, 1) << r.out;
      EXPECT_NE(r.out.find("bake-source.sha256: missing: the bake did not finish"),
                std::string::npos)
          << r.out;
    }
  }
  {
    // Deleting both files leaves no orphan digest behind. Only the count in the provenance can
    // show that a landblock is missing.
    SCOPED_TRACE("both files of one landblock deleted");
    const fs::path dir = copy_of("six", "deleted");
    fs::remove(dir / lb_file(kLo + 1));
    fs::remove(dir / (lb_file(kLo + 1) + ".sha256"));
    for (const auto& way : ways) {
      auto a = way;
      a.push_back(dir.string());
      const ProcessResult r = run_verify(a);
      EXPECT_EQ(r.exit_status, 1) << r.out;
      EXPECT_NE(r.out.find("bake-source.sha256: says 3 baked, but the directory holds 2 "
                           "placement files: files are missing, or the bake's landblock list "
                           "file named a landblock more than once"),
                std::string::npos)
          << r.out;
      // The count mismatch has to be the single problem reported.
      EXPECT_NE(r.out.find("not ok: 1 problem (files_missing 1)"), std::string::npos) << r.out;
    }
  }
}

TEST_F(VerifyE2E, TheCommandItPrintsMendsTheBake) {
  for (const char* base : {"six", "bits"}) {
    SCOPED_TRACE(base);
    const fs::path dir = copy_of(base, std::string("flipped-") + base);
    // The damage goes in the middle landblock so the printed command must still cover the whole
    // range.
    write_file(dir / lb_file(kLo + 1), flip_first_x_digit(read_file(dir / lb_file(kLo + 1))));
    const ProcessResult r = run_verify({"--dat-dir", dats().string(), dir.string()});
    EXPECT_EQ(r.exit_status, 1) << r.out;
    // The printed command must include --bits exactly when the bake being mended used it.
    EXPECT_NE(r.out.find(fmt::format("--landblocks 0xA9B4..0xA9B6 --out {} --mode ace-compat "
                                     "--region-did 0x13000000{}\n",
                                     dir.string(), std::string(base) == "bits" ? " --bits" : "")),
              std::string::npos)
        << r.out;
    const ProcessResult rebake = run_printed_rebake(r.out);
    ASSERT_EQ(rebake.exit_status, 0) << rebake.err;
    // After the re-bake, both the check with archives and the check without them must pass.
    for (const bool with_archives : {false, true}) {
      const ProcessResult again =
          with_archives ? run_verify({"--dat-dir", dats().string(), dir.string()})
                        : run_verify({dir.string()});
      EXPECT_EQ(again.exit_status, 0) << again.out;
    }
  }
}

TEST_F(VerifyE2E, AProvenanceNamingTheWrongModeIsOneSentence) {
  const fs::path dir = copy_of("strict", "relabelled");
  std::string text = read_file(dir / "bake-source.sha256");
  // The 16 is the length of "bake-mode\tstrict" (9 + 1 + 6).
  text.replace(text.find("bake-mode\tstrict"), 16, "bake-mode\tace-compat");
  write_file(dir / "bake-source.sha256", text);
  const ProcessResult r = run_verify({"--dat-dir", dats().string(), dir.string()});
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_NE(r.out.find("bake-source.sha256: the files were baked in mode strict; "
                       "bake-source.sha256 says ace-compat ("),
            std::string::npos)
      << r.out;
  // A wrong mode label gives one sentence. The per-file re-derivation differences it would cause
  // are not listed as well.
  EXPECT_EQ(r.out.find("differs from what the tool writes now"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not ok: 1 problem (baked_otherwise 1)"), std::string::npos) << r.out;
}

TEST_F(VerifyE2E, UsageErrorsAndUnreadableDirectoriesExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // This path is never created, so it stands for a directory that does not exist.
  const std::string missing = (tmp_ / "nowhere").string();
  const std::vector<Case> cases = {
      {{}, "error: BAKE_DIR is required"},
      {{missing}, "Error: `" + missing + "` is not a directory"},
      {{(bake("six") / lb_file(kLo)).string()}, "is not a directory"},
      {{"--dat-dir", missing, bake("six").string()}, "Error: --dat-dir `" + missing + "`"},
      {{"--show", "x1", bake("six").string()}, "error: --show: `x1` is not a decimal count"},
      {{"--dat-dir", bake("bits").string(), bake("six").string()},
       "Error: open for hash " + (bake("bits") / "client_portal.dat").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ProcessResult r = run_verify(c.args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // --help is not an error: it exits 0 and prints to stdout.
  const ProcessResult help = run_verify({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--dat-dir"), std::string::npos);
}

}  // namespace
}  // namespace strewmill::verify
