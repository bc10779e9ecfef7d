// Small POSIX file helpers shared by the pre-flight and the output writers:
// an owning descriptor, create-or-truncate, write-over-in-place, a
// whole-buffer write, and the text form of paths and names in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "lib/common/error.h"

namespace strewmill::common {

// Closes the descriptor it owns (if any) on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` for writing, creating it (mode 0666 before the umask) or
// truncating it. On failure the descriptor is empty and errno is set.
UniqueFd create_truncate(const std::filesystem::path& path);

// Opens `path` for writing from offset 0 over whatever bytes it holds,
// creating it (mode 0666 before the umask) when missing. It is not
// truncated: the caller writes the new content and then calls
// cut_to_length. Same inode, so hard links and open readers see the new
// content. Rewriting a file this way, rather than truncating it to zero,
// keeps ext4 from flushing it at close (auto_da_alloc), which would make
// every re-bake wait for the disk. On failure the descriptor is empty and
// errno is set.
UniqueFd open_overwrite(const std::filesystem::path& path);

// After `length` bytes were written from offset 0 through open_overwrite's
// descriptor: cuts off what is left of an older, longer content. Returns 0
// or the errno of the failed stat or truncate.
int cut_to_length(int fd, std::uint64_t length);

// Writes all `n` bytes, retrying after EINTR and short writes. Returns 0 or
// the errno of the failed write.
int write_all(int fd, const char* data, std::size_t n);

// A path as it appears in messages: its bytes as lossy UTF-8.
std::string display_path(const std::filesystem::path& path);

inline constexpr std::size_t kNoLimit = SIZE_MAX;

// Reads `path` into `buf`, whose storage is reused: the whole file, or its
// first `limit` bytes. Errors are "read {path}" with the cause below.
ErrorOr<void> read_whole(const std::filesystem::path& path, std::string& buf,
                         std::size_t limit = kNoLimit);

}  // namespace strewmill::common
