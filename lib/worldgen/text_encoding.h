// Texts. Records hold UTF-8; on disk each text gets one of the encodings the
// reader sniffs, rotating, so every encoding occurs in every world.
#pragma once

#include <string>
#include <string_view>

#include "lib/datwrite/byte_writer.h"

namespace strewmill::worldgen::detail {

class TextEncoder {
 public:
  // The raw bytes to store for `text`; they decode back to `text`.
  std::string raw(std::string_view text);
  void write(datwrite::ByteWriter& w, std::string_view text) { w.pstring(raw(text)); }

 private:
  unsigned n_ = 0;
};

}  // namespace strewmill::worldgen::detail
