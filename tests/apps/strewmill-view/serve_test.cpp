// strewmill-view --serve end to end: the real binary on 127.0.0.1 with a
// free port, spoken to over real sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/common/json.h"
#include "tests/support/bake_edit.h"
#include "tests/support/process.h"
#include "tests/support/worlds.h"

namespace strewmill::view {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Filled in by exchange. status stays 0 when nothing came back, or when the reply does not begin
// with "HTTP/1.1 " or has no blank line. headers holds the status line and header lines, without
// the blank line. body holds every byte after the blank line.
struct Reply {
  int status = 0;
  std::string headers, body;
};

// Sends `text` on a fresh connection and reads until the server closes it
// (within `timeout_ms`).
Reply exchange(int port, const std::string& text, const std::string& what, int timeout_ms = 20000);

// One GET (or another method) on a fresh connection, read to the end.
Reply request(int port, const std::string& target, const std::string& method = "GET",
              const std::string& host = "127.0.0.1") {
  // Connection: close makes the server hang up after answering, and exchange reads until it does.
  // Content-Length: 0 announces that no body follows. The target doubles as the label in a timeout
  // failure.
  return exchange(port,
                  method + " " + target + " HTTP/1.1\r\nHost: " + host +
                      "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                  target);
}

Reply exchange(int port, const std::string& req, const std::string& what, int timeout_ms) {
  Reply r;
  // SOCK_CLOEXEC keeps this descriptor out of any program the test later starts with exec.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
    close(fd);
    return r;
  }
  // The whole request goes out in one write. A short write is recorded as a failure and is not
  // retried.
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
    ADD_FAILURE() << "write";
  std::string all;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Each wait gets the full timeout_ms again, so a reply that trickles in can take longer than
    // that in total. On a timeout the failure is recorded and whatever arrived so far is still
    // parsed below.
    if (poll(&p, 1, timeout_ms) <= 0) {
      ADD_FAILURE() << "no answer to " << what;
      break;
    }
    const ssize_t got = read(fd, buf, sizeof buf);
    // A read of 0 is the server closing the connection, which is the normal end. An error also
    // ends the loop.
    if (got <= 0) break;
    all.append(buf, static_cast<std::size_t>(got));
  }
  close(fd);
  const std::size_t end = all.find("\r\n\r\n");
  // Anything that is not an HTTP/1.1 status line followed by a blank line leaves r at status 0,
  // which the tests' status checks then report.
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  // Offset 9 is just past "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
  r.status = std::atoi(all.c_str() + 9);
  r.headers = all.substr(0, end);
  // The body is everything up to the close, not cut to Content-Length. For a HEAD answer it is
  // therefore empty.
  r.body = all.substr(end + 4);
  return r;
}

// The server as a child process; stopped with SIGINT on destruction.
class Server {
 public:
  // url is the prefix searched for in the child's standard error to find the port. The default
  // matches a loopback bind, and a wildcard bind passes its own prefix.
  explicit Server(std::vector<std::string> args, const std::string& url = "http://127.0.0.1:") {
    args.insert(args.begin(), STREWMILL_VIEW_BIN);
    std::vector<char*> argv;
    // argv points into the strings of args, which live until the constructor returns, past the
    // execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err_pipe[2];
    // Both pipe ends are close-on-exec. dup2 clears that flag on descriptor 2 only, so the child's
    // program keeps just its standard error on the pipe.
    if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = fork();
    // Child: standard error goes to the pipe, then exec. If exec fails, the child exits with 127,
    // and the parent sees the pipe close without an address.
    if (pid_ == 0) {
      dup2(err_pipe[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent must close its copy of the write end. Otherwise the pipe would never report end
    // of file when the child exits, and read_some would wait out its timeouts.
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
    // The address is printed once the socket is bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t at = err_.find(url);
      if (at != std::string::npos && err_.find('/', at + url.size()) != std::string::npos) {
        port_ = std::atoi(err_.c_str() + at + url.size());
        return;
      }
      // A second with no output, or the end of the pipe, stops the wait early and leaves port_ at
      // 0. Each test then asserts a positive port and prints err().
      if (!read_some(1000)) break;
    }
  }
  ~Server() {
    // Stops only a child that was really forked and not already stopped through stop(). The exit
    // status is ignored here.
    if (pid_ > 0 && !stopped_) stop();
    if (err_fd_ >= 0) close(err_fd_);
  }
  int port() const { return port_; }
  const std::string& err() const { return err_; }

  // Sends SIGINT; returns the exit status (-1 when killed by a signal).
  int stop() {
    stopped_ = true;
    kill(pid_, SIGINT);
    while (read_some(30000)) {
    }
    int status = 0;
    // Blocks until the child has exited, so no zombie is left behind.
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Reads once, at most 4096 bytes. Returns true only if bytes were appended; a timeout, an error
  // and end of file all return false.
  bool read_some(int timeout_ms) {
    pollfd p{err_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t got = read(err_fd_, buf, sizeof buf);
    if (got <= 0) return false;
    err_.append(buf, static_cast<std::size_t>(got));
    return true;
  }

  // -1 until fork succeeds. The destructor uses this to decide whether there is a child to signal.
  pid_t pid_ = -1;
  int err_fd_ = -1;
  // Stays 0 until the address line is parsed.
  int port_ = 0;
  // Keeps the destructor from sending a second SIGINT to a child that stop() already reaped.
  bool stopped_ = false;
  // Everything read from the child so far. After construction this reaches at least the address
  // line; after stop() it holds the output up to exit.
  std::string err_;
};

class ServeE2E : public ::testing::Test {
 protected:
  // Runs once for all tests. It generates a tiny world covering landblocks 0xA9B4..0xAAB5 into
  // dats(), then bakes it twice, in ace-compat and strict modes, each into its own directory. The
  // tests below only copy these outputs and never change them.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    test_support::EditableWorld::generate(test_support::tiny_world_spec(0xA9B4, 0xAAB5))
        .write(dats());
    for (const char* mode : {"ace-compat", "strict"}) {
      const auto r = test_support::run_strewmill({"--dat-dir", dats().string(), "--landblocks",
                                                  "0xA9B4..0xAAB5", "--out",
                                                  (*dir_ / mode).string(), "--mode", mode});
      // In a static setup a failed ASSERT only returns from this function. Later tests then meet
      // missing bake directories.
      ASSERT_EQ(r.exit_status, 0) << r.err;
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static fs::path dats() { return *dir_ / "dats"; }
  static fs::path bake(const char* mode) { return *dir_ / mode; }
  // Port 0 lets the system choose a free port, which the server prints and Server parses. compare
  // adds the strict bake as side B.
  static std::vector<std::string> serve_args(bool compare) {
    std::vector<std::string> a{"--dat-dir", dats().string(), "--bake", bake("ace-compat").string(),
                               "--serve",   "--port",        "0"};
    if (compare) a.insert(a.end(), {"--compare", bake("strict").string()});
    return a;
  }
  // Shared by every test in the suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> ServeE2E::dir_;

// The tile at zoom z holding landblock-local (96, 96) of 0xA9B4.
std::string tile_of_a9b4(unsigned z) {
  // p is the number of tiles per side at zoom z. The column uses the landblock's centre, 0xA9 +
  // 0.5 = 169.5. The row counts from the top, so it uses 256 - 180.5 = 75.5. At z = 4: x = 169.5 *
  // 16 / 256 = 10.59 → 10 and y = 75.5 * 16 / 256 = 4.72 → 4, giving "/tiles/4/10/4.png". At z =
  // 11 the result is "/tiles/11/1356/604.png".
  const double p = static_cast<double>(1u << z);
  return fmt::format("/tiles/{}/{}/{}.png", z, static_cast<unsigned>((0xA9 + 0.5) * p / 256),
                     static_cast<unsigned>((256 - (0xB4 + 0.5)) * p / 256));
}

TEST_F(ServeE2E, ServesThePageTilesAndQueries) {
  Server server(serve_args(false));
  ASSERT_GT(server.port(), 0) << server.err();
  const int port = server.port();

  // The page must refer to the bundled Leaflet script, and each of its static assets must be
  // served.
  const Reply page = request(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/leaflet.js"), std::string::npos);
  const Reply leaflet = request(port, "/leaflet.js");
  EXPECT_EQ(leaflet.status, 200);
  EXPECT_NE(leaflet.body.find("Leaflet"), std::string::npos);
  EXPECT_EQ(request(port, "/leaflet.css").status, 200);
  EXPECT_EQ(request(port, "/images/layers.png").status, 200);
  EXPECT_NE(request(port, "/api/info").body.find("\"max_zoom\":11"), std::string::npos);

  // One tile on every zoom from 0 to the advertised maximum of 11. Each must be labelled as PNG
  // and start with the 8-byte PNG signature.
  for (unsigned z = 0; z <= 11; ++z) {
    SCOPED_TRACE(z);
    const Reply t = request(port, tile_of_a9b4(z));
    EXPECT_EQ(t.status, 200);
    EXPECT_NE(t.headers.find("Content-Type: image/png"), std::string::npos);
    EXPECT_EQ(t.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }

  // The first object of the file, found by its position.
  const std::string text = test_support::read_file(bake("ace-compat") / "0xA9B4.scenery.jsonl");
  const std::string first = text.substr(0, text.find('\n'));
  const auto field = [&](const std::string& key) {
    // Skips the key and its three framing characters (two quotes and a colon) and returns the raw
    // text up to the next comma. For a string value the quotes are included, which is why obj_id
    // is matched below without adding quotes.
    const std::size_t at = first.find("\"" + key + "\":") + key.size() + 3;
    return first.substr(at, first.find(',', at) - at);
  };
  const Reply obj =
      request(port, fmt::format("/api/object?lb=0xA9B4&x={}&y={}&r=0.5", field("x"), field("y")));
  EXPECT_EQ(obj.status, 200);
  EXPECT_NE(obj.body.find("\"obj_id\":" + field("obj_id")), std::string::npos) << obj.body;
  EXPECT_NE(obj.body.find("\"line_number\":1,"), std::string::npos) << obj.body;
  // A point far outside the landblock gets exactly this body, not an error status.
  EXPECT_EQ(request(port, "/api/object?lb=0xA9B4&x=-100&y=-100&r=1").body, "{\"found\":false}");

  const Reply lb = request(port, "/api/landblock?id=0xA9B4");
  // The placement count must equal the number of newlines in the scenery file, one per line.
  EXPECT_NE(
      lb.body.find(fmt::format("\"placements\":{},", std::count(text.begin(), text.end(), '\n'))),
      std::string::npos)
      << lb.body;
  EXPECT_NE(lb.body.find("\"verifies\":\"ok\""), std::string::npos);
  // Searching a landblock id returns its centre in landblock units. 0xA9 is 169 and 0xB4 is 180,
  // so the centre is (169.5, 180.5).
  EXPECT_NE(request(port, "/api/search?q=0xA9B4").body.find("\"x\":169.5,\"y\":180.5"),
            std::string::npos);

  // An object id: the landblocks it is in, in id order, each with its count
  // and first occurrence; "from" goes on from a landblock.
  const std::string id = field("obj_id").substr(1, 10);
  std::string listed, from_b5;
  std::size_t searched = 0, searched_b5 = 0;
  // Listed in ascending id order, which is the order the server is expected to return. A landblock
  // without a scenery file is skipped and does not count as searched.
  for (const char* lb : {"0xA9B4", "0xA9B5", "0xAAB4", "0xAAB5"}) {
    const fs::path file = bake("ace-compat") / fmt::format("{}.scenery.jsonl", lb);
    if (!fs::exists(file)) continue;
    ++searched;
    // All four names share the form "0x" plus four uppercase hex digits, so string order is
    // numeric order. This makes "after" true for 0xA9B5 and later: "from" includes its own
    // landblock.
    const bool after = std::string_view(lb) > "0xA9B4";
    searched_b5 += after ? 1 : 0;
    const std::string t = test_support::read_file(file);
    std::size_t count = 0, line = 0, first = 0;
    std::string first_line;
    // at moves to just past each newline. After a final newline it equals t.size() and the loop
    // ends.
    for (std::size_t at = 0; at < t.size(); at = t.find('\n', at) + 1) {
      ++line;
      const std::string l = t.substr(at, t.find('\n', at) - at);
      if (l.find("\"obj_id\":\"" + id + "\"") == std::string::npos) continue;
      // Remembers the 1-based line number and the text of the first match only. count goes on to
      // total every match in the file.
      if (count++ == 0) first = line, first_line = l;
    }
    if (count == 0) continue;
    const auto value = [&](const std::string& key) {
      const std::size_t at = first_line.find("\"" + key + "\":") + key.size() + 3;
      return first_line.substr(at, first_line.find(',', at) - at);
    };
    const std::string entry =
        fmt::format("{{\"landblock\":\"{}\",\"count\":{},\"line\":{},\"x\":\"{}\",\"y\":\"{}\"}}", lb,
                    count, first, value("x"), value("y"));
    listed += (listed.empty() ? "" : ",") + entry;
    if (after) from_b5 += (from_b5.empty() ? "" : ",") + entry;
  }
  // Every landblock fits in one answer, so "next" is null and "searched" is the number of scenery
  // files read.
  EXPECT_EQ(request(port, "/api/search?q=" + id).body,
            fmt::format("{{\"object\":\"{}\",\"landblocks\":[{}],\"searched\":{},\"next\":null}}",
                        id, listed, searched));
  // The id without its "0x" prefix is also accepted. With from=0xA9B5 only that landblock and
  // later ones are listed and counted.
  EXPECT_EQ(request(port, "/api/search?q=" + id.substr(2) + "&from=0xA9B5").body,
            fmt::format("{{\"object\":\"{}\",\"landblocks\":[{}],\"searched\":{},\"next\":null}}",
                        id, from_b5, searched_b5));
  // An id that is in no file still reports how many landblocks were searched, with an empty list.
  EXPECT_EQ(request(port, "/api/search?q=0x7FFFFFFF").body,
            fmt::format("{{\"object\":\"0x7FFFFFFF\",\"landblocks\":[],\"searched\":{},\"next\":null}}",
                        searched));
  // SIGINT must lead to a clean exit with status 0 and a closing message on standard error.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.err().find("strewmill-view: stopped"), std::string::npos);
}

// The four-object compare on landblock 0xAAB4 (one object changed, one only
// in A, one only in B, one the same); the other landblocks are identical in
// A and B.
TEST_F(ServeE2E, CompareCountsObjectsByKey) {
  // The object id that write_four_object_compare uses for all four placements, and that the
  // expected bodies below format as 0x0100A000.
  constexpr std::uint32_t kTree = 0x0100A000;
  TempDir tmp;
  const fs::path a = tmp / "a", b = tmp / "b";
  // A starts as a copy of the whole ace-compat bake. Then the four-object landblock 0xAAB4 is
  // written for both sides.
  fs::copy(bake("ace-compat"), a, fs::copy_options::recursive);
  test_support::write_four_object_compare(a, b, 0xAAB4, kTree);
  // The other baked landblocks (those with terrain) and their objects.
  std::vector<std::string> unchanged;
  std::size_t others = 0;
  // 0xAAB4 is left out because it is the landblock that differs. Only landblocks whose scenery
  // file exists are counted.
  for (const char* lb : {"0xA9B4", "0xA9B5", "0xAAB5"}) {
    const fs::path file = a / fmt::format("{}.scenery.jsonl", lb);
    if (!fs::exists(file)) continue;
    unchanged.push_back(lb);
    const std::string text = test_support::read_file(file);
    // The total number of placements in the unchanged landblocks, one per line.
    others += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  ASSERT_FALSE(unchanged.empty());
  ASSERT_GT(others, 0u);

  Server server({"--dat-dir", dats().string(), "--bake", a.string(), "--serve", "--port", "0",
                 "--compare", b.string()});
  ASSERT_GT(server.port(), 0) << server.err();
  const int port = server.port();

  const Reply edited = request(port, "/api/landblock?id=0xAAB4");
  EXPECT_EQ(edited.status, 200);
  const std::string digest_a =
      test_support::read_file(a / "0xAAB4.scenery.jsonl.sha256").substr(0, 64);
  const std::string digest_b =
      test_support::read_file(b / "0xAAB4.scenery.jsonl.sha256").substr(0, 64);
  // Each side holds 3 placements. A has the changed, only-A and same objects; B has the changed,
  // only-B and same objects. This gives one in each of the four counts. The two files differ, and
  // each still matches its own digest.
  EXPECT_NE(edited.body.find(fmt::format(
                ",\"a\":{{\"placements\":3,\"digest\":\"{}\",\"verifies\":\"ok\",\"error\":\"\"}},"
                "\"b\":{{\"placements\":3,\"digest\":\"{}\",\"verifies\":\"ok\",\"error\":\"\"}},"
                "\"compare\":{{\"files\":\"different\",\"counts\":{{\"only_a\":1,\"only_b\":1,"
                "\"changed\":1,\"same\":1}}}}}}",
                digest_a, digest_b)),
            std::string::npos)
      << edited.body;
  // The answer opens with the landblock id and a terrain flag before any of the fields checked
  // above.
  EXPECT_EQ(edited.body.rfind("{\"id\":\"0xAAB4\",\"terrain\":true,", 0), 0u) << edited.body;
  for (const std::string& lb : unchanged) {
    const std::string text = test_support::read_file(a / fmt::format("{}.scenery.jsonl", lb));
    const Reply same = request(port, fmt::format("/api/landblock?id={}", lb));
    // An unchanged landblock is byte-identical on both sides. Every placement then counts as
    // "same", and the same count equals its line count.
    EXPECT_NE(same.body.find(fmt::format(
                  "\"compare\":{{\"files\":\"identical\",\"counts\":{{\"only_a\":0,\"only_b\":0,"
                  "\"changed\":0,\"same\":{}}}}}}}",
                  std::count(text.begin(), text.end(), '\n'))),
              std::string::npos)
        << same.body;
  }

  // Every landblock was loaded above, so the placement counts are exact.
  EXPECT_EQ(request(port, "/api/counts?x0=170&y0=180&x1=170&y1=180").body,
            "{\"landblocks\":1,\"files\":1,\"placements\":3,\"compare\":{\"identical\":0,"
            "\"different\":1,\"only_a\":0,\"only_b\":0,\"objects\":{\"only_a\":1,\"only_b\":1,"
            "\"changed\":1,\"same\":1}}}");
  // 169..170 by 180..181 covers 0xA9B4, 0xA9B5, 0xAAB4 and 0xAAB5, four landblocks. Files and
  // identical count only those with a scenery file. The placements are A's: others + 3. "same" is
  // every unchanged placement plus the one same object in 0xAAB4.
  EXPECT_EQ(request(port, "/api/counts?x0=169&y0=180&x1=170&y1=181").body,
            fmt::format("{{\"landblocks\":4,\"files\":{},\"placements\":{},\"compare\":{{"
                        "\"identical\":{},\"different\":1,\"only_a\":0,\"only_b\":0,\"objects\":{{"
                        "\"only_a\":1,\"only_b\":1,\"changed\":1,\"same\":{}}}}}}}",
                        unchanged.size() + 1, others + 3, unchanged.size(), others + 1));

  // Each object by its position: which side, how it differs, its line.
  struct Case {
    int x, y;
    std::string side, diff;
    int line;
  };
  const Case objects[] = {{48, 48, "a", "changed", 1},
                          {96, 96, "a", "only_a", 2},
                          {144, 144, "a", "same", 3},
                          {144, 48, "b", "only_b", 3}};
  for (const Case& c : objects) {
    const Reply obj =
        request(port, fmt::format("/api/object?lb=0xAAB4&x={}&y={}&r=1", c.x, c.y));
    EXPECT_EQ(obj.status, 200);
    EXPECT_EQ(obj.body.rfind(fmt::format("{{\"found\":true,\"landblock\":\"0xAAB4\",\"side\":\"{}\","
                                         "\"diff\":\"{}\",\"line_number\":{},",
                                         c.side, c.diff, c.line),
                             0),
              0u)
        << obj.body;
    // Coordinates come back as strings with six decimals, e.g. "48.000000".
    EXPECT_NE(obj.body.find(fmt::format("\"obj_id\":\"0x{:08X}\",\"x\":\"{}.000000\",\"y\":\"{}.000000\"",
                                        kTree, c.x, c.y)),
              std::string::npos)
        << obj.body;
  }
  // No object on either side lies within 1 unit of (96, 48), so the answer is "not found", not the
  // nearest object.
  EXPECT_EQ(request(port, "/api/object?lb=0xAAB4&x=96&y=48&r=1").body, "{\"found\":false}");

  // The changed object shows both sides: B's fields beside A's, each field
  // that differs with its distance in ulps, and the move in units.
  const auto fields = [](float z, unsigned idx) {
    std::string line = test_support::placement_line(kTree, 48, 48, z, idx);
    line.pop_back();
    return fmt::format(
        "\"line_number\":1,\"line\":{},\"obj_id\":\"0x0100A000\",\"x\":\"48.000000\","
        "\"y\":\"48.000000\",\"z\":\"{:.6f}\",\"qw\":\"1.000000\",\"qx\":\"0.000000\","
        "\"qy\":\"0.000000\",\"qz\":\"0.000000\",\"scale\":\"1.000000\","
        "\"yaw_degrees\":\"0.000000\",\"source_cell_x\":0,\"source_cell_y\":0,"
        "\"source_obj_idx\":{},\"default_script_id\":\"0x00000000\",\"box\":null",
        common::json_string(line), z, idx);
  };
  // 1.0f and 2.0f both have exponent 0 in [1, 2), where neighbouring floats are 2^-23 apart, so
  // they differ by 2^23 = 8388608 ulps. The move is the z difference of 1.
  const std::string changed = fmt::format(
      "{{\"found\":true,\"landblock\":\"0xAAB4\",\"side\":\"a\",\"diff\":\"changed\",{},"
      "\"b\":{{{}}},\"changes\":[{{\"field\":\"z\",\"a\":\"1.000000\",\"b\":\"2.000000\","
      "\"a_six\":\"1.000000\",\"b_six\":\"2.000000\",\"ulps\":8388608,\"exact\":false}}],"
      "\"max_ulps\":8388608,\"change_size\":\"more\",\"move_units\":\"1\"}}",
      fields(1, 0), fields(2, 0));
  EXPECT_EQ(request(port, "/api/object?lb=0xAAB4&x=48&y=48&r=1").body, changed);
  // Changes under a threshold in ulps count as unchanged; the figures stay.
  const std::string ignored = request(port, "/api/object?lb=0xAAB4&x=48&y=48&r=1&ignore=8388609").body;
  // The prefix runs up to the first "changed", which is the diff value, and must be followed by
  // "same" instead.
  EXPECT_EQ(ignored.rfind(changed.substr(0, changed.find("changed")) + "same\",", 0), 0u) << ignored;
  EXPECT_NE(ignored.find("\"ulps\":8388608,"), std::string::npos) << ignored;
  // The counts follow the same threshold: the changed object moves to "same", giving 0 changed and
  // 2 same.
  EXPECT_EQ(request(port, "/api/counts?x0=170&y0=180&x1=170&y1=180&ignore=8388609").body,
            "{\"landblocks\":1,\"files\":1,\"placements\":3,\"compare\":{\"identical\":0,"
            "\"different\":1,\"only_a\":0,\"only_b\":0,\"objects\":{\"only_a\":1,\"only_b\":1,"
            "\"changed\":0,\"same\":2}}}");
  // A threshold equal to the distance, 8388608, does not hide the change. Only distances strictly
  // below the threshold are ignored.
  EXPECT_EQ(request(port, "/api/counts?x0=170&y0=180&x1=170&y1=180&ignore=8388608").body,
            request(port, "/api/counts?x0=170&y0=180&x1=170&y1=180").body);
  EXPECT_EQ(request(port, tile_of_a9b4(10)).status, 200);
  // Tiles accept the same ignore parameter.
  EXPECT_EQ(request(port, tile_of_a9b4(10) + "?ignore=16").status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeE2E, BadRequestsAreRefusedAndTheServerStaysUp) {
  Server server(serve_args(false));
  ASSERT_GT(server.port(), 0) << server.err();
  struct Case {
    std::string target;
    int status;
    std::string method = "GET";
  };
  // A 5000-character path draws 414, while a 1000-character path draws 400.
  const std::string huge(5000, 'a');
  // Zoom 0 has one tile and zoom 3 has eight per side, so x = 1 and x = 8 are out of range (404),
  // as is zoom 12. Malformed numbers are 400: a sign, a leading zero, a value past 2^32 - 1 such
  // as 4294967296, or a repeated name. The largest 32-bit value, 4294967295, is still parsed: 404
  // as a zoom, 200 as ignore. Percent escapes are decoded before parsing: %69 is 'i' and %30 is
  // '0'.
  const std::vector<Case> cases = {
      {"/tiles/12/0/0.png", 404},
      {"/tiles/0/1/0.png", 404},
      {"/tiles/3/8/0.png", 404},
      {"/tiles/-1/0/0.png", 400},
      {"/tiles/0/-1/0.png", 400},
      {"/tiles/99999999999999999999/0/0.png", 400},
      {"/tiles/4294967295/0/0.png", 404},
      {"/tiles/0/0/00.png", 400},
      {"/tiles/0/0/0.jpg", 404},
      {"/tiles/0/0.png", 404},
      {"/tiles/0/0/0.png?cache=1", 400},
      {"/tiles/0/0/0.png?ignore=16", 200},
      {"/tiles/0/0/0.png?ignore=-1", 400},
      {"/tiles/0/0/0.png?ignore=016", 400},
      {"/tiles/0/0/0.png?ignore=4294967296", 400},
      {"/tiles/0/0/0.png?ignore=1&ignore=1", 400},
      {"/api/counts?x0=0&y0=0&x1=0&y1=0&ignore=1.5", 400},
      {"/api/object?lb=0xA9B4&x=0&y=0&r=1&ignore=4294967295", 200},
      {"/nowhere", 404},
      {"/client_portal.dat", 404},
      {"/api/landblock", 400},
      {"/api/landblock?id=0x10000", 400},
      {"/api/landblock?id=zz", 400},
      {"/api/landblock?id=1&id=2", 400},
      {"/api/landblock?id=0xA9B4&extra=1", 400},
      {"/api/object?lb=0xA9B4&x=nan&y=0&r=1", 400},
      {"/api/object?lb=0xA9B4&x=1e300&y=0&r=1", 400},
      {"/api/object?lb=0xA9B4&x=0&y=0", 400},
      {"/api/counts?x0=5&y0=0&x1=4&y1=0", 400},
      {"/api/counts?x0=0&y0=0&x1=256&y1=0", 400},
      {"/api/search?q=" + std::string(100, 'x'), 400},
      {"/api/search?q=nowhere", 400},
      {"/api/search?q=0x100000000", 400},
      {"/api/search?q=0x01001038&from=0x10000", 400},
      {"/api/search?q=0x01001038&from=1&from=2", 400},
      {"/api/search?q=0x01001038&from=0xA9B4", 200},
      {"/" + huge, 414},
      {"/" + std::string(1000, 'a'), 400},
      // The query is the route parser's to split: "&" only, each name once.
      {"/api/landblock?id=0xA6B1;x=1", 400},
      {"/api/landblock?id=0xA9B4&id=0xA9B4", 400},
      {"/api/landblock?id=0xA9B4&", 400},
      {"/api/landblock?id=%zz", 400},
      {"/api/landblock?id=0xA9B4%00", 400},
      {"/api/landblock?%69d=%30xA9B4", 200},
      {"/api/search?q=32500+34600", 200},
      {"/tiles/0/0/%30.png", 200},
      {"/", 405, "POST"},
      {"/api/info", 405, "DELETE"},
  };
  // All cases share one server, so a refusal must not take it down. The request to "/" after the
  // loops confirms it still answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 80));
    EXPECT_EQ(request(server.port(), c.target, c.method).status, c.status);
  }
  // Paths that try to leave the page: never a file.
  for (const std::string t :
       {"/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd"}) {
    const Reply r = request(server.port(), t);
    EXPECT_TRUE(r.status == 400 || r.status == 404) << t << ": " << r.status;
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
  }
  EXPECT_EQ(request(server.port(), "/").status, 200);
  EXPECT_EQ(server.stop(), 0);
}

// Every answer, refusals included, carries the same protective headers; a
// page elsewhere that names this server (DNS rebinding) is refused; a
// request body is refused before it is sent.
TEST_F(ServeE2E, EveryAnswerIsGuardedAndForeignHostsAreRefused) {
  Server server(serve_args(false));
  ASSERT_GT(server.port(), 0) << server.err();
  const int port = server.port();
  // The exact host and port the server listens on, used as the Host header in most cases.
  const std::string here = fmt::format("127.0.0.1:{}", port);
  struct Case {
    std::string target, method, host;
    int status;
  };
  const std::vector<Case> cases = {
      {"/", "GET", here, 200},
      {"/leaflet.js", "HEAD", here, 200},
      {tile_of_a9b4(4), "GET", "localhost", 200},
      {"/api/info", "GET", fmt::format("LOCALHOST:{}", port), 200},
      {"/api/info", "GET", "127.0.0.1", 200},
      {"/api/info", "GET", fmt::format("rebind.example:{}", port), 421},
      {"/api/info", "GET", "127.0.0.1:1", 421},
      {"/api/info", "GET", "127.0.0.2", 421},
      {"/nowhere", "GET", here, 404},
      {"/api/landblock?id=1;x=2", "GET", here, 400},
      {"/" + std::string(5000, 'a'), "GET", here, 414},
      {"/", "POST", here, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 40) + " Host: " + c.host);
    const Reply r = request(port, c.target, c.method, c.host);
    EXPECT_EQ(r.status, c.status);
    // Checked on every answer, including 404, 405, 414 and 421. "Cache-Control: " only requires
    // the header to be present, whatever its value.
    for (const char* h :
         {"X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer", "Cache-Control: ",
          "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' "}) {
      EXPECT_NE(r.headers.find(h), std::string::npos) << h << "\n" << r.headers;
    }
    EXPECT_NE(r.headers.find("frame-ancestors 'none'"), std::string::npos);
    // A HEAD answer carries headers only; exchange leaves the body empty.
    if (c.method == "HEAD") {
      EXPECT_EQ(r.body, "");
    }
  }
  // A request announcing 1 GB of body is answered at once, its body unsent.
  const Reply post = exchange(port,
                              "POST /api/info HTTP/1.1\r\nHost: " + here +
                                  "\r\nContent-Length: 1000000000\r\n\r\n",
                              "POST with a body", 5000);
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.headers.find("Allow: GET, HEAD"), std::string::npos);
  // A GET with a body is refused too, and the server is still up.
  EXPECT_EQ(exchange(port,
                     "GET / HTTP/1.1\r\nHost: " + here + "\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "GET with a body", 5000)
                .status,
            400);
  EXPECT_EQ(request(port, "/").status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServeE2E, AFloodOfParallelRequestsIsAnswered) {
  Server server(serve_args(true));
  ASSERT_GT(server.port(), 0) << server.err();
  // 16 threads with 24 requests each, 384 in all. Every request must be answered with 200.
  constexpr int kThreads = 16, kEach = 24;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // (t + i) % 12 spreads the tile requests over every zoom from 0 to 11. i % 3 rotates
        // through tiles, the compared landblock and a wide object query.
        const unsigned z = static_cast<unsigned>((t + i) % 12);
        const std::string target = i % 3 == 0   ? tile_of_a9b4(z)
                                   : i % 3 == 1 ? "/api/landblock?id=0xAAB4"
                                                : "/api/object?lb=0xA9B4&x=96&y=96&r=40";
        // ok is atomic because all threads add to it at once.
        if (request(server.port(), target).status == 200) ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(server.stop(), 0);
}

// Archives that are not the bake's still draw, with a warning on standard
// error from every way of drawing and on the page; the bake's own draw
// without one. The map reads only the portal and cell archives, so a
// changed local archive leaves everything else the same.
TEST_F(ServeE2E, ForeignArchivesAreWarnedAboutAndStillDrawn) {
  TempDir tmp;
  const fs::path foreign = tmp / "dats";
  fs::copy(dats(), foreign, fs::copy_options::recursive);
  {
    // Appending one NUL byte changes the local archive, so it no longer matches the bake's
    // recorded source digest, while the portal and cell archives stay identical.
    std::string local = test_support::read_file(foreign / "client_local_English.dat");
    local.push_back('\0');
    test_support::write_file(foreign / "client_local_English.dat", local);
  }
  const std::string warning = fmt::format(
      "{} is not the archive the bake was made from (bake-source.sha256 says ",
      (foreign / "client_local_English.dat").string());
  const std::string view = STREWMILL_VIEW_BIN;
  // First the unchanged archives, which must not warn, then the foreign copy, which must warn in
  // every mode.
  for (const fs::path& dat_dir : {dats(), foreign}) {
    SCOPED_TRACE(dat_dir.string());
    const bool warns = dat_dir == foreign;
    const auto base = std::vector<std::string>{view, "--dat-dir", dat_dir.string(), "--bake",
                                               bake("ace-compat").string()};
    auto world = base;
    world.insert(world.end(), {"--world", "--out", (tmp / "w.png").string(), "--scale", "1"});
    auto svg = base;
    svg.insert(svg.end(), {"--landblock", "0xA9B4", "--out", (tmp / "a.svg").string()});
    // Both the whole-world PNG and the single-landblock SVG must succeed and print the warning
    // only for the foreign archives.
    for (const auto& argv : {world, svg}) {
      const auto r = test_support::run_process(argv);
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err.find("warning: " + warning) != std::string::npos, warns) << r.err;
    }
    // The SVG must carry the warning text in its content as well.
    EXPECT_EQ(test_support::read_file(tmp / "a.svg").find(warning) != std::string::npos, warns);

    Server server({"--dat-dir", dat_dir.string(), "--bake", bake("ace-compat").string(), "--serve",
                   "--port", "0"});
    ASSERT_GT(server.port(), 0) << server.err();
    std::string info;
    // Polls up to 200 times, 50 ms apart (about 10 seconds), while archive_warnings is still null.
    // After that it must be a list: with the warning for the foreign archives, empty for the
    // bake's own.
    for (int i = 0; i < 200; ++i) {
      info = request(server.port(), "/api/info").body;
      if (info.find("\"archive_warnings\":null") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (warns) {
      EXPECT_NE(info.find("\"archive_warnings\":[\"" + warning), std::string::npos) << info;
    } else {
      EXPECT_NE(info.find("\"archive_warnings\":[]"), std::string::npos) << info;
    }
    // A foreign archive still draws tiles.
    EXPECT_EQ(request(server.port(), tile_of_a9b4(9)).status, 200);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("strewmill-view: warning: " + warning) != std::string::npos, warns)
        << server.err();
  }
}

TEST_F(ServeE2E, CommandLineAndBindErrors) {
  Server first(serve_args(false));
  ASSERT_GT(first.port(), 0) << first.err();
  const std::string view = STREWMILL_VIEW_BIN;
  // A second server asked for the same port must fail to bind, exit with status 1 and print
  // exactly this message.
  const auto taken = test_support::run_process({view, "--dat-dir", dats().string(), "--bake",
                                                bake("ace-compat").string(), "--serve", "--port",
                                                std::to_string(first.port())});
  EXPECT_EQ(taken.exit_status, 1);
  EXPECT_EQ(taken.err, fmt::format("Error: bind 127.0.0.1:{}\n\nCaused by:\n    Address already "
                                   "in use (os error 98)\n",
                                   first.port()));
  // An address this machine does not have: no server, exit status 1.
  const auto absent = test_support::run_process({view, "--dat-dir", dats().string(), "--bake",
                                                 bake("ace-compat").string(), "--serve", "--bind",
                                                 "192.0.2.1", "--port", "0"});
  EXPECT_EQ(absent.exit_status, 1);
  EXPECT_EQ(absent.err,
            "Error: bind 192.0.2.1:0\n\nCaused by:\n    Cannot assign requested address (os "
            "error 99)\n");

  // Each of these option combinations is a usage error. It must exit with status 2 and a message
  // starting "error: ", with the serve options the same as above.
  const std::vector<std::vector<std::string>> usage = {
      {"--serve", "--out", "x.svg"},
      {"--serve", "--port", "-1"},
      {"--serve", "--port", "65536"},
      {"--serve", "--landblock", "0xA9B4"},
      {"--world"},
      {"--world", "--out", "w.png", "--scale", "17"},
      {"--landblock", "0xA9B4", "--out", "x.svg", "--compare", "."},
      {"--landblock", "0xA9B4", "--out", "x.svg", "--port", "1"},
  };
  for (const auto& extra : usage) {
    std::vector<std::string> argv{view, "--dat-dir", dats().string(), "--bake",
                                  bake("ace-compat").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = test_support::run_process(argv);
    EXPECT_EQ(r.exit_status, 2) << extra.front() << ": " << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
}

// One verdict per damaged landblock, the same word from strewmill-verify,
// strewmill-diff and the map: they all read bakes through one reader.
TEST_F(ServeE2E, EveryProgramGivesADamagedLandblockTheSameVerdict) {
  using test_support::read_file;
  using test_support::write_file;
  const std::string name = "0xA9B4.scenery.jsonl";
  const std::string digest = name + ".sha256";
  struct Case {
    std::string damage;
    std::function<void(const fs::path&)> apply;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"one byte flipped",
       [&](const fs::path& d) {
         std::string t = read_file(d / name);
         // Flips the lowest bit of the first character of the first x value. The bytes change
         // while the digest file stays the same.
         t[t.find("\"x\":") + 4] ^= 1;
         write_file(d / name, t);
       },
       "mismatch"},
      {"digest deleted", [&](const fs::path& d) { fs::remove(d / digest); }, "missing"},
      {"digest with a name", [&](const fs::path& d) {
         // The first 64 characters of the digest file are kept and followed by two spaces and the
         // file name. The file is then judged malformed rather than mismatched.
         write_file(d / digest, read_file(d / digest).substr(0, 64) + "  " + name + "\n");
       },
       "malformed"},
      {"placement file deleted", [&](const fs::path& d) { fs::remove(d / name); }, "orphan"},
      {"placement file a link to its own bytes",
       [&](const fs::path& d) {
         // The placement bytes stay unchanged and are only reached through a symbolic link, so the
         // verdict is about the file's kind, not its content.
         fs::rename(d / name, d / "elsewhere");
         fs::create_symlink(d / "elsewhere", d / name);
       },
       "not_regular"},
      {"digest file a link", [&](const fs::path& d) {
         fs::rename(d / digest, d / "elsewhere");
         fs::create_symlink(d / "elsewhere", d / digest);
       },
       "not_regular"},
  };
  // Finds "key":" and skips the key plus its four framing characters, returning the text up to the
  // next quote. A missing key returns "(none)", so a failed comparison shows that plainly.
  const auto json_value = [](const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\"" + key + "\":\"");
    if (at == std::string::npos) return std::string("(none)");
    const std::size_t from = at + key.size() + 4;
    return text.substr(from, text.find('"', from) - from);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir tmp;
    const fs::path dir = tmp / "bake";
    // Every case damages its own fresh copy of the bake, leaving the shared bake untouched.
    fs::copy(bake("ace-compat"), dir, fs::copy_options::recursive);
    c.apply(dir);

    const auto verify = test_support::run_process({STREWMILL_VERIFY_BIN, "--json", dir.string()});
    EXPECT_EQ(verify.exit_status, 1);
    std::string verify_line;
    // Keeps the last output line that names 0xA9B4. The loop ends after a final newline, when b
    // reaches the output size.
    for (std::size_t b = 0, e; b < verify.out.size(); b = e + 1) {
      e = verify.out.find('\n', b);
      const std::string line = verify.out.substr(b, e - b);
      if (line.find("\"landblock\":\"0xA9B4\"") != std::string::npos) verify_line = line;
    }
    EXPECT_EQ(json_value(verify_line, "verdict"), c.verdict) << verify.out;

    const auto diff = test_support::run_process(
        {STREWMILL_DIFF_BIN, "--json", bake("ace-compat").string(), dir.string()});
    EXPECT_EQ(diff.exit_status, 1) << diff.err;
    const std::size_t record = diff.out.find("{\"type\":\"digest\",\"landblock\":\"0xA9B4\"");
    ASSERT_NE(record, std::string::npos) << diff.out;
    EXPECT_EQ(json_value(diff.out.substr(record), "problem"), c.verdict) << diff.out;

    // The server loads the damaged copy, and its "verifies" field must carry the same word a third
    // time.
    Server server({"--dat-dir", dats().string(), "--bake", dir.string(), "--serve", "--port", "0"});
    ASSERT_GT(server.port(), 0) << server.err();
    const Reply lb = request(server.port(), "/api/landblock?id=0xA9B4");
    EXPECT_EQ(json_value(lb.body, "verifies"), c.verdict) << lb.body;
  }
}

// Beyond loopback the map is reachable from the network: said on start,
// and any Host is answered (the server cannot know its names there).
TEST_F(ServeE2E, ANonLoopbackBindWarns) {
  std::vector<std::string> args = serve_args(false);
  args.insert(args.end(), {"--bind", "0.0.0.0"});
  Server server(args, "http://0.0.0.0:");
  ASSERT_GT(server.port(), 0) << server.err();
  // The warning must be the first thing on standard error, before the address line.
  EXPECT_EQ(server.err().rfind("strewmill-view: warning: 0.0.0.0 is not a loopback address: the "
                               "map, and the paths of the bakes it shows, can be read from the "
                               "network\n",
                               0),
            0u)
      << server.err();
  // On a non-loopback bind a foreign Host header is answered with 200 instead of the 421 it gets
  // on loopback.
  EXPECT_EQ(request(server.port(), "/api/info", "GET", "map.example").status, 200);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace strewmill::view
