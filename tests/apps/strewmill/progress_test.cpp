// The progress line: its texts, its writes, the archive digests it follows,
// and a bake in a pseudo-terminal against the same bake into a pipe.
#include "apps/strewmill/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "apps/strewmill/archive_digest.h"
#include "lib/cli/report.h"
#include "lib/common/sha256.h"
#include "tests/support/process.h"
#include "tests/support/worlds.h"

namespace strewmill::app {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr std::string_view kErase = "\r\x1b[K";

TEST(ProgressText, Forms) {
  EXPECT_EQ(format_hashing_progress(0, 3 << 20), "hashing archives: 0.0 of 3.0 MiB (0%)");
  EXPECT_EQ(format_hashing_progress(1536 << 10, 3 << 20), "hashing archives: 1.5 of 3.0 MiB (50%)");
  EXPECT_EQ(format_hashing_progress(0, 0), "hashing archives: 0.0 of 0.0 MiB (100%)");

  EXPECT_EQ(format_baking_progress(0, 65416, 0.0), "baking: 0/65416 LBs (0%)");
  EXPECT_EQ(format_baking_progress(1200, 65416, 1.5),
            "baking: 1200/65416 LBs (1%), 800 LBs/s, 1m20s left");
  EXPECT_EQ(format_baking_progress(3, 10, 2.0), "baking: 3/10 LBs (30%), 1.5 LBs/s, 5s left");
  EXPECT_EQ(format_baking_progress(10, 10, 2.0), "baking: 10/10 LBs (100%), 5.0 LBs/s, 0s left");

  const std::pair<double, const char*> durations[] = {
      {0, "0s"},        {59.4, "59s"},   {59.6, "1m00s"}, {185, "3m05s"},
      {3599, "59m59s"}, {3600, "1h00m"}, {7620, "2h07m"}, {-1, "0s"},
  };
  for (const auto& [seconds, text] : durations)
    EXPECT_EQ(format_duration(seconds), text) << seconds;
}

// What a ProgressLine wrote into a temporary file.
class ProgressOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(file_, nullptr); }
  void TearDown() override { std::fclose(file_); }

  std::string written() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) s.append(buf, n);
    return s;
  }

  std::FILE* file_ = std::tmpfile();
};

TEST_F(ProgressOutput, EachUpdateReplacesTheLineAndEraseClearsItOnce) {
  ProgressLine line(file_, 80, std::chrono::milliseconds(0));
  ASSERT_TRUE(line.active());
  line.hashing(1 << 20, 2 << 20);
  line.erase();
  line.erase();  // nothing shown: nothing to erase
  line.baking(0, 4);
  line.erase();
  EXPECT_EQ(written(), std::string(kErase) + "hashing archives: 1.0 of 2.0 MiB (50%)" +
                           std::string(kErase) + std::string(kErase) + "baking: 0/4 LBs (0%)" +
                           std::string(kErase));
}

TEST_F(ProgressOutput, LinesAreCutToTheTerminalWidth) {
  ProgressLine line(file_, 20, std::chrono::milliseconds(0));
  line.hashing(0, 1);
  // The last column stays free, so the line never wraps.
  EXPECT_EQ(written(), std::string(kErase) + "hashing archives: 0");
}

TEST_F(ProgressOutput, UpdatesWaitForTheInterval) {
  ProgressLine line(file_, 80, std::chrono::hours(1));
  for (int i = 0; i < 100; ++i) line.baking(i, 100);
  line.erase();
  EXPECT_EQ(written(), "");

  ProgressLine inactive;
  EXPECT_FALSE(inactive.active());
  inactive.hashing(1, 2);
  inactive.baking(1, 2);
  inactive.erase();
}

TEST_F(ProgressOutput, ArchiveDigestsAreTheSameWithAndWithoutTheLine) {
  TempDir dir;
  const std::vector<fs::path> paths = {dir / "a", dir / "b", dir / "c"};
  write_file(paths[0], "");
  write_file(paths[1], std::string((1 << 20) + 3, 'x'));  // more than one read
  write_file(paths[2], "abc");

  auto hasher = common::Sha256Hasher::create();
  ASSERT_TRUE(hasher);
  ProgressLine inactive;
  auto plain = digest_archives(paths, *hasher, inactive);
  ProgressLine line(file_, 200, std::chrono::milliseconds(0));
  auto followed = digest_archives(paths, *hasher, line);
  ASSERT_TRUE(plain && followed);
  EXPECT_EQ(*plain, *followed);
  EXPECT_EQ((*plain)[2], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string out = written();
  const std::string last = "hashing archives: 1.0 of 1.0 MiB (100%)";
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;

  // A file that is gone fails the same way on both roads.
  const std::vector<fs::path> missing = {paths[0], dir / "gone"};
  auto plain_err = digest_archives(missing, *hasher, inactive);
  auto followed_err = digest_archives(missing, *hasher, line);
  ASSERT_FALSE(plain_err);
  ASSERT_FALSE(followed_err);
  EXPECT_EQ(cli::render_report(followed_err.error()), cli::render_report(plain_err.error()));
  EXPECT_EQ(followed_err.error().message(), "open for hash " + (dir / "gone").string());
}

// ------------------------------------------------------------ a bake in a terminal

struct PtyResult {
  int exit_status = -1;
  std::string bytes;  // everything the terminal received
};

// Runs `argv` with a pseudo-terminal `cols` columns wide as its standard
// input, output and error, in `cwd`, without STREWMILL_LOG.
PtyResult run_in_pty(const std::vector<std::string>& argv, const fs::path& cwd, int cols) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string dir = cwd.string();

  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  int slave = -1;
  PtyResult r;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed, errno " << errno;
    return r;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(slave);
    ::unsetenv("STREWMILL_LOG");
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(slave);
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child and its terminal are gone
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  return r;
}

// Whether this machine can open a pseudo-terminal at all: a container
// without /dev/pts cannot (ENOENT or ENODEV). 0 when it can, else errno.
int pty_open_error() {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return errno;
  ::close(master);
  ::close(slave);
  return 0;
}

// The text a terminal shows after receiving `bytes`: carriage return, erase
// to the end of the line and line feed applied, colour changes dropped.
std::string render_terminal(std::string_view bytes) {
  std::string screen, line;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
      if (end == bytes.size()) break;
      if (bytes[end] == 'K') {
        line.resize(std::min(line.size(), col));
      } else if (bytes[end] != 'm') {
        ADD_FAILURE() << "unexpected escape sequence " << bytes.substr(i, end - i + 1);
      }
      i = end;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      screen += line + '\n';
      line.clear();
      col = 0;
    } else {
      if (col < line.size()) {
        line[col] = c;
      } else {
        line.push_back(c);
      }
      ++col;
    }
  }
  return screen + line;
}

// Log record times differ from run to run.
std::string without_times(const std::string& text) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  return std::regex_replace(text, kTime, "TIME");
}

TEST(ProgressE2E, ATerminalEndsWithTheSameTextAsAPipe) {
  // Any other failure to open one is a fault, reported by run_in_pty.
  if (const int err = pty_open_error(); err == ENOENT || err == ENODEV || err == ENXIO) {
    GTEST_SKIP() << "no pseudo-terminal on this machine (openpty: " << std::strerror(err) << ")";
  }
  TempDir dir;
  test_support::EditableWorld world =
      test_support::EditableWorld::generate(test_support::tiny_world_spec(0xA9B4, 0xAAB5));
  world.write(dir / "world");
  // A terrain record that does not decode ends the second run at 0xAAB4,
  // after the progress line has been shown.
  world.cell[test_support::terrain_id(0xAAB4)].bytes = {1, 2, 3};
  world.write(dir / "broken");

  struct Case {
    const char* world;
    std::vector<std::string> extra;
    int status;
  };
  const Case cases[] = {
      {"world", {"--verbose"}, 0},
      {"broken", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world);
    // Six landblocks, two of them absent (WARN records), 150 ms each: the
    // line is shown a few times between the records.
    std::vector<std::string> args{"--dat-dir",      c.world,         "--landblocks",
                                  "0xA9B3..0xAAB5", "--throttle-ms", "150"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());

    args.insert(args.end(), {"--out", "out"});

    test_support::ProcessOptions options;
    options.cwd = dir.path();
    const test_support::ProcessResult pipe = test_support::run_strewmill(args, options);
    ASSERT_EQ(pipe.exit_status, c.status) << pipe.err;
    EXPECT_EQ(pipe.err.find('\r'), std::string::npos) << "no progress line into a pipe";
    fs::rename(dir / "out", dir / "out-pipe");

    std::vector<std::string> pty_args{test_support::strewmill_bin()};
    pty_args.insert(pty_args.end(), args.begin(), args.end());
    const PtyResult tty = run_in_pty(pty_args, dir.path(), 200);
    EXPECT_EQ(tty.exit_status, c.status) << tty.bytes;

    EXPECT_NE(tty.bytes.find(std::string(kErase) + "baking: "), std::string::npos) << tty.bytes;
    EXPECT_NE(tty.bytes.find(" LBs/s, "), std::string::npos) << tty.bytes;
    // The pseudo-terminal turns each line feed into carriage return and line feed.
    EXPECT_EQ(without_times(render_terminal(tty.bytes)), without_times(pipe.err)) << tty.bytes;

    for (const auto& entry : fs::directory_iterator(dir / "out-pipe")) {
      const fs::path name = entry.path().filename();
      EXPECT_EQ(read_file(dir / "out" / name), read_file(entry.path())) << name;
    }
    fs::remove_all(dir / "out-pipe");
    fs::remove_all(dir / "out");
  }
}

}  // namespace
}  // namespace strewmill::app
