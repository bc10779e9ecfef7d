/*
 * Gives each text its stored bytes in one of several encodings, chosen by how many texts the same
 * TextEncoder has encoded before it. The UTF-8 input is split into code points, which are then
 * written either as windows-1252 or as UTF-16 with a byte order mark. The remaining forms keep the
 * UTF-8 bytes unchanged, adding a UTF-8 byte order mark or trailing zero bytes.
 */
#include "lib/worldgen/text_encoding.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace strewmill::worldgen::detail {

namespace {

// Decodes by the lead byte alone, without checking continuation bytes. A lone byte in 0x80–0xBF
// becomes a code point of its own. A sequence cut off at the end keeps the bits it has, and the
// index then jumps past the end, which ends the loop.
std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    int len = 1;
    char32_t cp = b;
    if (b >= 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else if (b >= 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xC0) {
      len = 2;
      cp = b & 0x1F;
    }
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Code points of the windows-1252 bytes 0x80 to 0x9F (0 where the byte maps
// to a C1 control, which we never need).
constexpr std::array<char32_t, 32> kWin1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<std::string> to_windows1252(std::string_view utf8) {
  std::string out;
  for (const char32_t cp : code_points(utf8)) {
    // ASCII and U+00A0–U+00FF map to the same byte value. Any other code point must appear in the
    // table and is stored as 0x80 plus its index, so U+20AC becomes 0x80. A code point in neither
    // range makes the whole text unrepresentable.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    const auto it = std::find(kWin1252High.begin(), kWin1252High.end(), cp);
    if (cp == 0 || it == kWin1252High.end()) return std::nullopt;
    out.push_back(static_cast<char>(0x80 + (it - kWin1252High.begin())));
  }
  return out;
}

std::string to_utf16(std::string_view utf8, bool big_endian) {
  std::string out = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  auto unit = [&](std::uint32_t u) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  for (const char32_t cp : code_points(utf8)) {
    // Code points above the basic plane become a surrogate pair. U+1F600 gives v = 0xF600, then
    // units 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      const std::uint32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace

std::string TextEncoder::raw(std::string_view text) {
  // n_ advances on every call, ASCII or not, so a text's encoding depends on every text encoded
  // before it by this encoder.
  const unsigned k = n_++;
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // ASCII text cycles through six forms, three of them the plain bytes. Case 2 appends 1 + k % 4
    // zero bytes, which for k = 2, 8 and 14 gives 3, 1 and 3.
    switch (k % 6) {
      case 2:  // trailing zero bytes are cut by the reader
        return std::string(text) + std::string(1 + k % 4, '\0');
      case 3:
        return to_utf16(text, false);
      case 5:
        return "\xEF\xBB\xBF" + std::string(text);
      default:
        return std::string(text);
    }
  }
  // Non-ASCII text cycles through four forms. Windows-1252 is used only when every code point
  // fits; otherwise that turn falls through to UTF-8 with a byte order mark.
  switch (k % 4) {
    case 0:
      if (auto w = to_windows1252(text)) return *w;
      [[fallthrough]];
    case 1:
      return "\xEF\xBB\xBF" + std::string(text);
    case 2:
      return to_utf16(text, false);
    default:
      return to_utf16(text, true);
  }
}

}  // namespace strewmill::worldgen::detail
