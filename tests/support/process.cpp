/*
 * Runs child processes for tests and collects what they print, and also provides a scratch temp
 * directory and whole-file read and write helpers. run_process builds argv and the merged
 * environment before fork. The child then reads stdin from /dev/null, sends stdout and stderr into
 * pipes, optionally changes directory and execs. A third close-on-exec pipe carries errno back
 * only when chdir or execve fails. The parent drains both output pipes with poll until both close
 * or the deadline passes, then reaps the child and reports start failures and timeouts as
 * non-fatal test failures.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace strewmill::test_support {

namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Copies the current environment, drops every entry whose name is a key in changes, then appends
// the changes that hold a value, so a key mapped to nullopt removes that variable. Example:
// changes {A:"1", B:nullopt} over PATH=p, A=0, B=2 gives PATH=p, A=1.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers point into the strings' own buffers, ending with the null that execve needs, so
// strings must outlive the result and must not be resized.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv_in, const ProcessOptions& options) {
  if (argv_in.empty()) throw std::invalid_argument("run_process: empty argv");
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_strings = argv_in;
  std::vector<std::string> env_strings = merged_environment(options.env);
  std::vector<char*> argv = c_strings(argv_strings);
  std::vector<char*> envp = c_strings(env_strings);
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();

  // All three pipes are close-on-exec, so a successful execve shuts the child's extra copies, and
  // the parent then reads end-of-file instead of an errno from exec_pipe.
  int out_pipe[2], err_pipe[2], exec_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");

  const pid_t pid = fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
    // dup2 onto 0, 1 and 2 makes copies without close-on-exec, so only these descriptors survive
    // execve in the child.
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // err is set only when chdir or execve fails. It is sent whole to the parent, and _exit(127)
    // ends the child without running the parent's atexit handlers or flushing its copied stdio
    // buffers.
    int err = 0;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      err = errno;
    } else {
      execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = write(exec_pipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // Closing the parent's write ends lets read return 0 once every writer in the child has closed
  // its end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  // poll waits at most one second at a time, so the deadline is rechecked even if no output
  // arrives. On timeout the child is killed and unread output is dropped.
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // A read error other than EINTR is treated like end-of-file and retires that stream. An
      // EINTR leaves it open for the next poll.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid");
  }
  int exec_errno = 0;
  // A full int here means the child reported a chdir or execve failure. After a successful exec
  // the write end was closed, so read returns 0.
  const ssize_t got = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  close(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    ADD_FAILURE() << "cannot start " << argv_in[0] << ": " << std::strerror(exec_errno);
  }

  // Only the field matching how the child ended is set, and the other keeps its ProcessResult
  // default.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (result.timed_out) {
    ADD_FAILURE() << argv_in[0] << " did not finish within " << options.timeout.count()
                  << " ms and was killed";
  }
  return result;
}

std::string strewmill_bin() { return STREWMILL_BIN; }

ProcessResult run_strewmill(const std::vector<std::string>& args, ProcessOptions options) {
  std::vector<std::string> argv{strewmill_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  // try_emplace leaves a caller-supplied STREWMILL_LOG untouched and otherwise removes it from the
  // child's environment.
  options.env.try_emplace("STREWMILL_LOG", std::nullopt);
  return run_process(argv, options);
}

TempDir::TempDir() {
  std::string templ = "/tmp/strewmill-test-XXXXXX";
  // mkdtemp replaces XXXXXX in place with a unique suffix and creates the directory.
  if (mkdtemp(templ.data()) == nullptr) throw_errno("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Only real directories get owner rwx added, because deleting entries needs write and search
    // permission on their parent. Every error is swallowed so the destructor cannot throw.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Creates or truncates the file. A failure either to open or to write leaves the stream failed
  // and throws.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace strewmill::test_support
