// The names of a bake's files and the form of a digest file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace strewmill::bakefiles {

inline constexpr std::string_view kPlacementSuffix = ".scenery.jsonl";
inline constexpr std::string_view kDigestSuffix = ".scenery.jsonl.sha256";
inline constexpr std::string_view kProvenanceFileName = "bake-source.sha256";

// "0x{lb:04X}.scenery.jsonl"
std::filesystem::path placement_file_name(std::uint16_t lb);
// "0x{lb:04X}.scenery.jsonl.sha256"
std::filesystem::path digest_file_name(std::uint16_t lb);

// 64 lower-case hexadecimal digits and a line feed: what a digest file holds.
bool is_digest_text(std::string_view s);

}  // namespace strewmill::bakefiles
