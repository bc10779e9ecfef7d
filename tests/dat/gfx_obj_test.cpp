/*
 * Checks GfxObj decoding against records built with the writer library. The tests cover a full
 * round trip and the flag bits that select polygon sets, BSP trees and the trailing id. They also
 * cover the vertex array's type check, the sizes of the polygon index lists, and packed polygon
 * counts with repeated ids. The last two tests check that truncated records and huge declared
 * counts fail with EndOfData and the expected field contexts. The tree, polygon and `head` helpers
 * build the values and byte prefixes these tests share.
 */
#include "lib/dat/gfx_obj.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/dat/contexts.h"
#include "lib/datwrite/byte_writer.h"
#include "lib/datwrite/object_records.h"

namespace strewmill::dat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using common::Sphere;
using common::Vector3;
using datwrite::ByteWriter;

// Lets tests decode a byte span, such as a cut prefix, without making a cursor each time.
DecodeResult<GfxObj> unpack(std::span<const std::uint8_t> bytes) {
  Cursor cur(bytes);
  return GfxObj::unpack(cur);
}

// Type codes go to disk last character first.
void code(ByteWriter& w, const char (&c)[5]) { w.u8(c[3]).u8(c[2]).u8(c[1]).u8(c[0]); }

// Wraps a node value in the unique_ptr that the child slots of internal nodes and portals hold.
std::unique_ptr<BspNode> node(BspNode n) { return std::make_unique<BspNode>(std::move(n)); }

// The physics tree has a BPIN root, a leaf on the positive side, and a portal with two leaves on
// the negative side. Each leaf carries a sphere, and the leaf id lists 1, 2 and 0x8000 match the
// keys of the physics polygon map in full_gfx.
BspNode physics_tree() {
  InternalNode root;
  root.node_type = bsp_code("BPIN");
  root.splitting_plane = {{0, 0, 1}, -2};
  root.bounding_sphere = Sphere{{1, 2, 3}, 4};
  root.pos_child = node(BspLeaf{3, 9, Sphere{{0, 0, 0}, 1}, {1, 2}});
  BspPortal portal;
  portal.splitting_plane = {{1, 0, 0}, 5};
  portal.pos_child = node(BspLeaf{4, 0, Sphere{}, {}});
  portal.neg_child = node(BspLeaf{5, 1, Sphere{{2, 2, 2}, 2}, {0x8000}});
  root.neg_child = node(std::move(portal));
  return BspNode(std::move(root));
}

// The drawing tree uses leaves with no sphere (nullopt), and its root and portal both carry poly
// id lists. The portal also has portal_polys pairs, so these fields take part in the round trip.
BspNode drawing_tree() {
  InternalNode root;
  root.node_type = bsp_code("BpnN");
  root.splitting_plane = {{0, 1, 0}, 1};
  root.bounding_sphere = Sphere{{5, 6, 7}, 8};
  root.poly_ids = {5, 6};
  BspPortal portal;
  portal.splitting_plane = {{0, 0, -1}, 0};
  portal.pos_child = node(BspLeaf{6, 0, std::nullopt, {}});
  portal.neg_child = node(BspLeaf{7, 0, std::nullopt, {}});
  portal.bounding_sphere = Sphere{{1, 1, 1}, 1};
  portal.poly_ids = {6};
  portal.portal_polys = {{1, 5}, {2, 6}};
  root.neg_child = node(std::move(portal));
  return BspNode(std::move(root));
}

// Vertex ids are 0, 7, 14 and so on, so each is distinct. The index lists follow the same rules
// the reader applies, which PolygonIndexListsFollowFlagsAndSides checks.
Polygon polygon(std::uint8_t n, std::uint8_t flags, std::uint32_t sides) {
  Polygon p{n, flags, sides, 0x11, 0x22, {}, {}, {}};
  for (std::uint8_t i = 0; i < n; ++i) p.vertex_ids.push_back(static_cast<PolyId>(i * 7));
  // Flag bit 4 removes the front uv indices.
  if ((flags & 4) == 0) p.front_uv_indices.assign(n, 1);
  // Back uv indices need flag bit 8 clear and a side count of exactly 2.
  if ((flags & 8) == 0 && sides == 2) p.back_uv_indices.assign(n, 2);
  return p;
}

// Every optional part: both polygon sets and trees, a trailing id of 0,
// vertices with and without uvs.
GfxObj full_gfx() {
  GfxObj g;
  g.id = 0x01000123;
  // Bits 1, 2 and 8 turn on the physics set and tree, the drawing set and tree, and the trailing
  // id, as FlagsSelectPolygonSetsTreesAndTrailingId shows.
  g.flags = 1 | 2 | 8 | 0x40;
  g.surfaces = {0x08000001, 0x08000002, 0x08000003};
  g.vertex_array.vertex_type = 1;
  // The ids 0, 7 and 0xFFFF cover both ends of the u16 range. Each vertex's first field is its uv
  // count, and it matches the length of its uv list (0, 2 and 1).
  g.vertex_array.vertices = {
      {0, {0, {1, 2, 3}, {0, 0, 1}, {}}},
      {7, {2, {-1, -2, -3}, {0, 1, 0}, {{0.5f, 0.25f}, {1, 0}}}},
      {0xFFFF, {1, {9, 9, 9}, {1, 0, 0}, {{0.125f, 2}}}},
  };
  // The physics polygons mix both index lists, a one-sided polygon with no front list, and an
  // empty polygon.
  g.physics_polygons = {{1, polygon(3, 0, 2)}, {2, polygon(4, 4, 1)}, {0x8000, polygon(0, 0, 2)}};
  g.physics_bsp = physics_tree();
  g.reference_point = {0.5f, -0.5f, 10};
  g.drawing_polygons = {{5, polygon(3, 8, 2)}, {6, polygon(5, 12, 2)}, {7, polygon(2, 4, 2)}};
  g.drawing_bsp = drawing_tree();
  // A stored 0 must decode as present, not as a missing optional.
  g.trailing_id = 0;
  return g;
}

TEST(GfxObj, RoundTripsEveryPart) {
  const GfxObj g = full_gfx();
  const Bytes bytes = datwrite::encode_gfx_obj(g);
  Cursor cur(bytes);
  auto r = GfxObj::unpack(cur);
  ASSERT_TRUE(r) << r.error().render();
  EXPECT_TRUE(*r == g);
  EXPECT_EQ(cur.position(), bytes.size());
  EXPECT_EQ(r->trailing_id, 0u);  // a stored 0 is present

  // Every strict prefix must fail. Because flag 8 puts the trailing id last, even a cut that drops
  // only the last byte has to fail.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(unpack(std::span(bytes).first(n))) << "length " << n;
  }
}

TEST(GfxObj, FlagsSelectPolygonSetsTreesAndTrailingId) {
  // 11 sets bits 1, 2 and 8 together. 4 and 0xFFFFFFF4 leave all three clear, so the other set
  // bits must not turn on any of the optional parts.
  for (const std::uint32_t flags : {0u, 1u, 2u, 3u, 4u, 8u, 11u, 0xFFFFFFF4u}) {
    ByteWriter w;
    // The single byte 1 is the packed surface count, and one surface word follows it.
    w.u32(0x01000001).u32(flags).u8(1).u32(0x08000001);  // one surface
    // Vertex type 1 with a count of 0 gives an empty vertex map.
    w.u32(1).u32(0);                                     // no vertices
    if (flags & 1) {
      // A zero polygon count comes before the physics leaf. The leaf is the code, index 1, value
      // 2, a 16-byte sphere and a zero-length id list.
      w.u8(0);
      code(w, "LEAF");
      w.u32(1).u32(2).sphere({{1, 1, 1}, 1}).u32(0);  // physics leaf, 32 bytes
    }
    w.vector3({1, 2, 3});
    if (flags & 2) {
      w.u8(0);
      code(w, "LEAF");
      // A drawing leaf has only the code and its index, with no value, sphere or id list.
      w.u32(4);  // drawing leaf, 8 bytes
    }
    // The trailing id word is written only when bit 8 is set.
    if (flags & 8) w.u32(0);
    const std::size_t used = w.size();
    // This word sits past the end of the record, and the position check shows the reader never
    // touches it.
    w.u32(0xEEEEEEEE);  // ignored

    Cursor cur(w.bytes());
    auto r = GfxObj::unpack(cur);
    ASSERT_TRUE(r) << "flags " << flags << ": " << r.error().render();
    EXPECT_EQ(cur.position(), used) << "flags " << flags;
    EXPECT_EQ(r->surfaces, (std::vector<std::uint32_t>{0x08000001}));
    EXPECT_EQ(r->reference_point, (Vector3{1, 2, 3})) << "flags " << flags;
    EXPECT_EQ(r->physics_bsp.has_value(), (flags & 1) != 0) << "flags " << flags;
    EXPECT_EQ(r->drawing_bsp.has_value(), (flags & 2) != 0) << "flags " << flags;
    EXPECT_EQ(r->trailing_id.has_value(), (flags & 8) != 0) << "flags " << flags;
    if (r->physics_bsp) {
      EXPECT_EQ(r->physics_bsp->leaf()->leaf_value, 2u);
    }
    if (r->drawing_bsp) {
      EXPECT_EQ(r->drawing_bsp->leaf()->leaf_index, 4u);
    }
  }
}

TEST(GfxObj, VertexArrayReadsVerticesOnlyForTypeOne) {
  // For any type other than 1, the reader takes the type and count (8 bytes) and reads no
  // vertices, even though 64 bytes follow.
  for (const std::uint32_t type : {0u, 2u, 0xFFFFFFFFu}) {
    ByteWriter w;
    w.u32(type).u32(5).zeros(64);
    Cursor cur(w.bytes());
    auto r = CVertexArray::read(cur);
    ASSERT_TRUE(r);
    EXPECT_EQ(cur.position(), 8u) << "type " << type;
    EXPECT_TRUE(r->vertices.empty());
  }

  // A vertex without uvs is 28 bytes with its id; a repeated id keeps the
  // later vertex.
  ByteWriter w;
  // The array is vertex type 1 with three entries. Each entry is a u16 id, a u16 uv count, then
  // the origin and normal vectors.
  w.u32(1).u32(3);
  w.u16(4).u16(0).vector3({1, 1, 1}).vector3({0, 0, 1});
  // The size after the first vertex, less the 8-byte array header, is 2 + 2 + 12 + 12 = 28.
  const std::size_t first = w.size() - 8;
  // One uv adds two floats, so this entry is 36 bytes.
  w.u16(9).u16(1).vector3({2, 2, 2}).vector3({0, 1, 0}).f32(0.5f).f32(0.75f);
  // The id 4 appears again, so the map ends with two entries, and id 4 holds this origin.
  w.u16(4).u16(0).vector3({3, 3, 3}).vector3({1, 0, 0});
  ASSERT_EQ(first, 28u);
  Cursor cur(w.bytes());
  auto r = CVertexArray::read(cur);
  ASSERT_TRUE(r) << r.error().render();
  EXPECT_EQ(cur.position(), w.size());
  ASSERT_EQ(r->vertices.size(), 2u);
  EXPECT_EQ(r->vertices.at(4).origin, (Vector3{3, 3, 3}));
  EXPECT_EQ(r->vertices.at(9), (SWVertex{1, {2, 2, 2}, {0, 1, 0}, {{0.5f, 0.75f}}}));
}

TEST(GfxObj, PolygonIndexListsFollowFlagsAndSides) {
  struct Case {
    std::uint8_t n, flags;
    std::uint32_t sides;
    std::size_t size, front, back;
  };
  // Each case lists n, flags, sides, the bytes consumed, and the front and back list lengths. A
  // polygon is a 10-byte head, 2 bytes per vertex id, and 1 byte per uv index. For example, n 3
  // with both lists gives 10 + 6 + 3 + 3 = 22, and n 255 gives 10 + 510 + 255 + 255 = 1030. Sides
  // 0x102 gets no back list, so all 32 bits are compared with 2.
  const Case cases[] = {
      {3, 0, 2, 22, 3, 3},     {3, 8, 2, 19, 3, 0}, {3, 12, 2, 16, 0, 0},
      {3, 4, 2, 19, 0, 3},     {3, 0, 1, 19, 3, 0}, {3, 4, 1, 16, 0, 0},
      {3, 0, 0x102, 19, 3, 0}, {0, 0, 2, 10, 0, 0}, {255, 0, 2, 1030, 255, 255},
  };
  for (const Case& c : cases) {
    ByteWriter w;
    w.u8(c.n).u8(c.flags).u32(c.sides).u16(0xAAAA).u16(0xBBBB);
    for (int i = 0; i < c.n; ++i) w.u16(static_cast<std::uint16_t>(i));
    // The zeros leave room for both byte lists, and the 0xFFFFFFFF after them checks that the
    // reader stops at the case's size.
    w.zeros(2 * c.n).u32(0xFFFFFFFF);  // room for every index, then more
    Cursor cur(w.bytes());
    auto r = Polygon::read(cur);
    const std::string name = "n " + std::to_string(c.n) + " flags " + std::to_string(c.flags) +
                             " sides " + std::to_string(c.sides);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(cur.position(), c.size) << name;
    EXPECT_EQ(r->vertex_ids.size(), c.n) << name;
    EXPECT_EQ(r->front_uv_indices.size(), c.front) << name;
    EXPECT_EQ(r->back_uv_indices.size(), c.back) << name;
    EXPECT_EQ(r->front_surface, 0xAAAA) << name;
    EXPECT_EQ(r->back_surface, 0xBBBB) << name;
  }
}

TEST(GfxObj, PolygonCountIsPackedAndRepeatedIdsKeepTheLater) {
  ByteWriter w;
  // The head has flags 1 (physics only), zero surfaces, and vertex type 0 with a count of 0, so no
  // vertices are read.
  w.u32(0x01000002).u32(1).u8(0).u32(0).u32(0);
  w.u8(0x80).u8(0x05);  // 5 in the two-byte form
  for (std::uint16_t id : {1, 2, 3, 2, 4}) {
    // Each polygon has no vertices, so it is exactly 10 bytes. Its side count is the id times 10,
    // which shows which entry was stored.
    w.u16(id).u8(0).u8(0).u32(static_cast<std::uint32_t>(id) * 10).u16(0).u16(0);
  }
  // The physics leaf has index 0, value 0, a zero sphere and no poly ids. Only the reference point
  // follows, since bits 2 and 8 are clear.
  code(w, "LEAF");
  w.u32(0).u32(0).zeros(16).u32(0);
  w.vector3({});
  auto r = unpack(w.bytes());
  ASSERT_TRUE(r) << r.error().render();
  // Five polygons are written, but id 2 appears twice, so the map holds four.
  ASSERT_EQ(r->physics_polygons.size(), 4u);
  EXPECT_EQ(r->physics_polygons.at(2).sides, 20u);
}

// The record up to its vertex list, holding `count` vertices.
void head(ByteWriter& w, std::uint32_t flags = 0, std::uint32_t count = 1) {
  // Writes the id, flags, a zero surface count, vertex type 1 and the vertex count. The truncation
  // cases append their own bytes after this prefix.
  w.u32(0x01000003).u32(flags).u8(0).u32(1).u32(count);
}

TEST(GfxObj, TruncationsFailWithEndOfDataAndTheFieldContexts) {
  struct Case {
    std::string name;
    std::function<void(ByteWriter&)> build;
    std::vector<std::string> contexts;
  };
  // A failure inside the uv list reports 'uvs' as the outer context, whichever uv ran short.
  const std::string uvs = "While parsing field 'uvs' in SWVertex";
  // An empty chain means the failing read adds no field context. This holds for the surface words,
  // counts, vertex ids, polygon parts and the trailing id. In "normal", the 12 + 10 bytes cover
  // the origin and normal x and y, so z fails. In "second uv's v", the 24 + 8 + 4 bytes cover the
  // vectors, the first uv and the second u. In "drawing tree sphere", the 16 + 13 bytes cover a
  // plane, the sphere center and one byte of the radius. Here the node code is XXXX, and the
  // reader still reads a plane and a sphere after it.
  const Case cases[] = {
      {"surface word", [](ByteWriter& w) { w.u32(1).u32(0).u8(2).u32(1).zeros(3); }, {}},
      {"vertex count", [](ByteWriter& w) { w.u32(1).u32(0).u8(0).u32(1).zeros(3); }, {}},
      {"vertex id",
       [](ByteWriter& w) {
         head(w);
         w.u8(0);
       },
       {}},
      {"num_uvs",
       [](ByteWriter& w) {
         head(w);
         w.u16(0).u8(0);
       },
       {"While parsing field 'num_uvs' in SWVertex"}},
      {"origin",
       [](ByteWriter& w) {
         head(w);
         w.u16(0).u16(0).zeros(5);
       },
       {"While parsing field 'y' in Vector3", "While parsing field 'origin' in SWVertex"}},
      {"normal",
       [](ByteWriter& w) {
         head(w);
         w.u16(0).u16(0).zeros(12 + 10);
       },
       {"While parsing field 'z' in Vector3", "While parsing field 'normal' in SWVertex"}},
      {"first uv",
       [](ByteWriter& w) {
         head(w);
         w.u16(0).u16(2).zeros(24);
       },
       {"While parsing field 'u' in Vec2Duv", uvs}},
      {"second uv's v",
       [](ByteWriter& w) {
         head(w);
         w.u16(0).u16(2).zeros(24 + 8 + 4);
       },
       {"While parsing field 'v' in Vec2Duv", uvs}},
      {"polygon vertex ids",
       [](ByteWriter& w) {
         head(w, 1, 0);
         w.u8(1).u16(0).u8(3).u8(0).u32(2).u32(0).zeros(5);
       },
       {}},
      {"polygon back indices",
       [](ByteWriter& w) {
         head(w, 1, 0);
         w.u8(1).u16(0).u8(2).u8(0).u32(2).u32(0).zeros(4).u8(0).u8(0).u8(0);
       },
       {}},
      {"physics tree plane",
       [](ByteWriter& w) {
         head(w, 1, 0);
         w.u8(0);
         code(w, "BPIN");
         w.zeros(14);
       },
       {"While parsing field 'd' in Plane"}},
      {"reference point",
       [](ByteWriter& w) {
         head(w, 0, 0);
         w.zeros(11);
       },
       {"While parsing field 'z' in Vector3"}},
      {"drawing tree sphere, after all vertices",
       [](ByteWriter& w) {
         head(w, 2, 1);
         w.u16(0).u16(0).zeros(24).vector3({});
         w.u8(0);
         code(w, "XXXX");
         w.zeros(16 + 13);
       },
       {"While parsing field 'radius' in Sphere"}},
      {"trailing id",
       [](ByteWriter& w) {
         head(w, 8, 0);
         w.zeros(12 + 3);
       },
       {}},
  };
  for (const Case& c : cases) {
    ByteWriter w;
    c.build(w);
    auto r = unpack(w.bytes());
    ASSERT_FALSE(r) << c.name;
    // Every case must fail with EndOfData, not another error kind.
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::EndOfData) << c.name;
    EXPECT_EQ(context_texts(r.error()), c.contexts) << c.name;
  }
}

TEST(GfxObj, HostileCountsEndAtTheDataNotInAReservation) {
  struct Case {
    std::string name;
    std::function<void(ByteWriter&)> build;
    std::vector<std::string> contexts;
  };
  // A count of FF FF FF FF decodes to 0x3FFFFFFF, and a u32 count of 0xFFFFFFFF is the largest
  // possible. In each case at least one whole element is present, so the failure comes from the
  // element after it. In the uv case, 24 + 8 bytes hold the two vectors and one uv, and the second
  // uv's u fails. In the polygon case, the ten zero bytes make one empty polygon.
  const Case cases[] = {
      {"surface count", [](ByteWriter& w) { w.u32(1).u32(0).u8(0xFF).u8(0xFF).u16(0xFFFF); }, {}},
      {"vertex count",
       [](ByteWriter& w) {
         head(w, 0, 0xFFFFFFFF);
         w.u16(0).u16(0).zeros(24).u8(0);
       },
       {}},
      {"uv count",
       [](ByteWriter& w) {
         head(w);
         w.u16(0).u16(0xFFFF).zeros(24 + 8);
       },
       {"While parsing field 'u' in Vec2Duv", "While parsing field 'uvs' in SWVertex"}},
      {"polygon count",
       [](ByteWriter& w) {
         head(w, 1, 0);
         w.u8(0xFF).u8(0xFF).u16(0xFFFF).u16(1).zeros(10);
       },
       {}},
      {"leaf polygon ids",
       [](ByteWriter& w) {
         head(w, 1, 0);
         w.u8(0);
         code(w, "LEAF");
         w.u32(0).u32(0).zeros(16).u32(0xFFFFFFFF).u16(1);
       },
       {}},
  };
  for (const Case& c : cases) {
    ByteWriter w;
    c.build(w);
    auto r = unpack(w.bytes());
    ASSERT_FALSE(r) << c.name;
    // Huge counts fail the same way as short data: EndOfData, with the chain of the element that
    // ran out.
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::EndOfData) << c.name;
    EXPECT_EQ(context_texts(r.error()), c.contexts) << c.name;
  }
}

}  // namespace
}  // namespace strewmill::dat
