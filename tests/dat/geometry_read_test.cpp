/*
 * Checks the geometry readers against bytes built with the writer library. The cases cover the
 * order in which quaternion parts are read and the 28-byte size of a frame. They also check that a
 * truncated vector or frame fails with one context per nesting level and puts the cursor back
 * where the record began. The last two tests fix the text format of a rendered backtrace and of a
 * custom error with its position.
 */
#include "lib/dat/geometry_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dat/contexts.h"
#include "lib/datwrite/byte_writer.h"

namespace strewmill::dat {
namespace {

TEST(GeometryRead, QuaternionReadsWFirst) {
  datwrite::ByteWriter w;
  // The value 1 is written first and the expected quaternion also has 1 first, so the first float
  // on disk is the w part.
  w.f32(1.0f).f32(0).f32(0).f32(0);
  Cursor cur(w.bytes());
  auto q = read_quaternion(cur);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (common::Quaternion{1, 0, 0, 0}));
}

TEST(GeometryRead, FrameRoundTrip) {
  const common::Frame f{{1.5f, -2.0f, 3.25f}, {0.5f, 0.25f, -0.125f, 2.0f}};
  datwrite::ByteWriter w;
  // The extra 0x77 byte after the frame shows the reader stops after 28 bytes: 12 for the origin
  // vector and 16 for the orientation quaternion.
  w.frame(f).u8(0x77);
  Cursor cur(w.bytes());
  auto r = read_frame(cur);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, f);
  EXPECT_EQ(cur.position(), 28u);
}

struct TruncationCase {
  const char* name;
  std::size_t bytes_present;
  std::vector<std::string> contexts;
};

TEST(GeometryRead, TruncatedRecordsCarryNestedContextsAndRewind) {
  const TruncationCase vector_cases[] = {
      {"no x", 0, {"While parsing field 'x' in Vector3"}},
      {"no z", 11, {"While parsing field 'z' in Vector3"}},
  };
  for (const auto& c : vector_cases) {
    // The buffer has four spare bytes, but the span passed to the cursor is cut to bytes_present.
    // With 11 bytes, x and y use 8, and z needs 4 where only 3 remain.
    std::vector<std::uint8_t> b(c.bytes_present + 4, 0);
    Cursor cur(std::span<const std::uint8_t>(b).first(c.bytes_present));
    auto r = read_vector3(cur);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(context_texts(r.error()), c.contexts) << c.name;
    // The failed read leaves the cursor at 0, not at the partly read field.
    EXPECT_EQ(cur.position(), 0u) << c.name;
  }
  // With 5 bytes, x uses 0-3 and y has one byte. With 26 bytes, the origin (12) and w, x, y (12)
  // fit, and z has only 2 of its 4 bytes. Each chain lists the innermost field first.
  const TruncationCase frame_cases[] = {
      {"inside origin",
       5,
       {"While parsing field 'y' in Vector3", "While parsing field 'origin' in Frame"}},
      {"inside quaternion z",
       26,
       {"While parsing field 'z' in Quaternion", "While parsing field 'orientation' in Frame"}},
  };
  for (const auto& c : frame_cases) {
    std::vector<std::uint8_t> b(c.bytes_present + 4, 0);
    // Start the frame at offset 4 to show the rewind goes to the frame's start.
    std::vector<std::uint8_t> rec(4, 0);
    rec.insert(rec.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(c.bytes_present));
    Cursor cur(rec);
    // The cursor sits at 4 before the read, so the expected position of 4 shows the rewind goes to
    // where the frame began, not to 0.
    ASSERT_TRUE(cur.skip(4));
    auto r = read_frame(cur);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(context_texts(r.error()), c.contexts) << c.name;
    EXPECT_EQ(cur.position(), 4u) << c.name;
  }
}

TEST(DecodeError, RendersBacktraceWithCauseInFirstEntry) {
  // The 26 zero bytes match the "inside quaternion z" case, so the failure has two contexts.
  std::vector<std::uint8_t> b(26, 0);
  Cursor cur(b);
  auto r = read_frame(cur);
  ASSERT_FALSE(r);
  const std::string text = r.error().render();
  // Only entry 0 carries the cause line. The line numbers are read from the error itself, so the
  // test does not depend on where the reader's source lines fall.
  const std::string expected =
      std::string("─────────────────────── Backtrace ───────────────────────\n") +
      " 0: Error: failed to fill whole buffer\n"
      "    While parsing field 'z' in Quaternion\n"
      "     at lib/dat/geometry_read.cpp:" +
      std::to_string(r.error().contexts()[0].line) +
      "\n"
      " 1: While parsing field 'orientation' in Frame\n"
      "     at lib/dat/geometry_read.cpp:" +
      std::to_string(r.error().contexts()[1].line) +
      "\n"
      "─────────────────────────────────────────────────────────";
  EXPECT_EQ(text, expected);
}

TEST(DecodeError, CustomErrorShowsPositionInLowerHex) {
  // The position 0x2C is added after " at " in lowercase hex with no padding.
  auto e = DecodeError::custom("Unsupported AnimationHook type: 0x0000001B", 0x2C);
  EXPECT_EQ(e.render(), "Unsupported AnimationHook type: 0x0000001B at 0x2c");
}

}  // namespace
}  // namespace strewmill::dat
