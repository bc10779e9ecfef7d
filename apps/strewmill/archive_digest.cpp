#include "apps/strewmill/archive_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "lib/common/file.h"

namespace strewmill::app {

using common::Error;

namespace {

struct FreeCtx {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

Error digest_failure(const char* step) {
  return Error(std::string("SHA-256 ") + step + " failed in libcrypto");
}

// Sha256Hasher::digest_file's loop, reporting each chunk to `progress`.
common::ErrorOr<std::string> digest_following(const std::filesystem::path& path, EVP_MD_CTX* ctx,
                                              std::vector<unsigned char>& buf, std::uint64_t& done,
                                              std::uint64_t total, ProgressLine& progress) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return common::fail(Error::os(errno).context("open for hash " + common::display_path(path)));
  }
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
    return common::fail(digest_failure("init"));
  while (true) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail(Error::os(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n)) != 1) {
      return common::fail(digest_failure("update"));
    }
    done += static_cast<std::uint64_t>(n);
    progress.hashing(done, total);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) return common::fail(digest_failure("final"));
  return common::hex_lower(digest, len);
}

}  // namespace

common::ErrorOr<std::vector<std::string>> digest_archives(
    std::span<const std::filesystem::path> paths, common::Sha256Hasher& hasher,
    ProgressLine& progress) {
  std::vector<std::string> digests;
  digests.reserve(paths.size());
  if (!progress.active()) {
    for (const std::filesystem::path& path : paths) {
      STREWMILL_TRY_ASSIGN(std::string digest, hasher.digest_file(path));
      digests.push_back(std::move(digest));
    }
    return digests;
  }

  // The total is only for the display: a file that cannot be measured
  // here fails with its own error when it is opened below.
  std::uint64_t total = 0;
  for (const std::filesystem::path& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  std::unique_ptr<EVP_MD_CTX, FreeCtx> ctx(EVP_MD_CTX_new());
  if (!ctx) return common::fail(digest_failure("context allocation"));
  std::vector<unsigned char> buf(common::Sha256Hasher::kChunk * 16);
  std::uint64_t done = 0;
  for (const std::filesystem::path& path : paths) {
    STREWMILL_TRY_ASSIGN(std::string digest,
                         digest_following(path, ctx.get(), buf, done, total, progress));
    digests.push_back(std::move(digest));
  }
  return digests;
}

}  // namespace strewmill::app
