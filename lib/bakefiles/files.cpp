/*
 * Builds a landblock's placement and digest file names as four upper-case hex digits plus a
 * suffix, and checks a digest file's exact form.
 */
#include "lib/bakefiles/files.h"

#include <fmt/format.h>

namespace strewmill::bakefiles {

std::filesystem::path placement_file_name(std::uint16_t lb) {
  return fmt::format("0x{:04X}.scenery.jsonl", lb);
}

std::filesystem::path digest_file_name(std::uint16_t lb) {
  return fmt::format("0x{:04X}.scenery.jsonl.sha256", lb);
}

bool is_digest_text(std::string_view s) {
  // Exactly 65 bytes are needed, so a missing final line feed, a second line or trailing spaces
  // all fail.
  if (s.size() != 65 || s[64] != '\n') return false;
  for (const char c : s.substr(0, 64)) {
    // Upper-case hex digits are rejected.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace strewmill::bakefiles
