// Records that only add bulk: small cell-like fillers for large
// directories, and the padding that grows an archive to a size.
#pragma once

#include <cstdint>

#include "lib/datwrite/archive_writer.h"
#include "lib/worldgen/worldgen.h"

namespace strewmill::worldgen::detail {

// Cell-like filler records, 256 per landblock starting from 0x0000.
class FillerIds {
 public:
  std::uint32_t next();

 private:
  std::uint32_t lb_ = 0;
  std::uint32_t cell_ = 0;
};

// Filler `n` under `id`.
WorldRecord filler_record(const WorldSpec& spec, std::uint64_t n, std::uint32_t id);

// Adds padding records to `out` until it holds world_pad_mb(spec, archive)
// MiB.
common::Result<void, std::string> pad_archive(const WorldSpec& spec, WorldArchive archive,
                                              datwrite::ArchiveStream& out);

}  // namespace strewmill::worldgen::detail
