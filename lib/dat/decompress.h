// Expansion of records stored compressed: a 4-byte declared size, then a
// token stream of flag bytes, literals and back-references.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace strewmill::dat {

// Expands a compressed record (declared size, then the token stream).
// Never fails: inputs shorter than 4 bytes come back unchanged, and a stream
// that ends early gives a shorter output. Reserves no more than the stream
// can expand to, so a hostile declared size costs nothing. Throws only
// std::bad_alloc.
std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input);

}  // namespace strewmill::dat
