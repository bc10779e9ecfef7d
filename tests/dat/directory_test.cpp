/*
 * Tests the directory tree walked when an archive is opened, and the Directory map built from it.
 * Archive images come from RawArchive with DirectoryNode values whose branches hold node offsets,
 * and each case opens them through the fixture's open(). The cases cover the 61-entry limit per
 * node, which branches are followed, pre-order duplicate resolution, from_walk against
 * insert_or_assign, and Corruption errors for loops, shared subtrees and excessive depth.
 */
#include "lib/dat/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/dat/archive_files.h"

namespace strewmill::dat {
namespace {

using datwrite::DirectoryNode;
using datwrite::RawArchive;

// Uses the fixture's open(), entry() and text() helpers.
class DirectoryTest : public ArchiveTest {};

TEST_F(DirectoryTest, NodeEntryCountIsLimitedBySixtyOneSlots) {
  // Only a count of 61 succeeds. Any larger count makes the decoder read a 62nd entry past the
  // node's slots, which ends in bit_flags with end of data.
  for (std::uint32_t count : {61u, 62u, 0xFFFFFFFFu}) {
    RawArchive raw(1024);
    std::vector<DatFileEntry> entries;
    // Ids 0x100 to 0x13C, all with zero data offset and size.
    for (std::uint32_t i = 0; i < 61; ++i) entries.push_back(entry(0x100 + i, 0, 0));
    DirectoryNode node = DirectoryNode::with_entries(entries);
    node.count = count;
    raw.header().root_offset = raw.append_node(node);
    auto db = open(raw);
    if (count == 61) {
      ASSERT_TRUE(db) << db.error().message();
      EXPECT_EQ(db->size(), 61u);
      EXPECT_TRUE(db->contains(0x100 + 60));
    } else {
      ASSERT_FALSE(db) << count;
      EXPECT_EQ(db.error().kind(), DatErrorKind::Decode);
      EXPECT_EQ(innermost_context(db.error()), "While parsing field 'bit_flags' in DatFileEntry");
      EXPECT_EQ(db.error().decode_error()->cause_text(), "failed to fill whole buffer");
    }
  }
}

// Which branches the walk follows, and which of two entries with the same id
// wins: the one visited later in pre-order.
TEST_F(DirectoryTest, WalkFollowsBranchesZeroToCountAndLaterEntriesWin) {
  RawArchive raw(1024);
  const std::uint32_t parent_data = raw.append_chain(text("parent"));
  const std::uint32_t child_data = raw.append_chain(text("child"));
  const std::uint32_t late_data = raw.append_chain(text("late"));
  // Appends a node with no branches set and returns its offset.
  auto leaf = [&](std::vector<DatFileEntry> entries) {
    return raw.append_node(DirectoryNode::with_entries(std::move(entries)));
  };
  // The size argument matches the text length ("child" is 5 bytes), so get_file can return the
  // whole chain.
  const std::uint32_t a =
      leaf({entry(0xA, 0, 0), entry(7, child_data, 5), entry(8, child_data, 5)});
  const std::uint32_t c = leaf({entry(0xC, 0, 0), entry(8, late_data, 4)});
  const std::uint32_t beyond = leaf({entry(0xD, 0, 0)});  // branch 3 with count 2
  const std::uint32_t unreached = leaf({entry(0xE, 0, 0)});

  // A node whose branch 0 is 0 is a leaf even with other branches set.
  DirectoryNode fake_leaf = DirectoryNode::with_entries({entry(0xF, 0, 0)});
  fake_leaf.branches[1] = unreached;
  const std::uint32_t f = raw.append_node(fake_leaf);

  // With two entries, the root's branches 0 to 2 are walked and branch 3 is not.
  DirectoryNode root = DirectoryNode::with_entries({entry(7, parent_data, 6), entry(1, 0, 0)});
  root.branches = {a, 0, f, beyond};  // branch 1 is 0 and skipped
  raw.header().root_offset = raw.append_node(root);

  auto db = open(raw);
  ASSERT_TRUE(db) << db.error().message();
  // Ids 1 and 7 come from the root, 0xA, 7 and 8 from a, and 0xF from the fake leaf. That gives
  // five distinct ids.
  for (std::uint32_t id : {1u, 7u, 8u, 0xAu, 0xFu}) EXPECT_TRUE(db->contains(id)) << id;
  EXPECT_FALSE(db->contains(0xC));
  EXPECT_FALSE(db->contains(0xD));
  EXPECT_FALSE(db->contains(0xE));
  EXPECT_EQ(db->size(), 5u);
  // a is visited after the root in pre-order, so its entry for 7 replaces the root's.
  EXPECT_EQ(*db->get_file(7), text("child"));  // child after parent

  // Same tree with c in branch 2: the later sibling's entry for 8 wins.
  root.branches = {a, 0, c, beyond};
  // A fresh root is appended and pointed to; the nodes below it are reused.
  raw.header().root_offset = raw.append_node(root);
  auto db2 = open(raw);
  ASSERT_TRUE(db2) << db2.error().message();
  EXPECT_EQ(*db2->get_file(8), text("late"));
  std::vector<std::uint32_t> ids;
  // Iteration yields pairs whose key equals the entry's own id.
  for (const auto& [id, e] : db2->directory()) {
    EXPECT_EQ(id, e.id);
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  // Swapping f for c drops 0xF and adds 0xC.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 7, 8, 0xA, 0xC}));
}

// The directory is built in one pass from the walk; it must hold exactly
// what inserting the walk entry by entry gives, later duplicates winning.
TEST(Directory, BuiltFromAWalkEqualsEntryByEntryInserts) {
  std::vector<Directory::value_type> walk;
  // A fixed seed and linear congruential step make the walk the same on every run.
  std::uint32_t state = 12345;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    // Cell-like ids, a third of them repeated somewhere in the walk.
    const std::uint32_t lb = (state >> 8) % 4000;
    const std::uint32_t id =
        (lb << 16) | ((state >> 28) < 5 ? 0xFFFFu - (state >> 28) % 2 : 0x0100u + (state & 0xFF));
    // Offset i and size i * 3 make each duplicate differ from earlier ones, so the check sees
    // which one won.
    walk.emplace_back(id, entry(id, i, i * 3));
  }
  Directory one_by_one;
  for (const auto& [id, e] : walk) one_by_one.insert_or_assign(e);
  const Directory built = Directory::from_walk(walk);
  ASSERT_EQ(built.size(), one_by_one.size());
  // Repeated ids must collapse, so the map is smaller than the walk.
  ASSERT_LT(built.size(), walk.size());
  std::vector<std::uint32_t> ids;
  for (const auto& [id, e] : built) {
    ids.push_back(id);
    const DatFileEntry* found = built.find(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, *one_by_one.find(id));
    EXPECT_EQ(e, *found);
  }
  std::sort(ids.begin(), ids.end());
  // Sorted ids with no equal neighbours prove each id appears once in iteration.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // Landblock 0x0FA0 is 4000, outside the generated range, so this id never occurs.
  EXPECT_EQ(built.find(0x0FA0FFFF), nullptr);
  EXPECT_TRUE(Directory::from_walk({}).empty());
  EXPECT_EQ(Directory::from_walk({}).find(0), nullptr);
}

// Directories that would make an unguarded walk recurse without end.
TEST_F(DirectoryTest, HostileDirectoriesFailTheOpenWithCorruption) {
  struct Case {
    const char* name;
    // Builds the tree and returns the offset the error must name.
    std::function<std::uint32_t(RawArchive&)> build;
  };
  // One entry means branches 0 and 1 are walked; only branch 0 is set.
  auto node_with_child = [](std::uint32_t child) {
    DirectoryNode n = DirectoryNode::with_entries({entry(1, 0, 0)});
    n.branches[0] = child;
    return n;
  };
  const Case cases[] = {
      {"self loop",
       [&](RawArchive& raw) {
         const std::uint32_t root = raw.append_node(node_with_child(0));
         // set_branch patches a node already in the image so that it points to itself.
         raw.set_branch(root, 0, root);
         raw.header().root_offset = root;
         return root;
       }},
      {"back to an ancestor",
       [&](RawArchive& raw) {
         const std::uint32_t child = raw.append_node(node_with_child(0));
         const std::uint32_t root = raw.append_node(node_with_child(child));
         raw.set_branch(child, 0, root);
         raw.header().root_offset = root;
         return root;
       }},
      {"shared subtree",
       [&](RawArchive& raw) {
         const std::uint32_t leaf = raw.append_node(DirectoryNode::with_entries({entry(2, 0, 0)}));
         DirectoryNode root = DirectoryNode::with_entries({entry(1, 0, 0)});
         root.branches[0] = leaf;
         root.branches[1] = leaf;
         raw.header().root_offset = raw.append_node(root);
         // The error must name the leaf, the node reached a second time, not the root.
         return leaf;
       }},
      {"absurd depth",
       [&](RawArchive& raw) {
         std::uint32_t child = 0;
         std::uint32_t at_limit = 0;
         // Nodes are appended deepest first so that each parent already knows its child's offset.
         // The root is at depth 1.
         for (int depth = 1000; depth >= 1; --depth) {
           child = raw.append_node(node_with_child(child));
           // The error must name the node at depth 257, so a chain of 256 levels passes.
           if (depth == 257) at_limit = child;
         }
         raw.header().root_offset = child;
         return at_limit;
       }},
  };
  for (const Case& c : cases) {
    RawArchive raw(2048);
    const std::uint32_t offending = c.build(raw);
    auto db = open(raw);
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error().kind(), DatErrorKind::Corruption) << c.name;
    char hex[16];
    // Formats the offset the way the corruption messages print it, for example 0x00000400.
    std::snprintf(hex, sizeof hex, "0x%08X", offending);
    EXPECT_NE(db.error().message().find(hex), std::string::npos)
        << c.name << ": " << db.error().message();
  }
}

}  // namespace
}  // namespace strewmill::dat
