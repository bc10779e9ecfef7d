// Block chains: how the archive stores a file (a record or a directory
// node) as a chain of fixed-size blocks, each starting with the offset of
// the next.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/dat/dat_error.h"

namespace strewmill::dat {

// The archive file as its chains are read: a descriptor for positioned
// reads (not owned), the file's length at open and the header's block size.
struct BlockFile {
  int fd = -1;
  std::uint64_t length = 0;  // bounds a chain's size; the maximum for devices and pipes
  std::uint32_t block_size = 0;
};

// Fills `out` from the chain starting at `offset`: each block's payload in
// turn, the last block (next offset 0) giving everything still missing.
// Io when a block cannot be read (the end-of-data error past the end of the
// file); Corruption when a chain with no payload loops.
DatResult<void> read_chain_into(const BlockFile& file, std::uint32_t offset,
                                std::span<std::uint8_t> out);

// The `size` stored bytes of the chain starting at `offset`; a size the
// file cannot hold is the end-of-data error without any read.
DatResult<std::vector<std::uint8_t>> read_chain(const BlockFile& file, std::uint32_t offset,
                                                std::uint32_t size);

}  // namespace strewmill::dat
