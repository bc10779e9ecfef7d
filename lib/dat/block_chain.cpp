#include "lib/dat/block_chain.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace strewmill::dat {

namespace {

// Positioned read of exactly `n` bytes; retries interrupted reads, and a
// read that hits the end of the file is the end-of-data error.
common::Result<void, common::IoError> pread_exact(int fd, std::uint8_t* dst, std::size_t n,
                                                  std::uint64_t offset) {
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  while (n > 0) {
    const ssize_t r = ::pread(fd, dst, std::min(n, kMaxChunk), static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return common::fail(common::IoError::os(errno));
    }
    if (r == 0) return common::fail(common::IoError::unexpected_eof());
    dst += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return {};
}

// A chain's blocks usually follow one another in the file, as writers lay
// records out. The window reads, at a block's start, the span the rest of
// the chain would take if it did, and serves the next-block words and
// payloads from it while they lie inside; anything outside is read where
// it lies. A record or directory node of a few blocks then costs one
// positioned read instead of two per block, with the same bytes and the
// same errors: a request the window cannot serve whole is read on its own.
class ChainWindow {
 public:
  static constexpr std::size_t kSize = 8192;

  explicit ChainWindow(int fd) : fd_(fd) {}

  // `n` bytes at `offset` into `dst`; `ahead` is how many bytes from
  // `offset` on the chain will probably still need.
  common::Result<void, common::IoError> read(std::uint8_t* dst, std::size_t n, std::uint64_t offset,
                                             std::uint64_t ahead) {
    if (offset >= start_ && offset - start_ <= len_ && n <= len_ - (offset - start_)) {
      std::memcpy(dst, buf_ + (offset - start_), n);
      return {};
    }
    if (n <= kSize) {
      const std::size_t want = static_cast<std::size_t>(std::clamp<std::uint64_t>(ahead, n, kSize));
      start_ = offset;
      len_ = fill(want);
      if (n <= len_) {
        std::memcpy(dst, buf_, n);
        return {};
      }
    }
    return pread_exact(fd_, dst, n, offset);
  }

 private:
  // Reads up to `want` bytes at start_; fewer at the end of the file, and
  // whatever arrived before an error (the plain read then reports it).
  std::size_t fill(std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(fd_, buf_ + got, want - got, static_cast<off_t>(start_ + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  int fd_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
  std::uint8_t buf_[kSize];
};

}  // namespace

DatResult<void> read_chain_into(const BlockFile& file, std::uint32_t offset,
                                std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  std::size_t remaining = out.size();
  std::size_t written = 0;
  std::uint32_t block = offset;
  const std::uint32_t payload = file.block_size - 4u;  // wraps below 4 on purpose
  ChainWindow window(file.fd);
  // Bytes from a block's start to the end of the chain, were the remaining
  // blocks to follow it directly.
  const auto span_from_block = [&](std::size_t left) -> std::uint64_t {
    if (payload == 0) return 4;
    const std::uint64_t blocks = (left + payload - 1) / payload;
    return blocks * file.block_size;
  };

  // With a zero payload the remaining count never shrinks, so a cyclic
  // chain would loop forever. Brent's cycle detection bounds the walk by the
  // chain's own length without extra memory: `saved` is a block seen
  // earlier, moved forward at doubling distances.
  std::uint32_t saved = block;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;

  for (;;) {
    std::uint8_t word[4];
    const std::uint64_t ahead = std::max<std::uint64_t>(span_from_block(remaining), 4 + remaining);
    auto r = window.read(word, 4, block, ahead);
    if (!r) return common::fail(DatError::io(std::move(r).error()));
    std::uint32_t next;
    std::memcpy(&next, word, 4);
    const std::uint32_t data_at = block + 4u;
    if (next == 0) {
      // Last block: everything left, whatever the block size.
      r = window.read(out.data() + written, remaining, data_at, ahead);
      if (!r) return common::fail(DatError::io(std::move(r).error()));
      return {};
    }
    const std::size_t chunk = std::min<std::size_t>(payload, remaining);
    if (chunk != 0) {
      r = window.read(out.data() + written, chunk, data_at, ahead);
      if (!r) return common::fail(DatError::io(std::move(r).error()));
      written += chunk;
      remaining -= chunk;
    }
    if (remaining == 0) return {};  // an exact multiple: the next word is not followed
    block = next;
    if (payload == 0) {
      if (block == saved)
        return common::fail(DatError::corruption(fmt::format(
            "block chain starting at offset 0x{:08X} loops at block 0x{:08X} with block size {}",
            offset, block, file.block_size)));
      if (++steps == power) {
        saved = block;
        power *= 2;
        steps = 0;
      }
    }
  }
}

DatResult<std::vector<std::uint8_t>> read_chain(const BlockFile& file, std::uint32_t offset,
                                                std::uint32_t size) {
  if (size == 0) return std::vector<std::uint8_t>{};
  // Distinct blocks cannot hold more bytes than the file; only a chain that
  // revisits its own blocks could, and that is corruption. Refusing here
  // keeps a hostile size from costing an allocation.
  if (size > file.length) return common::fail(DatError::io(common::IoError::unexpected_eof()));
  std::vector<std::uint8_t> buf;
  try {
    buf.resize(size);
  } catch (const std::bad_alloc&) {
    return common::fail(DatError::io(common::IoError::os(ENOMEM)));
  } catch (const std::length_error&) {
    return common::fail(DatError::io(common::IoError::os(ENOMEM)));
  }
  STREWMILL_TRY(read_chain_into(file, offset, buf));
  return buf;
}

}  // namespace strewmill::dat
