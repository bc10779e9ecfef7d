#include "lib/dat/block_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/dat/archive_files.h"

namespace strewmill::dat {
namespace {

using datwrite::DirectoryNode;
using datwrite::RawArchive;

class BlockChainTest : public ArchiveTest {};

TEST_F(BlockChainTest, BlockChainsFollowTheirRules) {
  constexpr std::uint32_t kBs = 16;  // 12-byte payload
  RawArchive raw(kBs);
  const Bytes hundred = [] {
    Bytes b(100);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
  }();
  const Bytes exact(36, 0x5A);  // three whole payloads

  // First next-block word 0: all `size` bytes after it, past the payload.
  Bytes single = {0, 0, 0, 0};
  single.insert(single.end(), hundred.begin(), hundred.end());
  const std::uint32_t single_at = raw.append_raw(single);
  // An exact multiple: the last block's next word points past the file and
  // must not be followed.
  const std::uint32_t exact_at = raw.append_chain(exact, 0xFFFFFF00);
  // Blocks out of file order (b1, b0, b2): the chain, not the layout,
  // decides. The last block reads on past its payload into the next byte.
  const Bytes scattered = text("0123456789abcdefghijklmnopqrstuvwxyz!");  // 3 payloads + 1
  const std::uint32_t b1 = raw.end();
  const std::uint32_t b0 = b1 + kBs;
  const std::uint32_t b2 = b0 + kBs;
  auto block = [&](std::uint32_t next, std::size_t part) {
    Bytes b(4);
    std::memcpy(b.data(), &next, 4);
    b.insert(b.end(), scattered.begin() + static_cast<std::ptrdiff_t>(part * 12),
             scattered.begin() + static_cast<std::ptrdiff_t>(part * 12 + 12));
    raw.append_raw(b);
  };
  block(b2, 1);
  block(b1, 0);
  block(0, 2);
  raw.append_raw(Bytes{'!'});
  const Bytes compressed = {0x06, 0, 0, 0, 0x40, 0x41, 0x01, 0x03};
  const std::uint32_t compressed_at = raw.append_chain(compressed);
  const std::uint32_t short_at = raw.append_chain(Bytes{1, 2, 3});
  const std::uint32_t leaves_file = raw.append_chain(Bytes(20, 1), 0);
  raw.put_u32(leaves_file, 0xFFFFFF00);  // second block far past the end

  DirectoryNode root = DirectoryNode::with_entries({
      entry(1, single_at, 100), entry(2, exact_at, 36), entry(3, b0, 37),
      entry(4, 0xFFFFFFF0, 0),  // size 0: nothing is read
      entry(5, 0xFFFFFFF0, 0, DatFileEntry::kCompressedFlag),
      entry(6, compressed_at, 8, DatFileEntry::kCompressedFlag),
      entry(7, short_at, 3, DatFileEntry::kCompressedFlag), entry(8, leaves_file, 20),
      entry(9, single_at, 0xFFFFFFF0),  // larger than the file
  });
  raw.header().root_offset = raw.append_node(root);
  auto db = open(raw);
  ASSERT_TRUE(db) << db.error().message();

  struct Expect {
    std::uint32_t id;
    Bytes bytes;
  };
  const Expect ok[] = {
      {1, hundred}, {2, exact},          {3, scattered}, {4, {}},
      {5, {}},      {6, Bytes(6, 0x41)}, {7, {1, 2, 3}},
  };
  for (const Expect& e : ok) {
    auto r = db->get_file(e.id);
    ASSERT_TRUE(r) << e.id << ": " << r.error().message();
    EXPECT_EQ(*r, e.bytes) << e.id;
  }
  for (std::uint32_t id : {8u, 9u}) {
    auto r = db->get_file(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), DatErrorKind::Io);
    EXPECT_EQ(r.error().message(), "IO error: failed to fill whole buffer");
    EXPECT_EQ(*db->get_file(1), hundred) << "still usable after " << id;
  }
}

// Chains are read through a window that fetches the blocks after a block
// in one go; whatever the layout, the bytes and errors must be those of
// reading each block where it lies.
TEST_F(BlockChainTest, ChainsInAnyLayoutReadTheSameThroughTheWindow) {
  constexpr std::uint32_t kBs = 64;  // 60-byte payload
  constexpr std::size_t kPayload = kBs - 4;
  RawArchive raw(kBs);
  auto pattern = [](std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
    return b;
  };
  // One block with its next word and payload part `part` of `data`.
  auto block = [&](std::uint32_t next, const Bytes& data, std::size_t part) {
    Bytes b(kBs, 0);
    std::memcpy(b.data(), &next, 4);
    const std::size_t from = part * kPayload;
    const std::size_t n = std::min(kPayload, data.size() - from);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin() + 4);
    return b;
  };

  // Far longer than the window, blocks one after another.
  const Bytes big = pattern(40000, 3);
  const std::uint32_t big_at = raw.append_chain(big);

  // Six blocks spread over 50 KiB in the order 3 0 5 1 4 2, jumping back
  // and forth by more than the window.
  const Bytes zigzag = pattern(6 * kPayload - 7, 91);
  constexpr std::uint32_t kStride = 10000 - 10000 % kBs;
  const std::uint32_t slot_of_part[] = {1, 3, 5, 0, 4, 2};
  const std::uint32_t zig_base = raw.end();
  raw.append_raw(Bytes(6 * kStride, 0xEE));
  auto zig_block_at = [&](std::size_t part) { return zig_base + slot_of_part[part] * kStride; };
  for (std::size_t part = 0; part < 6; ++part) {
    const std::uint32_t next = part + 1 < 6 ? zig_block_at(part + 1) : 0;
    const Bytes b = block(next, zigzag, part);
    for (std::size_t k = 0; k < b.size(); k += 4) {
      std::uint32_t w;
      std::memcpy(&w, b.data() + k, 4);
      raw.put_u32(zig_block_at(part) + static_cast<std::uint32_t>(k), w);
    }
  }

  // The node, then the file's last record: its first block is the file's
  // last, so a window sized for the whole chain reads short at the end of
  // the file; its second block lies before it.
  const Bytes tail = pattern(kPayload + 20, 200);
  const std::uint32_t node_at = raw.end();
  const std::uint32_t node_blocks = (DirectoryNodeLayout::kSize + kPayload - 1) / kPayload;
  const std::uint32_t tail_second = node_at + node_blocks * kBs;
  const std::uint32_t tail_first = tail_second + kBs;
  raw.header().root_offset = raw.append_node(DirectoryNode::with_entries({
      entry(1, big_at, static_cast<std::uint32_t>(big.size())),
      entry(2, zig_block_at(0), static_cast<std::uint32_t>(zigzag.size())),
      entry(3, tail_first, static_cast<std::uint32_t>(tail.size())),
  }));
  ASSERT_EQ(raw.end(), tail_second);
  raw.append_raw(block(0, tail, 1));
  raw.append_raw(block(tail_second, tail, 0));

  const auto path = write(raw.image());
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(*db->get_file(1), big);
  EXPECT_EQ(*db->get_file(2), zigzag);
  EXPECT_EQ(*db->get_file(3), tail);

  // Cut the file inside the tail's first block while the archive is open:
  // that record fails like any chain that leaves the file, the others stay.
  std::filesystem::resize_file(path, tail_first + 30);
  auto cut = db->get_file(3);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "IO error: failed to fill whole buffer");
  EXPECT_EQ(*db->get_file(1), big);
  EXPECT_EQ(*db->get_file(2), zigzag);
}

// Block sizes below 4 wrap the payload to a huge value, so everything after
// the first next-block word is read; 4 gives no payload at all, and a chain
// that loops must end in an error instead of a hang.
TEST_F(BlockChainTest, TinyBlockSizesStayDefinedOrFail) {
  const Bytes data = text("payload after the first word");
  for (std::uint32_t bs : {0u, 1u, 2u, 3u}) {
    RawArchive raw(bs);
    Bytes record = {0xEF, 0xBE, 0xAD, 0xDE};  // a next word that is never followed
    record.insert(record.end(), data.begin(), data.end());
    const std::uint32_t at = raw.append_raw(record);
    raw.header().root_offset = raw.append_node(
        DirectoryNode::with_entries({entry(1, at, static_cast<std::uint32_t>(data.size()))}));
    auto db = open(raw);
    ASSERT_TRUE(db) << bs << ": " << db.error().message();
    auto r = db->get_file(1);
    ASSERT_TRUE(r) << bs;
    EXPECT_EQ(*r, data) << bs;
  }

  RawArchive raw(4);
  const std::uint32_t w0 = raw.append_raw(Bytes(4, 0));
  const std::uint32_t w1 = raw.append_raw(Bytes(4, 0));
  const std::uint32_t w2 = raw.append_raw(Bytes(4, 0));
  raw.append_raw(data);
  raw.put_u32(w0, w1);  // w0 -> w1 -> w2 (last): the bytes after w2
  raw.put_u32(w1, w2);
  const std::uint32_t loop = raw.append_raw(Bytes(12, 0));
  raw.put_u32(loop, loop + 4);  // loop -> loop+4 -> loop+8 -> loop+4 ...
  raw.put_u32(loop + 4, loop + 8);
  raw.put_u32(loop + 8, loop + 4);
  raw.header().root_offset = raw.append_node(DirectoryNode::with_entries(
      {entry(1, w0, static_cast<std::uint32_t>(data.size())), entry(2, loop, 5)}));
  auto db = open(raw);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(*db->get_file(1), data);
  auto looped = db->get_file(2);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), DatErrorKind::Corruption);

  // The same loop under the directory's root fails the open.
  RawArchive cyclic(4);
  const std::uint32_t r0 = cyclic.append_raw(Bytes(8, 0));
  cyclic.put_u32(r0, r0 + 4);
  cyclic.put_u32(r0 + 4, r0);
  cyclic.header().root_offset = r0;
  auto bad = open(cyclic);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), DatErrorKind::Corruption);
}

}  // namespace
}  // namespace strewmill::dat
