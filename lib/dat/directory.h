// The archive's directory: the B-tree of 24-byte entries that maps data
// ids to block chains, read whole at open into an in-memory table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/dat/block_chain.h"
#include "lib/dat/cursor.h"
#include "lib/dat/dat_error.h"

namespace strewmill::dat {

// One 24-byte directory entry.
struct DatFileEntry {
  std::uint32_t bit_flags = 0;  // bit 0: stored compressed
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  // first block of the record's chain
  std::uint32_t size = 0;    // stored (possibly compressed) size
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  static constexpr std::uint32_t kCompressedFlag = 1;
  static constexpr std::size_t kSize = 24;

  bool compressed() const { return (bit_flags & kCompressedFlag) != 0; }

  static DecodeResult<DatFileEntry> read(Cursor& cur);

  bool operator==(const DatFileEntry&) const = default;
};

// Layout of a directory node, itself a stored file of exactly 1716 bytes.
struct DirectoryNodeLayout {
  static constexpr std::uint32_t kSize = 1716;
  static constexpr std::uint32_t kBranches = 62;
  static constexpr std::uint32_t kCountOffset = 248;
  static constexpr std::uint32_t kEntriesOffset = 252;
  static constexpr std::uint32_t kMaxEntries = 61;
};

// The in-memory directory: data id -> entry. Open addressing over a dense
// entry array, so a lookup is one probe sequence and iteration is a plain
// array walk. Iteration order is unspecified.
class Directory {
 public:
  using value_type = std::pair<std::uint32_t, DatFileEntry>;
  using const_iterator = std::vector<value_type>::const_iterator;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // nullptr when the id is absent.
  const DatFileEntry* find(std::uint32_t id) const;
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }

  // Stores `entry` under entry.id, replacing an earlier entry with that id.
  // May throw std::bad_alloc.
  void insert_or_assign(const DatFileEntry& entry);

  // The directory of `walk`, the entries in the order a directory walk met
  // them: for a repeated id the later entry replaces the earlier one, as
  // with insert_or_assign one by one. Sized once and filled in slot order,
  // so a million entries cost one sequential pass instead of a million
  // random probes and a dozen regrowths. May throw std::bad_alloc.
  static Directory from_walk(std::vector<value_type> walk);

 private:
  void rehash(std::size_t slot_count);

  // The id sits in the slot so that probing never touches entries_.
  struct Slot {
    std::uint32_t id;
    std::uint32_t index;  // index + 1 into entries_; 0 marks an empty slot
  };

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;  // size is a power of two
  unsigned shift_ = 32;      // 32 - log2(slots_.size())
};

// Loads the directory whose root node lies at `root_offset` (0: empty):
// every node reachable from it, depth first and pre-order, so that for a
// repeated id the entry met last wins. Io when a node cannot be read,
// Decode for a node claiming more than 61 entries, Corruption for a node
// reached twice or nesting deeper than 256 levels.
DatResult<Directory> read_directory(const BlockFile& file, std::uint32_t root_offset);

}  // namespace strewmill::dat
