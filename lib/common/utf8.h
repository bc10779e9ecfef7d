// UTF-8 text from arbitrary bytes, for messages that quote names and data.
#pragma once

#include <string>
#include <string_view>

namespace strewmill::common {

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace strewmill::common
