#include "lib/dat/directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include "lib/common/id_hash.h"

namespace strewmill::dat {

namespace {

constexpr const char* kEntry = "DatFileEntry";

// A hostile directory could nest without end; real B-trees of this fan-out
// stay below ten levels even for billions of entries.
constexpr std::uint32_t kMaxDirectoryDepth = 256;

common::IoError out_of_memory() { return common::IoError::os(ENOMEM); }

inline std::uint32_t slot_of(std::uint32_t id, unsigned shift) {
  return shift >= 32 ? 0 : common::mix_id(id) >> shift;
}

// Slot count (a power of two, load at most one half) and shift for n ids.
std::pair<std::size_t, unsigned> table_shape(std::size_t n) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * n) ++bits;
  return {std::size_t{1} << bits, 32 - bits};
}

// Reads one node into `node` and appends its entries to `walk`; `children`
// receives the branches to visit, in branch order.
DatResult<void> read_node(const BlockFile& file, std::uint32_t offset, std::span<std::uint8_t> node,
                          std::vector<Directory::value_type>& walk,
                          std::vector<std::uint32_t>& children) {
  STREWMILL_TRY(read_chain_into(file, offset, node));
  // The node's size is fixed, so its branches, its count and its first 61
  // entries are always there: they are copied out as they lie (six
  // little-endian words per entry, like the cursor reads them).
  static_assert(DirectoryNodeLayout::kEntriesOffset +
                    DirectoryNodeLayout::kMaxEntries * DatFileEntry::kSize <=
                DirectoryNodeLayout::kSize);
  static_assert(sizeof(DatFileEntry) == DatFileEntry::kSize);
  std::array<std::uint32_t, DirectoryNodeLayout::kBranches> branches{};
  std::memcpy(branches.data(), node.data(), sizeof branches);
  std::uint32_t count;
  std::memcpy(&count, node.data() + DirectoryNodeLayout::kCountOffset, 4);
  const std::uint32_t present = std::min(count, DirectoryNodeLayout::kMaxEntries);
  for (std::uint32_t i = 0; i < present; ++i) {
    DatFileEntry entry;
    std::memcpy(&entry, node.data() + DirectoryNodeLayout::kEntriesOffset + i * DatFileEntry::kSize,
                DatFileEntry::kSize);
    walk.emplace_back(entry.id, entry);
  }
  if (count > present) {
    // Past entry 60 the node has no room left: entry 61 fails on its first
    // field with the end of data, through the field-by-field reader.
    Cursor cur(node);
    cur.seek(DirectoryNodeLayout::kEntriesOffset + present * DatFileEntry::kSize);
    STREWMILL_TRY_ASSIGN(const DatFileEntry entry, DatFileEntry::read(cur));
    (void)entry;
  }
  if (branches[0] == 0) return {};  // leaf: no branch is followed
  for (std::uint32_t j = 0; j <= count; ++j) {
    if (branches[j] != 0) children.push_back(branches[j]);
  }
  return {};
}

}  // namespace

DecodeResult<DatFileEntry> DatFileEntry::read(Cursor& cur) {
  const std::uint64_t start = cur.position();
  DatFileEntry e;
  STREWMILL_DAT_FIELD(e.bit_flags, cur, start, cur.u32(), "bit_flags", kEntry);
  STREWMILL_DAT_FIELD(e.id, cur, start, cur.u32(), "id", kEntry);
  STREWMILL_DAT_FIELD(e.offset, cur, start, cur.u32(), "offset", kEntry);
  STREWMILL_DAT_FIELD(e.size, cur, start, cur.u32(), "size", kEntry);
  STREWMILL_DAT_FIELD(e.timestamp, cur, start, cur.u32(), "timestamp", kEntry);
  STREWMILL_DAT_FIELD(e.version, cur, start, cur.u32(), "version", kEntry);
  return e;
}

const DatFileEntry* Directory::find(std::uint32_t id) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t mask = static_cast<std::uint32_t>(slots_.size() - 1);
  for (std::uint32_t s = slot_of(id, shift_);; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.index == 0) return nullptr;
    if (slot.id == id) return &entries_[slot.index - 1].second;
  }
}

void Directory::insert_or_assign(const DatFileEntry& entry) {
  // Keep the load at or below one half so probe runs stay short.
  if ((entries_.size() + 1) * 2 > slots_.size())
    rehash(std::max<std::size_t>(16, slots_.size() * 2));
  const std::uint32_t mask = static_cast<std::uint32_t>(slots_.size() - 1);
  std::uint32_t s = slot_of(entry.id, shift_);
  for (; slots_[s].index != 0; s = (s + 1) & mask) {
    if (slots_[s].id == entry.id) {
      entries_[slots_[s].index - 1].second = entry;
      return;
    }
  }
  entries_.emplace_back(entry.id, entry);
  slots_[s] = Slot{entry.id, static_cast<std::uint32_t>(entries_.size())};
}

Directory Directory::from_walk(std::vector<value_type> walk) {
  Directory d;
  const std::size_t n = walk.size();
  const auto [slot_count, shift] = table_shape(n);
  d.slots_.assign(slot_count, Slot{0, 0});
  d.shift_ = shift;
  const std::uint32_t mask = static_cast<std::uint32_t>(slot_count - 1);

  // Entries in order of their home slot's bucket (a stable counting sort,
  // so repeated ids keep walk order), each bucket a few KiB of slots.
  constexpr unsigned kBucketBits = 11;
  const unsigned bits = 32 - shift;
  const unsigned bucket_shift = bits > kBucketBits ? bits - kBucketBits : 0;
  std::vector<std::uint32_t> start((std::size_t{1} << kBucketBits) + 1, 0);
  for (const value_type& e : walk) ++start[(slot_of(e.first, shift) >> bucket_shift) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  // Each as a slot would hold it (id, walk index + 1), so the fill below
  // reads this array in order and never the walk.
  std::vector<Slot> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = walk[i].first;
    order[start[slot_of(id, shift) >> bucket_shift]++] =
        Slot{id, static_cast<std::uint32_t>(i + 1)};
  }

  // Fill the slots. A repeated id meets its earlier entry on the way and
  // overwrites it; the later copy is dropped below.
  std::vector<bool> dropped;
  for (const Slot& entry : order) {
    const std::uint32_t id = entry.id;
    const std::uint32_t i = entry.index - 1;
    std::uint32_t s = slot_of(id, shift);
    for (; d.slots_[s].index != 0; s = (s + 1) & mask) {
      if (d.slots_[s].id == id) break;
    }
    if (d.slots_[s].index != 0) {
      walk[d.slots_[s].index - 1].second = walk[i].second;
      if (dropped.empty()) dropped.resize(n, false);
      dropped[i] = true;
    } else {
      d.slots_[s] = entry;
    }
  }

  if (!dropped.empty()) {
    // Close the gaps the dropped copies leave and renumber the slots.
    std::vector<std::uint32_t> renumber(n, 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (dropped[i]) continue;
      renumber[i] = static_cast<std::uint32_t>(kept + 1);
      walk[kept++] = walk[i];
    }
    walk.resize(kept);
    for (Slot& slot : d.slots_) {
      if (slot.index != 0) slot.index = renumber[slot.index - 1];
    }
  }
  d.entries_ = std::move(walk);
  return d;
}

void Directory::rehash(std::size_t slot_count) {
  std::vector<Slot> slots(slot_count, Slot{0, 0});
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < slot_count) ++bits;
  const unsigned shift = 32 - bits;
  const std::uint32_t mask = static_cast<std::uint32_t>(slot_count - 1);
  for (const Slot& old : slots_) {
    if (old.index == 0) continue;
    std::uint32_t s = slot_of(old.id, shift);
    while (slots[s].index != 0) s = (s + 1) & mask;
    slots[s] = old;
  }
  slots_ = std::move(slots);
  shift_ = shift;
  entries_.reserve(slot_count / 2);
}

DatResult<Directory> read_directory(const BlockFile& file, std::uint32_t root_offset) {
  if (root_offset == 0) return Directory();
  struct Pending {
    std::uint32_t offset;
    std::uint32_t depth;
  };
  try {
    std::vector<Pending> stack{{root_offset, 1}};
    // Every node may be reached once: a second arrival means a cycle or a
    // shared subtree, either of which would make the walk unbounded.
    std::unordered_set<std::uint32_t> visited;
    std::array<std::uint8_t, DirectoryNodeLayout::kSize> node{};
    std::vector<std::uint32_t> children;
    std::vector<Directory::value_type> walk;  // every entry, in walk order
    while (!stack.empty()) {
      const Pending p = stack.back();
      stack.pop_back();
      if (!visited.insert(p.offset).second)
        return common::fail(DatError::corruption(
            fmt::format("directory node at offset 0x{:08X} is reached more than once", p.offset)));
      if (p.depth > kMaxDirectoryDepth)
        return common::fail(DatError::corruption(
            fmt::format("directory nests deeper than {} levels at node offset 0x{:08X}",
                        kMaxDirectoryDepth, p.offset)));
      children.clear();
      STREWMILL_TRY(read_node(file, p.offset, node, walk, children));
      // Reverse push so children come off the stack in branch order, which
      // keeps the walk pre-order and later duplicates winning.
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.push_back({*it, p.depth + 1});
    }
    return Directory::from_walk(std::move(walk));
  } catch (const std::bad_alloc&) {
    return common::fail(DatError::io(out_of_memory()));
  } catch (const std::length_error&) {
    return common::fail(DatError::io(out_of_memory()));
  }
}

}  // namespace strewmill::dat
