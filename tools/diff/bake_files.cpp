/*
 * Reads a bake's files back through a file descriptor into a caller-owned string that is reused
 * between calls, sizing it from fstat and stopping at a byte cap. It also checks a digest file's
 * exact form, and reads a provenance file under a 4097-byte cap before handing the text to
 * parse_provenance. Errors carry the path.
 */
#include "tools/diff/bake_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "apps/strewmill/file_io.h"

namespace strewmill::tools {

namespace fs = std::filesystem;
using app::AppResult;
using app::Error;

AppResult<void> read_whole(const fs::path& path, std::string& buf, std::size_t limit) {
  buf.clear();
  const auto failed = [&](Error e) {
    return common::fail(std::move(e).context("read " + app::display_path(path)));
  };
  app::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(Error::os(errno));
  struct stat st {};
  // Fallback starting size when fstat fails or the path is not a regular file.
  std::size_t size = 65536;
  // One byte past the size sees the end of file in the first read.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
    size = static_cast<std::size_t>(st.st_size) + 1;
  try {
    // Example: a 100-byte file gets 101 bytes; the first read fills 100, so the buffer does not
    // grow, and the next read's 0 ends the loop.
    buf.resize(std::min(size, limit));
    std::size_t used = 0;
    // The result is at most limit bytes, so a caller can pass one byte over its maximum to detect
    // an overlong file.
    while (used < limit) {
      if (used == buf.size()) buf.resize(std::min(limit, buf.size() * 2));
      const ssize_t n = ::read(fd.get(), buf.data() + used, buf.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        // Cleared on failure so no partial contents reach the caller.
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

bool is_digest_text(std::string_view s) {
  if (s.size() != 65 || s[64] != '\n') return false;
  for (const char c : s.substr(0, 64)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

AppResult<Provenance> read_provenance_file(const fs::path& path, std::string& buf) {
  // Seven short lines; anything much longer is not a provenance file.
  TRY(read_whole(path, buf, 4097));
  if (buf.size() > 4096) {
    return common::fail(
        Error(fmt::format("{}: too long for a provenance file", app::display_path(path))));
  }
  auto parsed = parse_provenance(buf);
  if (!parsed) return common::fail(Error(parsed.error().located(app::display_path(path))));
  return std::move(parsed).value();
}

}  // namespace strewmill::tools
