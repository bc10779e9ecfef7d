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

ErrorOr<void> read_whole(const std::filesystem::path& path, std::string& buf, std::size_t limit) {
  buf.clear();
  const auto failed = [&](Error e) {
    return fail(std::move(e).context("read " + display_path(path)));
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(Error::os(errno));
  struct stat st {};
  std::size_t size = 65536;
  // One byte past the size sees the end of file in the first read.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
    size = static_cast<std::size_t>(st.st_size) + 1;
  try {
    buf.resize(std::min(size, limit));
    std::size_t used = 0;
    while (used < limit) {
      if (used == buf.size()) buf.resize(std::min(limit, buf.size() * 2));
      const ssize_t n = ::read(fd.get(), buf.data() + used, buf.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        buf.clear();
        return failed(Error::os(err));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    buf.resize(used);
  } catch (const std::bad_alloc&) {
    buf.clear();
    return failed(Error("out of memory"));
  } catch (const std::length_error&) {
    buf.clear();
    return failed(Error("file too large"));
  }
  return {};
}

}  // namespace strewmill::common
