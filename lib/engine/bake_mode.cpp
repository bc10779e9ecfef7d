/*
 * Converts BakeMode values to and from their text names, accepting several spellings of ace-compat
 * on input.
 */
#include "lib/engine/bake_mode.h"

#include <fmt/format.h>

namespace strewmill::engine {

std::string_view to_string(BakeMode mode) {
  switch (mode) {
    case BakeMode::AceCompat:
      return "ace-compat";
    case BakeMode::Strict:
      return "strict";
  }
  return "ace-compat";  // unreachable for valid enumerators
}

common::Result<BakeMode, std::string> bake_mode_from_str(std::string_view text) {
  // Three spellings parse to AceCompat, but to_string gives back only the hyphenated one.
  if (text == "ace-compat" || text == "ace_compat" || text == "acecompat")
    return BakeMode::AceCompat;
  if (text == "strict") return BakeMode::Strict;
  return common::fail(
      fmt::format("unknown BakeMode `{}` (expected `ace-compat` or `strict`)", text));
}

}  // namespace strewmill::engine
