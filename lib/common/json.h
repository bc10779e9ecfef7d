// The one JSON string writer of every program: text as UTF-8 (ill-formed
// bytes become U+FFFD, so the output is always valid JSON), with quotes,
// backslashes and control characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace strewmill::common {

// Appends `s` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view s);

// `s` as a quoted JSON string.
std::string json_string(std::string_view s);

}  // namespace strewmill::common
