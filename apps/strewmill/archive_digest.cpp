#include "apps/strewmill/archive_digest.h"

#include <sys/stat.h>

#include <cstdint>

namespace strewmill::app {

common::ErrorOr<std::vector<std::string>> digest_archives(
    std::span<const std::filesystem::path> paths, common::Sha256Hasher& hasher,
    ProgressLine& progress) {
  // The total is only for the display: a file that cannot be measured here
  // fails with its own error when it is hashed below.
  std::uint64_t total = 0;
  if (progress.active()) {
    for (const std::filesystem::path& path : paths) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  std::vector<std::string> digests;
  digests.reserve(paths.size());
  std::uint64_t done = 0;
  const auto follow = [&](std::size_t n) {
    done += n;
    progress.hashing(done, total);
  };
  for (const std::filesystem::path& path : paths) {
    STREWMILL_TRY_ASSIGN(std::string digest, hasher.digest_file(path, follow));
    digests.push_back(std::move(digest));
  }
  return digests;
}

}  // namespace strewmill::app
