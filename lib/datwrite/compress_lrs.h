// The archive's compression for records stored compressed: back-references
// into the last 4095 bytes, found through hash chains.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace strewmill::datwrite {

// Compresses `input` into the archive's token format, declared size first.
// decompress_lrs() of the result gives `input` back.
std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> input);

}  // namespace strewmill::datwrite
