#include "lib/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace strewmill::cli {
namespace {

const std::string kUsage = "Usage: tool --name <NAME> [OPTIONS]";

struct Parsed {
  std::optional<int> status;
  std::string name = "unset", count = "unset";
  bool flag = false;
  std::string out, err;
};

// Parses `args` with one required option, one optional and one switch.
Parsed parse(std::vector<std::string> args) {
  CLI::App app{"A test tool", "tool"};
  Parsed p;
  app.add_option("--name", p.name, "Name")->required();
  app.add_option("--count", p.count, "Count");
  app.add_flag("--flag", p.flag, "Flag");
  args.insert(args.begin(), "tool");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.status = parse_command_line(app, kUsage, static_cast<int>(argv.size()), argv.data());
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(ParseCommandLine, AnEmptyValueAfterEqualsIsAValue) {
  struct Case {
    std::vector<std::string> args;
    std::string name, count;
    bool flag;
  };
  const Case cases[] = {
      // The fault: "--name=" took "--count" as its value.
      {{"--name=", "--count", "5"}, "", "5", false},
      {{"--count=", "--name="}, "", "", false},
      {{"--name=a=b", "--count==1"}, "a=b", "=1", false},
      // An option's value is taken as it is, even when it looks like "--opt=".
      {{"--count", "--name=", "--name", "x"}, "x", "--name=", false},
      {{"--name", "--count=", "--count", "7"}, "--count=", "7", false},
      // A switch takes no value: "--flag=" is the switch and swallows nothing.
      {{"--flag=", "--name", "x"}, "x", "unset", true},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    const std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(p.status, std::nullopt) << where << "\n" << p.err;
    EXPECT_EQ(p.name, c.name) << where;
    EXPECT_EQ(p.count, c.count) << where;
    EXPECT_EQ(p.flag, c.flag) << where;
    EXPECT_EQ(p.out + p.err, "") << where;
  }
}

TEST(ParseCommandLine, UsageErrorsShareOneLayout) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "--name is required"},
      {{"--name"}, "--name: 1 required TEXT missing"},
      // An unknown option is reported before a missing one: a typo is the
      // likelier mistake.
      {{"--nmae", "x"}, "The following arguments were not expected: --nmae x"},
      {{"--name", "x", "stray"}, "The following argument was not expected: stray"},
      // Everything after "--" is an argument, not an option.
      {{"--name", "x", "--", "--name="}, "The following argument was not expected: --name="},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    const std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(p.status, kUsageStatus) << where;
    EXPECT_EQ(p.out, "") << where;
    EXPECT_EQ(p.err,
              "error: " + c.message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n")
        << where;
  }
}

TEST(ParseCommandLine, HelpAndVersionWinOverEverythingElse) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--nmae", "-h"}, {"--count", "--name=", "--help"}}) {
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out.rfind("A test tool\n", 0), 0u) << p.out;
    EXPECT_EQ(p.err, "");
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-V"}, {"--nmae", "--version"}, {"--name=", "-V"}}) {
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "tool 0.1.0\n");
    EXPECT_EQ(p.err, "");
  }
  // After "--" they are arguments like any other.
  const Parsed p = parse({"--name", "x", "--", "--help"});
  EXPECT_EQ(p.status, kUsageStatus);
}

TEST(EveryProgram, AnswersVersionAndAWrongOptionAlike) {
  const std::pair<const char*, const char*> programs[] = {
      {"strewmill", STREWMILL_BIN},
      {"strewmill-diff", STREWMILL_DIFF_BIN},
      {"strewmill-verify", STREWMILL_VERIFY_BIN},
      {"strewmill-view", STREWMILL_VIEW_BIN},
      {"strewmill-worldgen", STREWMILL_WORLDGEN_BIN},
  };
  for (const auto& [name, bin] : programs) {
    SCOPED_TRACE(name);
    // Version and help whatever else is on the line, required options missing.
    test_support::ProcessResult r = test_support::run_process({bin, "--bogus", "-V"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, std::string(name) + " 0.1.0\n");
    EXPECT_EQ(r.err, "");
    r = test_support::run_process({bin, "--help", "--bogus"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    // A wrong option is named first, even with required options missing.
    r = test_support::run_process({bin, "--bogus"});
    EXPECT_EQ(r.exit_status, kUsageStatus);
    EXPECT_EQ(r.out, "");
    const std::string head = "error: The following argument was not expected: --bogus\n\nUsage: ";
    const std::string tail = "\n\nFor more information, try '--help'.\n";
    ASSERT_GT(r.err.size(), head.size() + tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(r.err.find(std::string("Usage: ") + name), head.size() - 7) << r.err;
  }
}

}  // namespace
}  // namespace strewmill::cli
