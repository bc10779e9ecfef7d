/*
 * Copies ASCII and well-formed UTF-8 sequences unchanged and emits U+FFFD for each maximal
 * ill-formed subpart. The lead byte fixes the width, and a narrowed range for the second byte
 * decides validity.
 */
#include "lib/common/utf8.h"

namespace strewmill::common {

namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Sequence width and the allowed range of the second byte, which rules
    // out overlong forms, surrogates and values above U+10FFFF.
    std::size_t width = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (in(b, 0xC2, 0xDF)) {
      width = 2;
    } else if (b == 0xE0) {
      width = 3, lo = 0xA0;
    } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
      width = 3;
    } else if (b == 0xED) {
      width = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      width = 4, lo = 0x90;
    } else if (in(b, 0xF1, 0xF3)) {
      width = 4;
    } else if (b == 0xF4) {
      width = 4, hi = 0x8F;
    }
    // For E0 A0 41, the width is 3 and A0 is in range, but 41 is not a continuation byte, so j
    // stops at i+2. E0 A0 become one U+FFFD, and 41 is copied on the next pass.
    std::size_t j = i + 1;
    if (width != 0 && j < n && in(static_cast<unsigned char>(bytes[j]), lo, hi)) {
      ++j;
      while (j - i < width && j < n && in(static_cast<unsigned char>(bytes[j]), 0x80, 0xBF)) ++j;
    }
    if (width != 0 && j - i == width) {
      out.append(bytes.substr(i, width));
    } else {
      out += kReplacement;  // one replacement per maximal ill-formed subpart
    }
    // A byte with width 0, such as 0x80 or 0xC0, leaves j at i+1, so it alone becomes one
    // replacement.
    i = j;
  }
  return out;
}

}  // namespace strewmill::common
