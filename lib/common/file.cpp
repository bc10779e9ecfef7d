#include "lib/common/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "lib/common/utf8.h"

namespace strewmill::common {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd create_truncate(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

UniqueFd open_overwrite(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
}

std::string_view refusal_text(FileRefusal r) {
  switch (r) {
    case FileRefusal::symbolic_link:
      return "is a symbolic link";
    case FileRefusal::not_regular_file:
      return "is not a regular file";
    case FileRefusal::none:
      break;
  }
  return {};
}

Error OpenFailure::error() const {
  return refusal == FileRefusal::none ? Error::os(errnum) : Error(std::string(refusal_text(refusal)));
}

namespace {

// O_NOFOLLOW answers a link with ELOOP (also given for too many links on
// the way), and O_NONBLOCK makes a FIFO without a reader ENXIO for writing:
// lstat tells those apart from other causes.
OpenFailure open_failure(const std::filesystem::path& path, int err) {
  struct stat st {};
  if ((err == ELOOP || err == ENXIO || err == EISDIR || err == EWOULDBLOCK) &&
      ::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return {FileRefusal::symbolic_link, 0};
    if (!S_ISREG(st.st_mode)) return {FileRefusal::not_regular_file, 0};
  }
  return {FileRefusal::none, err};
}

Result<UniqueFd, OpenFailure> open_no_follow(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return fail(open_failure(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(OpenFailure{FileRefusal::none, errno});
  if (!S_ISREG(st.st_mode)) return fail(OpenFailure{FileRefusal::not_regular_file, 0});
  // Regular files never block; the flag only mattered for the open.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return fail(OpenFailure{FileRefusal::none, errno});
  }
  return fd;
}

}  // namespace

Result<UniqueFd, OpenFailure> open_output(const std::filesystem::path& path) {
  return open_no_follow(path, O_RDWR | O_CREAT);
}

int cut_to_length(int fd, std::uint64_t length) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  // Only a longer regular file has a tail to cut; a file already of the
  // length is left alone (no truncate, which costs a metadata update).
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= length) return 0;
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;  // no progress and no error: give up rather than spin
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

ErrorOr<void> read_open_file(int fd, std::string& buf, std::size_t limit) {
  buf.clear();
  struct stat st {};
  std::size_t size = 65536;
  // One byte past the size sees the end of file in the first read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::size_t>(st.st_size) + 1;
  try {
    buf.resize(std::min(size, limit));
    std::size_t used = 0;
    while (used < limit) {
      if (used == buf.size()) buf.resize(std::min(limit, buf.size() * 2));
      const ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        buf.clear();
        return fail(Error::os(err));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    buf.resize(used);
  } catch (const std::bad_alloc&) {
    buf.clear();
    return fail(Error("out of memory"));
  } catch (const std::length_error&) {
    buf.clear();
    return fail(Error("file too large"));
  }
  return {};
}

ErrorOr<void> read_whole(const std::filesystem::path& path, std::string& buf, std::size_t limit) {
  buf.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::os(errno).context("read " + display_path(path)));
  auto read = read_open_file(fd.get(), buf, limit);
  if (!read) return fail(std::move(read).error().context("read " + display_path(path)));
  return {};
}

}  // namespace strewmill::common
