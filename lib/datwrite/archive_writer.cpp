/*
 * Builds DAT archive images. Each record is stored as contiguous fixed-size blocks, and each block
 * begins with a 4-byte next-block word. After the records comes a B-tree directory of fixed-size
 * nodes, and the header is written last into the zeroed room before the first block. ArchiveStream
 * writes blocks to a file or a vector as they arrive and remembers the first I/O error; finish()
 * sorts the entries, plans the tree with plan_subtree, emits the nodes and patches the header.
 * ArchiveWriter deduplicates records by id and replays them through ArchiveStream, while
 * RawArchive assembles images by hand for tests.
 */
#include "lib/datwrite/archive_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/datwrite/byte_writer.h"

namespace strewmill::datwrite {

namespace {

// Blocks needed for `size` stored bytes (0 for an empty record).
std::uint64_t blocks_for(std::uint64_t size, std::uint32_t payload) {
  // Rounds up. With payload 1020: size 0 gives 0 blocks, 1020 gives 1 and 1021 gives 2.
  // ArchiveStream callers pass a payload of at least 1 because check_block_size rejects smaller
  // blocks.
  return (size + payload - 1) / payload;
}

// Lays `data` out as contiguous blocks from `offset` (at least one block,
// even for no data): calls block(next, chunk) for each, where `next` is the
// following block's offset, or `last_next` for the last block.
template <class Block>
void for_each_block(std::span<const std::uint8_t> data, std::uint32_t offset,
                    std::uint32_t block_size, std::uint32_t last_next, Block&& block) {
  // The first 4 bytes of every block hold the next-block word, so only block_size - 4 bytes carry
  // data.
  const std::uint32_t payload = block_size - 4;
  std::size_t done = 0;
  std::uint32_t at = offset;
  // The do-while emits one block even for empty data, with a chunk of 0 bytes and last_next.
  // Example: 2500 bytes from offset 1024 with block size 1024 give chunks of 1020, 1020 and 460
  // bytes, with next words 2048, 3072 and last_next.
  do {
    const std::size_t chunk = std::min<std::size_t>(payload, data.size() - done);
    const bool last = done + chunk == data.size();
    block(last ? last_next : at + block_size, data.subspan(done, chunk));
    done += chunk;
    at += block_size;
  } while (done < data.size());
}

// Below 5 bytes a block has no payload, payload() would be 0 and blocks_for would divide by zero.
common::Result<void, std::string> check_block_size(std::uint32_t block_size) {
  if (block_size < 5)
    return common::fail(fmt::format("block size {} leaves no room for data", block_size));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw pieces

std::vector<std::uint8_t> encode_header(const dat::DatHeader& h) {
  ByteWriter w;
  // The order of these calls is the on-disk header layout, so reordering them changes every
  // archive written.
  w.u32(h.magic).u32(h.block_size).u32(h.file_size).u32(h.dataset).u32(h.subset);
  w.u32(h.free_head).u32(h.free_tail).u32(h.free_count).u32(h.root_offset);
  w.u32(h.new_lru).u32(h.old_lru).u32(h.use_lru).u32(h.master_map_id);
  w.u32(h.engine_version).u32(h.game_version).append(h.version_string).u32(h.version_minor);
  return w.take();
}

DirectoryNode DirectoryNode::with_entries(std::vector<dat::DatFileEntry> entries) {
  DirectoryNode node;
  node.count = static_cast<std::uint32_t>(entries.size());
  node.entries = std::move(entries);
  return node;
}

std::vector<std::uint8_t> encode_node(const DirectoryNode& node) {
  ByteWriter w;
  // Branch words come first, so branch i sits at byte 4*i of the node, which set_branch relies on.
  // Entries beyond kMaxEntries are dropped here, while count is written unchanged.
  for (std::uint32_t b : node.branches) w.u32(b);
  w.u32(node.count);
  const std::size_t n =
      std::min<std::size_t>(node.entries.size(), dat::DirectoryNodeLayout::kMaxEntries);
  for (std::size_t i = 0; i < n; ++i) {
    const dat::DatFileEntry& e = node.entries[i];
    w.u32(e.bit_flags).u32(e.id).u32(e.offset).u32(e.size).u32(e.timestamp).u32(e.version);
  }
  // Padding to kSize makes every node take the same number of blocks, so finish() can compute node
  // offsets before writing any node.
  w.zeros(dat::DirectoryNodeLayout::kSize - w.size());
  return w.take();
}

common::Result<void, std::string> write_file(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> bytes) {
  // errno is captured right after each failing call, before later calls can change it, and only
  // the first error is kept. fclose runs even after a failed write. EIO stands in when errno is 0.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  int err = f == nullptr ? errno : 0;
  if (f != nullptr) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
      err = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  }
  if (err != 0)
    return common::fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(err)));
  return {};
}

// bytes_ starts as kFirstBlock zero bytes, so the first appended block lands at kFirstBlock and
// image() can copy the header into that room.
RawArchive::RawArchive(std::uint32_t block_size) : bytes_(kFirstBlock, 0) {
  header_.block_size = block_size;
}

std::uint32_t RawArchive::append_chain(std::span<const std::uint8_t> data,
                                       std::uint32_t last_next) {
  const std::uint32_t offset = end();
  const std::uint32_t bs = header_.block_size;
  // RawArchive does not validate the block size, so this branch handles sizes with no payload
  // instead of dividing by zero.
  if (bs <= 4) {
    // No usable payload: one next-block word followed by everything, which
    // is how such a chain is read when its first word is 0.
    bytes_.resize(bytes_.size() + 4);
    std::memcpy(bytes_.data() + offset, &last_next, 4);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return offset;
  }
  // Each block is the next word in host byte order, the chunk, then zeros up to a full payload, so
  // the next append starts on a block boundary.
  for_each_block(data, offset, bs, last_next,
                 [&](std::uint32_t next, std::span<const std::uint8_t> chunk) {
                   const auto* word = reinterpret_cast<const std::uint8_t*>(&next);
                   bytes_.insert(bytes_.end(), word, word + 4);
                   bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
                   bytes_.insert(bytes_.end(), bs - 4 - chunk.size(), 0);
                 });
  return offset;
}

std::uint32_t RawArchive::append_raw(std::span<const std::uint8_t> data) {
  const std::uint32_t offset = end();
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return offset;
}

std::uint32_t RawArchive::append_node(const DirectoryNode& node) {
  return append_chain(encode_node(node));
}

void RawArchive::put_u32(std::uint32_t offset, std::uint32_t value) {
  // Writing past end() grows the buffer with zeros, so tests may place a word anywhere.
  if (std::uint64_t{offset} + 4 > bytes_.size()) bytes_.resize(std::uint64_t{offset} + 4);
  std::memcpy(bytes_.data() + offset, &value, 4);
}

void RawArchive::set_branch(std::uint32_t node_offset, std::uint32_t index, std::uint32_t child) {
  // The leading 4 skips the chain's next-block word, and 4 * index skips earlier branches,
  // matching encode_node's layout.
  put_u32(node_offset + 4 + 4 * index, child);
}

std::vector<std::uint8_t> RawArchive::image() const {
  // Working on a copy keeps image() const and repeatable. The file_size set in header() is always
  // replaced by the real length.
  std::vector<std::uint8_t> out = bytes_;
  dat::DatHeader h = header_;
  h.file_size = static_cast<std::uint32_t>(out.size());
  const std::vector<std::uint8_t> raw = encode_header(h);
  std::copy(raw.begin(), raw.end(), out.begin() + dat::DatHeader::kFileOffset);
  return out;
}

common::Result<void, std::string> RawArchive::write(const std::filesystem::path& path) const {
  return write_file(path, image());
}

// ---------------------------------------------------------------------------
// Directory planning

namespace {

// Entries a subtree of `depth` levels can hold (61 keys, 62 children).
std::uint64_t subtree_capacity(unsigned depth) {
  // Each extra level adds a root's keys plus 62 full subtrees. Depth 1 holds 61 entries, depth 2
  // holds 61 + 62*61 = 3843, and depth 3 holds 238327.
  std::uint64_t cap = dat::DirectoryNodeLayout::kMaxEntries;
  for (unsigned d = 1; d < depth; ++d) cap = dat::DirectoryNodeLayout::kMaxEntries + 62 * cap;
  return cap;
}

}  // namespace

// Builds a balanced B-tree over sorted entries [lo, hi): every internal node
// with c keys has c + 1 non-empty children, the keys separating them in
// order, so the walk (node entries, then branches 0..c) reaches them all.
std::uint32_t plan_subtree(std::vector<PlannedNode>& nodes, std::uint32_t lo, std::uint32_t hi) {
  // The node's number is taken before the recursion, so nodes are numbered in pre-order and the
  // root of the whole tree is node 0.
  const std::uint32_t id = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  const std::uint64_t n = hi - lo;
  unsigned depth = 1;
  while (subtree_capacity(depth) < n) ++depth;
  if (depth == 1) {
    for (std::uint32_t i = lo; i < hi; ++i) nodes[id].keys.push_back(i);
    return id;
  }
  const std::uint64_t child_cap = subtree_capacity(depth - 1);
  std::uint64_t c = 1;
  while (c + (c + 1) * child_cap < n) ++c;
  const std::uint64_t k = c + 1;
  const std::uint64_t rest = n - c;
  std::uint32_t pos = lo;
  for (std::uint64_t i = 0; i < k; ++i) {
    // Spreads the non-key entries evenly, and the first rest % k children get one extra. For n =
    // 100: rest 99 and k 2 give child sizes 50 and 49, with key lo + 50 between them.
    const auto size = static_cast<std::uint32_t>(rest / k + (i < rest % k ? 1 : 0));
    const std::uint32_t child = plan_subtree(nodes, pos, pos + size);
    nodes[id].children.push_back(child);
    pos += size;
    // The position after each child except the last becomes the separator key, so keys and
    // subtrees interleave in ascending id order.
    if (i + 1 < k) nodes[id].keys.push_back(pos++);
  }
  return id;
}

// ---------------------------------------------------------------------------
// ArchiveStream

ArchiveStream::ArchiveStream(std::string name, const dat::DatHeader& header)
    : name_(std::move(name)), header_(header) {}

common::Result<ArchiveStream, std::string> ArchiveStream::to_file(const std::filesystem::path& path,
                                                                  const dat::DatHeader& header) {
  // Validating before fopen keeps a bad block size from truncating an existing file.
  STREWMILL_TRY(check_block_size(header.block_size));
  ArchiveStream out(path.string(), header);
  out.file_.reset(std::fopen(path.c_str(), "wb"));
  if (!out.file_) {
    out.err_ = errno;
    STREWMILL_TRY(out.status());
  }
  // Full 1 MiB buffering suits the many 4-byte writes, and it is set before the first write, as
  // setvbuf requires.
  std::setvbuf(out.file_.get(), nullptr, _IOFBF, 1 << 20);
  out.zeros(kFirstBlock);  // room for the header, written last
  STREWMILL_TRY(out.status());
  return out;
}

common::Result<ArchiveStream, std::string> ArchiveStream::in_memory(const dat::DatHeader& header) {
  STREWMILL_TRY(check_block_size(header.block_size));
  // The name only appears in error messages.
  ArchiveStream out("archive", header);
  out.zeros(kFirstBlock);
  return out;
}

common::Result<void, std::string> ArchiveStream::add(std::uint32_t id,
                                                     std::span<const std::uint8_t> bytes,
                                                     bool compress) {
  dat::DatFileEntry e;
  e.id = id;
  // size is assigned in add_stored, so an entry flagged as compressed records the compressed
  // length.
  if (!compress) return add_stored(e, bytes);
  e.bit_flags = dat::DatFileEntry::kCompressedFlag;
  return add_stored(e, compress_lrs(bytes));
}

common::Result<void, std::string> ArchiveStream::add_stored(dat::DatFileEntry e,
                                                            std::span<const std::uint8_t> stored) {
  if (finished_) return common::fail(fmt::format("{} is already finished", name_));
  if (stored.size() > 0xFFFFFFFFu)
    return common::fail(fmt::format("record {:08X} exceeds 4 GiB", e.id));
  e.size = static_cast<std::uint32_t>(stored.size());
  // An empty record gets offset 0 and no blocks, since blocks_for(0) is 0.
  e.offset = stored.empty() ? 0 : static_cast<std::uint32_t>(pos_);
  const std::uint64_t span = blocks_for(stored.size(), payload()) * header_.block_size;
  // This limit check runs before any bytes are written, so a refused record leaves the stream as
  // it was.
  if (pos_ + span > 0xFFFFFFFFu) return common::fail(too_large());
  if (!stored.empty()) emit_chain(stored);
  entries_.push_back(e);
  return status();
}

common::Result<void, std::string> ArchiveStream::finish() {
  if (finished_) return common::fail(fmt::format("{} is already finished", name_));
  // The flag is set before any check, so a failed finish cannot be retried and later add calls are
  // refused.
  finished_ = true;
  STREWMILL_TRY(status());
  // The directory needs ascending ids; after sorting, any repeated id sits next to its twin.
  std::sort(entries_.begin(), entries_.end(),
            [](const dat::DatFileEntry& a, const dat::DatFileEntry& b) { return a.id < b.id; });
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].id == entries_[i - 1].id)
      return common::fail(fmt::format("record {:08X} written twice", entries_[i].id));
  }
  std::vector<PlannedNode> nodes;
  if (!entries_.empty()) plan_subtree(nodes, 0, static_cast<std::uint32_t>(entries_.size()));
  // Every node spans the same bytes. Example: block size 1024 gives payload 1020, so a 1716-byte
  // node takes 2 blocks, 2048 bytes.
  const std::uint64_t node_span =
      blocks_for(dat::DirectoryNodeLayout::kSize, payload()) * header_.block_size;
  const std::uint64_t nodes_at = pos_;
  const std::uint64_t end = nodes_at + nodes.size() * node_span;
  if (end > 0xFFFFFFFFu) return common::fail(too_large());
  // Nodes are emitted in planned order, so node i starts at nodes_at + i * node_span and branch
  // words can point at children not yet written.
  auto node_offset = [&](std::uint32_t node) {
    return static_cast<std::uint32_t>(nodes_at + node * node_span);
  };
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    DirectoryNode node;
    for (const std::uint32_t k : nodes[id].keys) node.entries.push_back(entries_[k]);
    node.count = static_cast<std::uint32_t>(node.entries.size());
    for (std::size_t j = 0; j < nodes[id].children.size(); ++j)
      node.branches[j] = node_offset(nodes[id].children[j]);
    emit_chain(encode_node(node));
  }
  dat::DatHeader h = header_;
  // plan_subtree numbers the root 0. An empty archive gets root_offset 0 and no nodes.
  h.root_offset = nodes.empty() ? 0 : node_offset(0);
  h.file_size = static_cast<std::uint32_t>(end);
  patch(dat::DatHeader::kFileOffset, encode_header(h));
  if (file_) {
    // release() hands the handle over before fclose, so FileCloser cannot close it a second time.
    // A close error is kept only if no earlier error exists.
    if (std::fclose(file_.release()) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
  }
  return status();
}

common::Result<void, std::string> ArchiveStream::status() const {
  if (err_ != 0)
    return common::fail(fmt::format("cannot write {}: {}", name_, std::strerror(err_)));
  return {};
}

std::string ArchiveStream::too_large() const { return fmt::format("{} would exceed 4 GiB", name_); }

void ArchiveStream::emit_chain(std::span<const std::uint8_t> data) {
  for_each_block(data, static_cast<std::uint32_t>(pos_), header_.block_size, 0,
                 [&](std::uint32_t next, std::span<const std::uint8_t> chunk) {
                   // Every chain here ends with a next word of 0.
                   write(&next, 4);
                   write(chunk.data(), chunk.size());
                   // Padding to the full payload keeps pos_ equal to the offset for_each_block
                   // computes for the next block.
                   zeros(payload() - chunk.size());
                 });
}

void ArchiveStream::write(const void* p, std::size_t n) {
  // After the first error, later writes are dropped and pos_ stops advancing; status() reports
  // that first error.
  if (err_ != 0 || n == 0) return;
  if (file_) {
    if (std::fwrite(p, 1, n, file_.get()) != n) err_ = errno != 0 ? errno : EIO;
  } else {
    const auto* b = static_cast<const std::uint8_t*>(p);
    memory_.insert(memory_.end(), b, b + n);
  }
  // pos_ advances the same way for both sinks, so offsets match between the file and memory
  // images.
  pos_ += n;
}

void ArchiveStream::zeros(std::size_t n) {
  // A static zero buffer written in 4 KiB pieces avoids allocating for large padding.
  static constexpr std::uint8_t kZero[4096] = {};
  while (n > 0) {
    const std::size_t k = std::min(n, sizeof kZero);
    write(kZero, k);
    n -= k;
  }
}

void ArchiveStream::patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (err_ != 0) return;
  if (!file_) {
    // The header room was written at creation, so the copy stays inside memory_.
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
    return;
  }
  // This seeks back to overwrite bytes in place. finish() closes the file right after, so the
  // moved file position is never written at again.
  if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
    err_ = errno != 0 ? errno : EIO;
}

// ---------------------------------------------------------------------------
// ArchiveWriter

ArchiveWriter::ArchiveWriter(std::uint32_t block_size) { header_.block_size = block_size; }

void ArchiveWriter::add(std::uint32_t id, std::vector<std::uint8_t> bytes, bool compress) {
  dat::DatFileEntry entry;
  entry.id = id;
  if (compress) {
    entry.bit_flags = dat::DatFileEntry::kCompressedFlag;
    bytes = compress_lrs(bytes);
  }
  add_stored(entry, std::move(bytes));
}

void ArchiveWriter::add_stored(const dat::DatFileEntry& entry, std::vector<std::uint8_t> stored) {
  // The first add of an id fixes its slot, and a replacement overwrites that slot, so layout keeps
  // first-insertion order.
  auto [it, inserted] = index_.try_emplace(entry.id, records_.size());
  if (inserted) {
    records_.push_back(Record{entry, std::move(stored)});
  } else {
    records_[it->second] = Record{entry, std::move(stored)};
  }
}

common::Result<void, std::string> ArchiveWriter::lay_out(ArchiveStream& out) const {
  // Records go in their stored order, and the stream assigns offsets and sizes. The first error
  // stops the layout.
  for (const Record& r : records_) STREWMILL_TRY(out.add_stored(r.entry, r.stored));
  return out.finish();
}

common::Result<void, std::string> ArchiveWriter::write(const std::filesystem::path& path) const {
  // to_file truncates the path first, so a failed layout leaves a partial file.
  STREWMILL_TRY_ASSIGN(ArchiveStream out, ArchiveStream::to_file(path, header_));
  return lay_out(out);
}

common::Result<std::vector<std::uint8_t>, std::string> ArchiveWriter::image() const {
  STREWMILL_TRY_ASSIGN(ArchiveStream out, ArchiveStream::in_memory(header_));
  STREWMILL_TRY(lay_out(out));
  // take_image moves the finished buffer out of the local stream.
  return out.take_image();
}

}  // namespace strewmill::datwrite
