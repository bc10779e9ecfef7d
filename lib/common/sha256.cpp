/*
 * Wraps OpenSSL's EVP digest calls for SHA-256. create fetches the algorithm once and allocates
 * one context and a 64 KiB read buffer. Each digest call re-initialises that context, feeds it
 * bytes, finalises it and turns the result into lower-case hex. digest_file opens a path and hands
 * the descriptor to digest_fd, which reads by pread from offset 0 until a zero-length read.
 * Because the context and buffer are shared, calls on one hasher must not overlap. sha256_file
 * builds a throwaway hasher for one file.
 */
#include "lib/common/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "lib/common/file.h"

namespace strewmill::common {

namespace {

// Failures inside libcrypto itself; none of them depend on the input.
Error digest_failure(const char* step) {
  return Error(std::string("SHA-256 ") + step + " failed in libcrypto");
}

}  // namespace

void Sha256Hasher::FreeMd::operator()(evp_md_st* md) const { EVP_MD_free(md); }
void Sha256Hasher::FreeCtx::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

ErrorOr<Sha256Hasher> Sha256Hasher::create() {
  Sha256Hasher h;
  h.md_.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  // Returns before handing out the object unless both OpenSSL objects exist, so every hasher from
  // create holds a usable md_ and ctx_.
  if (!h.md_) return common::fail(digest_failure("fetch"));
  h.ctx_.reset(EVP_MD_CTX_new());
  if (!h.ctx_) return common::fail(digest_failure("context allocation"));
  h.buf_.resize(kChunk);
  return h;
}

ErrorOr<std::string> Sha256Hasher::digest_file(const std::filesystem::path& path,
                                               const std::function<void(std::size_t)>& on_chunk) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return common::fail(Error::os(errno).context("open for hash " + display_path(path)));
  }
  return digest_fd(fd.get(), on_chunk);
}

ErrorOr<std::string> Sha256Hasher::digest_fd(int fd,
                                             const std::function<void(std::size_t)>& on_chunk) {
  // Re-initialising with the fetched md resets the context, so a digest left unfinished by an
  // earlier failed read does not leak into this one.
  if (EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) != 1) {
    return common::fail(digest_failure("init"));
  }
  off_t at = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buf_.data(), buf_.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail(Error::os(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx_.get(), buf_.data(), static_cast<std::size_t>(n)) != 1) {
      return common::fail(digest_failure("update"));
    }
    // The offset is tracked here rather than in the descriptor, which is why the caller's file
    // position is left where it was.
    at += n;
    if (on_chunk) on_chunk(static_cast<std::size_t>(n));
  }
  // EVP_MAX_MD_SIZE fits any digest. For SHA-256, len comes back as 32, which gives 64 hex
  // characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1)
    return common::fail(digest_failure("final"));
  return hex_lower(digest, len);
}

ErrorOr<std::string> Sha256Hasher::digest_bytes(std::string_view bytes) {
  if (EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) != 1) {
    return common::fail(digest_failure("init"));
  }
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    return common::fail(digest_failure("update"));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1)
    return common::fail(digest_failure("final"));
  return hex_lower(digest, len);
}

ErrorOr<std::string> sha256_file(const std::filesystem::path& path) {
  STREWMILL_TRY_ASSIGN(Sha256Hasher hasher, Sha256Hasher::create());
  return hasher.digest_file(path);
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first, so byte 0xA5 gives "a5".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace strewmill::common
