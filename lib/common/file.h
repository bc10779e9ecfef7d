// Small POSIX file helpers shared by the pre-flight and the output writers:
// an owning descriptor, create-or-truncate, write-over-in-place, opening
// files in a directory others can write without following links, a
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

// Why a file in a directory others may write was refused before a byte of
// it was read or written.
enum class FileRefusal : std::uint8_t {
  none,              // not refused: the system failed, see the errno
  symbolic_link,     // "is a symbolic link"
  not_regular_file,  // "is not a regular file" (a FIFO, device, directory, socket)
};

// "is a symbolic link", "is not a regular file"; empty for none.
std::string_view refusal_text(FileRefusal r);

struct OpenFailure {
  FileRefusal refusal = FileRefusal::none;
  int errnum = 0;  // when refusal is none

  // The refusal's text, or the OS error.
  Error error() const;
};

// Opens `path` for reading and writing, creating it (mode 0666 before the
// umask) when missing, never truncating (the caller writes from offset 0
// and calls cut_to_length, as with open_overwrite). A symbolic link as the
// last component is never followed and anything but a regular file is
// refused without blocking, so a planted link, FIFO or device in the output
// directory is neither written through nor waited on.
Result<UniqueFd, OpenFailure> open_output(const std::filesystem::path& path);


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

// Reads what is left of the open file `fd` into `buf` (its first `limit`
// bytes at most). Errors are the OS error alone, for the caller to place.
ErrorOr<void> read_open_file(int fd, std::string& buf, std::size_t limit = kNoLimit);

}  // namespace strewmill::common
