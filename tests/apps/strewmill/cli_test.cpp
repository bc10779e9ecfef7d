// The command line and start-up, run through the real binary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "apps/strewmill/logging.h"
#include "lib/engine/bake_mode.h"
#include "tests/support/process.h"
#include "tests/support/worlds.h"

namespace strewmill::app {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessOptions;
using test_support::ProcessResult;
using test_support::run_strewmill;
using test_support::TempDir;
using test_support::write_file;

// Command-line failures must print this usage line on standard error. When --out is missing, it
// must appear exactly once, framed by blank lines and the help hint.
const std::string kUsageLine =
    "Usage: strewmill --dat-dir <PATH> --landblocks <LB_SPEC> --out <DIR> [OPTIONS]";

// Runs with a bogus archive directory and `out` as --out, plus `extra`.
class Startup : public ::testing::Test {
 protected:
  // Every run gets the never-created archive directory and the nested output path, then the test's
  // own arguments. A run that gets past the command line therefore ends with status 1 at the
  // archive step.
  ProcessResult run(std::vector<std::string> extra, ProcessOptions options = {}) {
    std::vector<std::string> args{"--dat-dir", dat_.string(), "--out=" + out_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = run_strewmill(args, std::move(options));
    // This check runs on every call, so any test built on this fixture also proves that errors and
    // logs stay on standard error.
    EXPECT_EQ(r.out, "") << "standard output carries only help and version";
    return r;
  }

  // The start-up record's text after the log prefix, or "" when absent.
  static std::string startup_line(const std::string& err) {
    const std::size_t at = err.find("strewmill: --dat-dir=");
    if (at == std::string::npos) return "";
    // If no newline follows, find returns npos, and npos - at still exceeds what remains, so
    // substr takes the rest of the stream.
    return err.substr(at, err.find('\n', at) - at);
  }

  TempDir dir_;
  // This path is never created. That is what makes the runs stop after start-up.
  fs::path dat_ = dir_ / "dats";
  // The output path sits two levels below the temporary directory. A test can then check dir_ /
  // "out" to prove that nothing at all was created, not even a parent.
  fs::path out_ = dir_ / "out" / "nested";
};

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    ProcessResult r = run_strewmill({flag});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 only matches at the start, so this checks that the help text begins
    // with the description line.
    EXPECT_EQ(
        r.out.rfind(
            "Bake AC procedural scenery to explicit per-LB JSONL placement lists (Phase B.3)\n", 0),
        0u)
        << r.out;
    // Each option must be listed, and so must its default value where it has one.
    for (const char* option :
         {"--dat-dir PATH", "--landblocks LB_SPEC", "--region-did DID=0x13000000", "--out DIR",
          "--throttle-ms THROTTLE_MS=0", "--verbose", "--mode MODE=ace-compat", "--bits"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
  }
  for (const char* flag : {"-V", "--version"}) {
    // An unknown option after the version flag does not stop it. The version is printed and the
    // exit is still 0 with nothing on standard error.
    ProcessResult r = run_strewmill({flag, "--no-such-option"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "strewmill 0.1.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Startup, CommandLineErrorsExitTwoAndCreateNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--landblocks", "0xA9B4", "--no-such-option"},
      {"--landblocks", "0xA9B4", "stray"},
      {"--landblocks", "0xA9B4", "-l", "1"},
      {},  // --landblocks missing
      {"--landblocks", "0xA9B4", "--throttle-ms", "-1"},
      {"--landblocks", "0xA9B4", "--throttle-ms=+5"},
      {"--landblocks", "0xA9B4", "--throttle-ms=0x10"},
      {"--landblocks", "0xA9B4", "--throttle-ms=1e3"},
      {"--landblocks", "0xA9B4", "--throttle-ms= 5"},
      {"--landblocks", "0xA9B4", "--throttle-ms="},
      {"--landblocks", "0xA9B4", "--throttle-ms=18446744073709551616"},
      {"--landblocks", "0xA9B4", "--throttle-ms=99999999999999999999999"},
  };
  for (const auto& extra : cases) {
    ProcessResult r = run(extra);
    // The last argument names the offending one in failure messages. The empty case has no
    // arguments to show.
    const std::string where = extra.empty() ? "(no --landblocks)" : extra.back();
    EXPECT_EQ(r.exit_status, 2) << where;
    // Lowercase "error: " at the very start marks a command-line error, unlike the "Error: " of
    // reports from a run.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << where << "\n" << r.err;
    EXPECT_NE(r.err.find(kUsageLine), std::string::npos) << where;
  }
  // The output directory's parent must be absent after all twelve cases, so no rejected command
  // line creates anything.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST(CommandLine, MissingOutExitsTwoAndCreatesNothing) {
  TempDir cwd;
  ProcessOptions options;
  options.cwd = cwd.path();
  // The relative archive path resolves inside the empty temporary directory. The final check then
  // also proves that parsing creates nothing in the working directory.
  ProcessResult r = run_strewmill({"--dat-dir", "dats", "--landblocks", "0xA9B4"}, options);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: --out is required\n\n" + kUsageLine +
                       "\n\nFor more information, try '--help'.\n");
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// What one run leaves behind: exit status, both streams with the log
// times masked, and the files it created under the working directory.
std::string outcome(const ProcessResult& r, const fs::path& cwd) {
  // Log records carry millisecond UTC timestamps. Masking them lets two runs compare equal.
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::string s = fmt::format("status {}\nout:\n{}\nerr:\n{}\nfiles:\n", r.exit_status, r.out,
                              std::regex_replace(r.err, kTime, "TIME"));
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(cwd)) {
    files.push_back(fs::relative(e.path(), cwd).string());
  }
  // Directory iteration order is unspecified, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) s += f + "\n";
  return s;
}

TEST(CommandLine, AnEmptyValueAfterEqualsIsTheEmptyValue) {
  struct Case {
    std::string option;
    int status;
    std::string first_line;  // of standard error
  };
  // Only --throttle-ms rejects an empty value on the command line, with status 2. Every other
  // empty value reaches the run and fails there with status 1 and a capitalised "Error:".
  const Case cases[] = {
      {"--dat-dir", 1, "Error: --dat-dir `` is not a directory"},
      {"--landblocks", 1, "Error: parse hex u32 ``"},
      {"--region-did", 1, "Error: parse hex u32 ``"},
      {"--out", 1, "Error: create --out ``"},
      {"--throttle-ms", 2,
       "error: --throttle-ms: `` is not an unsigned decimal number that fits in 64 bits"},
      {"--mode", 1,
       "Error: --mode parse error: unknown BakeMode `` (expected `ace-compat` or `strict`)"},
  };
  // Every other option valid as far as the command line goes; the archive
  // directory is missing, so a run that gets that far stops there.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"--dat-dir", "dats"}, {"--landblocks", "0xA9B4"}, {"--region-did", "0x13000000"},
      {"--out", "out"},      {"--throttle-ms", "0"},     {"--mode", "strict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // The empty option comes first, so the next argument is another option:
    // the one the parser used to take as the value.
    std::vector<std::string> rest;
    // Every option except the one under test is added with a value that is valid on the command
    // line.
    for (const auto& [option, value] : valid) {
      if (option != c.option) rest.insert(rest.end(), {option, value});
    }
    std::vector<std::string> equals{c.option + "="};
    equals.insert(equals.end(), rest.begin(), rest.end());
    std::vector<std::string> separate{c.option, ""};
    separate.insert(separate.end(), rest.begin(), rest.end());

    std::string outcomes[2];
    int i = 0;
    // Each form runs in its own fresh directory. Files one form creates cannot then show up in the
    // other's outcome.
    for (const auto& args : {equals, separate}) {
      TempDir cwd;
      ProcessOptions options;
      options.cwd = cwd.path();
      const ProcessResult r = run_strewmill(args, options);
      EXPECT_EQ(r.exit_status, c.status) << r.err;
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
      outcomes[i++] = outcome(r, cwd.path());
    }
    // Both forms must match in full: status, both streams and the files left behind.
    EXPECT_EQ(outcomes[0], outcomes[1]);
  }

  // A switch takes no value: "--verbose=" and "--bits=" are the switches,
  // and the option after them keeps its own value.
  for (const char* flag : {"--verbose", "--bits"}) {
    std::string outcomes[2];
    int i = 0;
    // The same switch with a trailing "=" and without one must give identical outcomes. With the
    // missing archive directory, both end in status 1.
    for (const std::string& form : {std::string(flag) + "=", std::string(flag)}) {
      TempDir cwd;
      ProcessOptions options;
      options.cwd = cwd.path();
      const ProcessResult r = run_strewmill(
          {form, "--dat-dir", "dats", "--landblocks", "0xA9B4", "--out", "out"}, options);
      EXPECT_EQ(r.exit_status, 1) << r.err;
      outcomes[i++] = outcome(r, cwd.path());
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << flag;
  }
}

TEST(CommandLine, HelpFooterGivesExamplesAndExitStatuses) {
  ProcessResult r = run_strewmill({"--help"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("\n\nExamples:\n  strewmill --dat-dir "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nExit status: 0 after a complete run, 1 after a reported failure"),
            std::string::npos)
      << r.out;
  // The examples themselves run in the README test, on the demo world.
}

TEST_F(Startup, AcceptedThrottleValuesReachTheRun) {
  // A leading zero and the largest 64-bit value pass parsing. Each run then creates the output
  // directory before failing at the missing archives.
  for (const char* value : {"0", "010", "18446744073709551615"}) {
    ProcessResult r = run({"--landblocks", "0xA9B4", "--throttle-ms", value});
    EXPECT_EQ(r.exit_status, 1) << value << "\n" << r.err;
    EXPECT_TRUE(fs::is_directory(out_)) << value;
  }

  // The pause observed against a run without one. The throttle T is chosen
  // so that the pauses alone (n T) take at least eight times the unthrottled
  // run, and it is written with a leading zero, which must read as decimal
  // (read as octal it would be at most 0.64 T). Every run lasts at least its
  // pauses, so these hold whenever the throttle reaches the run; no upper
  // bound on time is set.
  const fs::path dats = dir_ / "world";
  test_support::EditableWorld::generate(test_support::tiny_world_spec(0xA9B4, 0xA9B4)).write(dats);
  constexpr int kLandblocks = 10;
  std::string list;
  // The list file repeats one landblock ten times, so a throttled run pauses ten times.
  for (int i = 0; i < kLandblocks; ++i) list += "0xA9B4\n";
  write_file(dir_ / "list.txt", list);
  const auto timed = [&](const std::string& throttle) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r =
        run_strewmill({"--dat-dir", dats.string(), "--out", (dir_ / "timed").string(),
                       "--landblocks", "@" + (dir_ / "list.txt").string(), "--throttle-ms",
                       throttle});
    EXPECT_EQ(r.exit_status, 0) << throttle << "\n" << r.err;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  const double unthrottled = timed("0");
  // Digits 0 to 7 only, so the octal reading would be a valid number too.
  int throttle = 100;
  // The loop keeps the first candidate whose ten pauses reach eight times the unthrottled time.
  // For example, with an unthrottled time of 150 ms the target is 1200 ms. A throttle of 100 gives
  // 1000 and is too small, while 200 gives 2000, so the loop stops at 200. If no candidate is
  // enough, it ends at 10000.
  for (const int t : {200, 400, 1000, 2000, 4000, 10000}) {
    if (kLandblocks * throttle >= 8 * unthrottled) break;
    throttle = t;
  }
  // The throttle is written as "0200", for example. Read as octal, that would be 128 ms, which is
  // 0.64 of the decimal reading.
  const double throttled = timed("0" + std::to_string(throttle));
  const std::string report = fmt::format("--throttle-ms 0{}: {:.0f} ms, without: {:.0f} ms",
                                         throttle, throttled, unthrottled);
  EXPECT_GE(throttled / unthrottled, 8.0) << report;
  EXPECT_GE(throttled, kLandblocks * throttle) << report;
}

TEST_F(Startup, StartupLineShowsParsedValues) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string common = "strewmill: --dat-dir=" + dat_.string();
  const std::string tail = " --out=" + out_.string();
  const std::vector<Case> cases = {
      {{"--landblocks", "0xA9B4"},
       common + " --landblocks=0xA9B4 (1 LBs) --region-did=0x13000000 --mode=ace-compat" + tail},
      {{"--landblocks= 0xA3AE..0xA4AF ", "--mode", "ace_compat", "--region-did", "13000000"},
       common + " --landblocks= 0xA3AE..0xA4AF  (4 LBs) --region-did=0x13000000 --mode=ace-compat" +
           tail},
      {{"--landblocks", "1", "--mode=acecompat", "--region-did=0x0x2a", "--bits"},
       common + " --landblocks=1 (1 LBs) --region-did=0x0000002A --mode=ace-compat" + tail},
      {{"--landblocks", "1", "--mode=strict", "--throttle-ms=5"},
       common + " --landblocks=1 (1 LBs) --region-did=0x13000000 --mode=strict" + tail},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Without --verbose the default level is warn, and the info-level start-up line would not be
    // written.
    args.push_back("--verbose");
    ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(startup_line(r.err), c.line);
    EXPECT_NE(r.err.find(" info strewmill: "), std::string::npos)
        << "prefix carries level and target";
    EXPECT_TRUE(fs::is_directory(out_));
  }
}

TEST_F(Startup, EnvironmentFilterAndVerbose) {
  struct Case {
    const char* env;  // nullptr: unset
    bool verbose;
    bool shows_info;
  };
  // The first entry is 600 characters of junk, followed by a valid directive for this target. Per
  // the table below, the directive still takes effect.
  const std::string oversized = std::string(600, 'x') + ",strewmill=trace";
  const std::string oversized_junk(600, 'x');
  const Case cases[] = {
      {nullptr, false, false},
      {nullptr, true, true},
      // The command line replaces a bare level from the environment...
      {"info", false, false},
      {"off", true, true},
      // ...while a directive for our target stays in force.
      {"strewmill=debug", false, true},
      {"warn,strewmill=info", false, true},
      {"strewmill=error", true, false},
      {"other=trace", false, false},
      // Unusable filters keep the command-line level.
      {oversized_junk.c_str(), true, true},
      {oversized.c_str(), false, true},
      {"strewmill=loud", true, true},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    // Leaving the key out of env runs the tool with STREWMILL_LOG unset.
    if (c.env) options.env["STREWMILL_LOG"] = c.env;
    std::vector<std::string> args{"--landblocks", "0xA9B4"};
    if (c.verbose) args.push_back("--verbose");
    ProcessResult r = run(args, options);
    const std::string label =
        std::string(c.env ? c.env : "(unset)").substr(0, 40) + (c.verbose ? " --verbose" : "");
    EXPECT_EQ(r.exit_status, 1) << label;
    // Whether the info-level start-up line appears stands in for the effective level of the tool's
    // target.
    EXPECT_EQ(!startup_line(r.err).empty(), c.shows_info) << label << "\n" << r.err;
  }
}

TEST_F(Startup, QuietRunWritesOnlyTheReport) {
  ProcessResult r = run({"--landblocks", "0xA9B4"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  // At the default level no info record is written, so the failure report is the whole of standard
  // error.
  EXPECT_EQ(r.err.find(" info "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(out_));
}

TEST_F(Startup, ReportsWithOneCause) {
  // All three values are bad, but only the region id is reported, after trimming its spaces. That
  // region id is checked before the landblocks and the mode.
  ProcessResult r = run({"--region-did", " zz ", "--landblocks", "..", "--mode", "bad"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: parse hex u32 `zz`\n\nCaused by:\n    invalid digit found in string\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  // A landblock id wider than 16 bits is reported ahead of the bad mode.
  r = run({"--landblocks", "0x1A9B4", "--mode", "bad"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: landblock id `0x1A9B4` is wider than 16 bits\n\nCaused by:\n"
            "    out of range integral type conversion attempted\n");
  // These errors stop the run before --out is created.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Startup, ReportsWithNumberedCausesForARelativeListFile) {
  write_file(dir_ / "ids.txt", "0xA9B4\n# next is bad\nzz\n");
  ProcessOptions options;
  options.cwd = dir_.path();
  // The list path is relative, so it resolves against the working directory and is echoed as
  // written.
  ProcessResult r = run({"--landblocks", "@ids.txt"}, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Error: landblock list `ids.txt` line 3\n\nCaused by:\n"
            "    0: parse hex u32 `zz`\n"
            "    1: invalid digit found in string\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Startup, ModeErrorsAreWrapped) {
  for (const char* mode : {"Strict", " strict", "ace compat", ""}) {
    ProcessResult r = run({"--landblocks", "0xA9B4", "--mode", mode});
    EXPECT_EQ(r.exit_status, 1);
    // Mode names are matched exactly. Case, inner spaces, leading spaces and the empty string all
    // fail with the same wrapped message.
    EXPECT_EQ(r.err, std::string("Error: --mode parse error: unknown BakeMode `") + mode +
                         "` (expected `ace-compat` or `strict`)\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Startup, OutputDirectoryFailure) {
  // A regular file stands where the output directory's parent should be, so creating the nested
  // path fails with ENOTDIR (os error 20).
  write_file(dir_ / "out", "a file, not a directory");
  ProcessResult r = run({"--landblocks", "0xA9B4"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: create --out `" + out_.string() +
                       "`\n\nCaused by:\n    Not a directory (os error 20)\n");
}

TEST(BakeMode, Names) {
  using engine::BakeMode;
  // Three spellings map to AceCompat. to_string always gives back the hyphenated form.
  const std::pair<const char*, BakeMode> accepted[] = {
      {"ace-compat", BakeMode::AceCompat},
      {"ace_compat", BakeMode::AceCompat},
      {"acecompat", BakeMode::AceCompat},
      {"strict", BakeMode::Strict},
  };
  for (const auto& [text, mode] : accepted) {
    auto r = engine::bake_mode_from_str(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, mode);
  }
  EXPECT_EQ(engine::to_string(BakeMode::AceCompat), "ace-compat");
  EXPECT_EQ(engine::to_string(BakeMode::Strict), "strict");
  // Matching is case-sensitive and strict: trailing whitespace or extra characters are rejected.
  for (const char* text : {"STRICT", "Ace-Compat", "strict\n", "ace-compat ", "acecompat2"}) {
    auto r = engine::bake_mode_from_str(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(),
              std::string("unknown BakeMode `") + text + "` (expected `ace-compat` or `strict`)");
  }
}

TEST(LogFilter, ResolvesTheTargetLevel) {
  using spdlog::level::level_enum;
  struct Case {
    const char* env;
    bool verbose;
    level_enum level;
    std::size_t ignored;
  };
  const Case cases[] = {
      {"", false, level_enum::warn, 0},
      {"", true, level_enum::info, 0},
      {"trace", false, level_enum::warn, 0},
      {"strewmill=DEBUG", false, level_enum::debug, 0},
      {" strewmill = err , strewmill=critical", true, level_enum::critical, 0},
      {"strewmill=warn,", true, level_enum::warn, 0},
      {"strewmill=bogus,nope", true, level_enum::info, 2},
      {"strewmill=off", true, level_enum::off, 0},
  };
  for (const Case& c : cases) {
    const LogFilter f = resolve_log_filter(c.env, c.verbose);
    EXPECT_EQ(f.level, c.level) << c.env;
    EXPECT_EQ(f.ignored.size(), c.ignored) << c.env;
  }
}

}  // namespace
}  // namespace strewmill::app
