#include "lib/dat/decompress.h"

#include <algorithm>
#include <cstring>

namespace strewmill::dat {

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return std::vector<std::uint8_t>(input.begin(), input.end());
  std::uint32_t declared;
  std::memcpy(&declared, input.data(), 4);
  if (declared == 0) return {};
  const std::uint8_t* s = input.data() + 4;
  const std::uint8_t* const e = input.data() + input.size();
  if (s == e) return {};

  // The stream cannot expand beyond 17 bytes per 2-byte back-reference (a
  // literal gives 1 per byte), so that bounds the buffer whatever the
  // declared size claims. Reaching the bound means the stream is spent.
  const std::uint64_t len = static_cast<std::uint64_t>(e - s);
  const std::uint64_t bound = 17 * (len / 2) + (len & 1);
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(declared, bound));
  std::vector<std::uint8_t> out(cap);
  std::uint8_t* const o = out.data();
  std::size_t n = 0;

  unsigned flags = 0;
  unsigned bits = 0;
  while (s < e) {
    if (bits == 0) {
      flags = *s++;
      bits = 8;
    }
    const bool reference = (flags & 0x80) != 0;
    flags <<= 1;
    --bits;
    if (!reference) {
      if (s == e) break;
      o[n++] = *s++;
    } else {
      if (e - s < 2) break;
      const std::uint32_t b0 = s[0];
      const std::uint32_t b1 = s[1];
      s += 2;
      const std::size_t distance = b0 + 256 * (b1 >> 4);
      // Distance 0 ends the stream; with nothing output yet there is no
      // byte to copy from, so that ends it too.
      if (distance == 0 || n == 0) break;
      const std::size_t length = std::min<std::size_t>((b1 & 0x0F) + 2, cap - n);
      if (distance <= n) {
        // Byte by byte: the source may overlap what is being produced.
        const std::uint8_t* src = o + (n - distance);
        for (std::size_t k = 0; k < length; ++k) o[n + k] = src[k];
        n += length;
      } else {
        for (std::size_t k = 0; k < length; ++k, ++n) o[n] = o[n >= distance ? n - distance : 0];
      }
    }
    if (n == cap) break;
  }
  out.resize(n);
  return out;
}

}  // namespace strewmill::dat
