// Reader of one DAT archive: the header, the whole B-tree directory loaded
// into memory at open, and record bytes by data id (expanded when stored
// compressed). Read-only; every read after opening is a positioned read, so
// one open archive can be shared by const reference. It ties together the
// directory (directory.h), the block chains records are stored in
// (block_chain.h) and the expansion of compressed records (decompress.h).
//
// Fetching and decoding a record; every step returns a value or an error:
//
//   auto portal = dat::DatDatabase::open(dir / "client_portal.dat");
//   if (!portal) return fail(portal.error().message());
//   auto bytes = portal->get_file(0x13000000);   // NotFound, Io, ...
//   if (!bytes) return fail(bytes.error().message());
//   dat::Cursor cur(*bytes);
//   auto region = dat::Region::unpack(cur);      // DecodeResult<Region>
//   if (!region) return fail(region.error().render());
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "lib/common/file.h"
#include "lib/dat/block_chain.h"
#include "lib/dat/cursor.h"
#include "lib/dat/dat_error.h"
#include "lib/dat/directory.h"

namespace strewmill::dat {

// The 80 bytes at file offset 320, stored exactly as read. Only
// `block_size` and `root_offset` are used by the reader.
struct DatHeader {
  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, 16> version_string{};  // raw bytes, not decoded
  std::uint32_t version_minor = 0;

  static constexpr std::uint64_t kFileOffset = 320;
  static constexpr std::uint64_t kSize = 80;

  // Field by field; a short read names the first incomplete field.
  static DecodeResult<DatHeader> read(Cursor& cur);

  bool operator==(const DatHeader&) const = default;
};

class DatDatabase {
 public:
  // Opens the archive, reads its header and loads the whole directory.
  static DatResult<DatDatabase> open(const std::filesystem::path& path);

  DatDatabase(DatDatabase&&) noexcept = default;
  DatDatabase& operator=(DatDatabase&&) noexcept = default;

  const DatHeader& header() const { return header_; }
  const Directory& directory() const { return directory_; }
  std::size_t size() const { return directory_.size(); }
  bool contains(std::uint32_t id) const { return directory_.contains(id); }

  // The record's bytes, expanded when stored compressed; NotFound for an
  // unknown id, Io when its block chain cannot be read.
  DatResult<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

  // The `size` stored bytes of the block chain starting at `offset`.
  DatResult<std::vector<std::uint8_t>> read_file_data(std::uint32_t offset,
                                                      std::uint32_t size) const {
    return read_chain(blocks(), offset, size);
  }

 private:
  DatDatabase(common::UniqueFd fd, std::uint64_t file_length, DatHeader header,
              Directory directory);

  BlockFile blocks() const { return BlockFile{fd_.get(), file_length_, header_.block_size}; }

  common::UniqueFd fd_;
  std::uint64_t file_length_ = 0;  // actual length at open, bounds sizes
  DatHeader header_;
  Directory directory_;
};

}  // namespace strewmill::dat
