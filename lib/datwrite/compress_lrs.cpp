#include "lib/datwrite/compress_lrs.h"

#include <algorithm>
#include <cstring>

namespace strewmill::datwrite {

namespace {

constexpr std::uint32_t kWindow = 4095;  // largest back-reference distance
constexpr std::size_t kMinMatch = 3;     // shorter matches hardly pay for the flag bit
constexpr std::size_t kMaxMatch = 17;
constexpr unsigned kMaxChain = 16;  // candidates tried per position

inline std::uint32_t hash3(const std::uint8_t* p, unsigned bits) {
  const std::uint32_t v =
      std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  return (v * 0x9E3779B1u) >> (32 - bits);
}

}  // namespace

std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> input) {
  const std::size_t n = input.size();
  const std::uint8_t* in = input.data();
  std::vector<std::uint8_t> out;
  out.reserve(4 + n + n / 8 + 1);
  const auto declared = static_cast<std::uint32_t>(n);
  out.resize(4);
  std::memcpy(out.data(), &declared, 4);
  if (n == 0) return out;

  // Hash heads sized to the input, so that many small records stay cheap;
  // `prev` links positions with the same hash inside the window.
  unsigned bits = 8;
  while (bits < 16 && (std::size_t{1} << bits) < n) ++bits;
  std::vector<std::int32_t> head(std::size_t{1} << bits, -1);
  std::vector<std::int32_t> prev(kWindow + 1, -1);
  auto insert = [&](std::size_t pos) {
    if (pos + kMinMatch > n) return;
    const std::uint32_t h = hash3(in + pos, bits);
    prev[pos & kWindow] = head[h];
    head[h] = static_cast<std::int32_t>(pos);
  };

  std::size_t flag_at = 0;
  unsigned items = 8;  // items in the current group; 8 starts a new group
  auto begin_item = [&](bool reference) {
    if (items == 8) {
      flag_at = out.size();
      out.push_back(0);
      items = 0;
    }
    if (reference) out[flag_at] |= static_cast<std::uint8_t>(0x80u >> items);
    ++items;
  };

  std::size_t i = 0;
  while (i < n) {
    std::size_t best_len = 0;
    std::size_t best_dist = 0;
    if (i + kMinMatch <= n) {
      const std::size_t max_len = std::min(kMaxMatch, n - i);
      std::int32_t cand = head[hash3(in + i, bits)];
      for (unsigned depth = 0; cand >= 0 && depth < kMaxChain; ++depth) {
        const std::size_t c = static_cast<std::size_t>(cand);
        const std::size_t dist = i - c;
        if (dist > kWindow) break;
        // Compared against the input itself: the decoder's output equals
        // it, so matches may run into the bytes they produce.
        std::size_t len = 0;
        while (len < max_len && in[c + len] == in[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_dist = dist;
          if (len == max_len) break;
        }
        const std::int32_t p = prev[c & kWindow];
        if (p >= cand) break;  // slot reused by a newer position
        cand = p;
      }
    }
    if (best_len >= kMinMatch) {
      begin_item(true);
      out.push_back(static_cast<std::uint8_t>(best_dist & 0xFF));
      out.push_back(static_cast<std::uint8_t>(((best_dist >> 8) << 4) | (best_len - 2)));
      for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      begin_item(false);
      out.push_back(in[i]);
      insert(i);
      ++i;
    }
  }
  return out;
}

}  // namespace strewmill::datwrite
