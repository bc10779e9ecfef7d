/*
 * Generates graphics-object records: a hull of vertices on stacked rings, polygons over those
 * vertices and BSP trees over those polygons, all drawn from one Rng per object. Each record's
 * bytes are written by hand in decoder order, and the same data, as a dat::GfxObj, goes into
 * rec.value as the value decoding must give back. Every draw comes from the single Rng in a fixed
 * order, so moving or adding a draw changes every later value of that object.
 */
#include "lib/worldgen/gfx_objects.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib/dat/gfx_obj.h"
#include "lib/datwrite/byte_writer.h"
#include "lib/datwrite/object_records.h"
#include "lib/worldgen/catalogue.h"
#include "lib/worldgen/random.h"
#include "lib/worldgen/values.h"

namespace strewmill::worldgen::detail {

using common::Vector3;
using datwrite::ByteWriter;

namespace {

constexpr std::uint32_t kLeafCode = dat::bsp_code("LEAF");
constexpr std::uint32_t kPortCode = dat::bsp_code("PORT");
// Eleven entries with the leaf listed twice, so a random pick ends a branch early with two chances
// in eleven.
constexpr std::array<std::uint32_t, 11> kNodeCodes = {dat::bsp_code("BPIN"),
                                                      dat::bsp_code("BPnN"),
                                                      dat::bsp_code("BPIn"),
                                                      dat::bsp_code("BPnn"),
                                                      dat::bsp_code("BpIN"),
                                                      dat::bsp_code("BpnN"),
                                                      kPortCode,
                                                      dat::bsp_code("BpIn"),
                                                      dat::bsp_code("Bpnn"),
                                                      kLeafCode,
                                                      kLeafCode};

// The four codes written with a capital P in second place get a positive child. code_has_neg below
// picks those with a capital N last, and a code in neither set gets no child.
bool code_has_pos(std::uint32_t c) {
  return c == dat::bsp_code("BPIN") || c == dat::bsp_code("BPnN") || c == dat::bsp_code("BPIn") ||
         c == dat::bsp_code("BPnn");
}
bool code_has_neg(std::uint32_t c) {
  return c == dat::bsp_code("BPIN") || c == dat::bsp_code("BPnN") || c == dat::bsp_code("BpIN") ||
         c == dat::bsp_code("BpnN");
}

// Builds a tree exactly as the decoder will return it for its tree type.
class TreeMaker {
 public:
  TreeMaker(Rng& r, dat::BspTreeType type, std::vector<dat::PolyId> polys, bool every_code)
      : r_(r), type_(type), polys_(std::move(polys)), every_code_(every_code) {}

  // Depth 0 always yields a leaf, which bounds the tree's height. Children are built before the
  // node's own sphere and poly ids are drawn, which fixes the order of draws.
  dat::BspNode node(int depth) {
    std::uint32_t code = kLeafCode;
    // In every_code mode the codes are taken in turn rather than at random, so a deep enough tree
    // holds each of them.
    if (depth > 0)
      code = every_code_ ? kNodeCodes[next_++ % kNodeCodes.size()]
                         : kNodeCodes[r_.below(kNodeCodes.size())];
    if (code == kLeafCode) return leaf();
    // Portals always get both children, and only drawing trees add a sphere, poly ids and portal
    // polygons.
    if (code == kPortCode) {
      dat::BspPortal p;
      p.splitting_plane = plane(r_);
      p.pos_child = std::make_unique<dat::BspNode>(node(depth - 1));
      p.neg_child = std::make_unique<dat::BspNode>(node(depth - 1));
      if (type_ == dat::BspTreeType::drawing) {
        p.bounding_sphere = sphere(r_);
        p.poly_ids = poly_ids(4);
        const int n = r_.range(0, 3);
        for (int i = 0; i < n; ++i)
          p.portal_polys.push_back(dat::PortalPoly{static_cast<dat::PolyId>(i), poly()});
      }
      return dat::BspNode(std::move(p));
    }
    dat::InternalNode n;
    n.node_type = code;
    n.splitting_plane = plane(r_);
    if (code_has_pos(code)) n.pos_child = std::make_unique<dat::BspNode>(node(depth - 1));
    if (code_has_neg(code)) n.neg_child = std::make_unique<dat::BspNode>(node(depth - 1));
    n.bounding_sphere = sphere(r_);
    if (type_ == dat::BspTreeType::drawing) n.poly_ids = poly_ids(5);
    return dat::BspNode(std::move(n));
  }

 private:
  dat::BspNode leaf() {
    dat::BspLeaf l;
    // Leaves are numbered in creation order, depth first with the positive child before the
    // negative.
    l.leaf_index = leaves_++;
    if (type_ == dat::BspTreeType::physics) {
      l.leaf_value = r_.below(3);
      l.bounding_sphere = sphere(r_);
      l.poly_ids = poly_ids(4);
    }
    return dat::BspNode(std::move(l));
  }
  dat::PolyId poly() {
    // With no polygon list the id is any random u16, not tied to a polygon.
    if (polys_.empty()) return r_.u16();
    return polys_[r_.below(static_cast<std::uint32_t>(polys_.size()))];
  }
  std::vector<dat::PolyId> poly_ids(int max) {
    std::vector<dat::PolyId> v(static_cast<std::size_t>(r_.range(0, max)));
    for (auto& p : v) p = poly();
    return v;
  }

  Rng& r_;
  dat::BspTreeType type_;
  std::vector<dat::PolyId> polys_;
  bool every_code_;
  std::size_t next_ = 0;
  std::uint32_t leaves_ = 0;
};

using VertexList = std::vector<std::pair<dat::PolyId, dat::SWVertex>>;
using PolygonList = std::vector<std::pair<dat::PolyId, dat::Polygon>>;

// Points on stacked rings: a trunk-and-crown or boulder-like hull of the
// given radius and height.
VertexList make_vertices(Rng& r, int count, float radius, float height, bool odd_ids) {
  VertexList v;
  // For example, count 48 gives 6 rings and count 8 gives 2. The floor of 2 keeps rings - 1 from
  // being zero below.
  const int rings = std::clamp(count / 8, 2, 24);
  for (int i = 0; i < count; ++i) {
    const int ring = i % rings;
    const float level = static_cast<float>(ring) / static_cast<float>(rings - 1);
    // Position on the unit circle from t in [-1, 1]: two half circles.
    const float t = r.uniform(-1.0f, 1.0f);
    const float d = 1.0f + t * t;
    float cx = (1.0f - t * t) / d;
    const float cy = (2.0f * t) / d;
    // Odd-numbered points are mirrored onto the left half.
    if ((i & 1) != 0) cx = -cx;
    // Gives 0.35 at the bottom and top rings and 1.0 at mid height, where level(1 - level) peaks
    // at 0.25.
    const float bulge = 0.35f + level * (1.0f - level) * 2.6f;
    const float rr = radius * bulge * r.uniform(0.85f, 1.15f);
    dat::SWVertex sw;
    sw.origin = Vector3{cx * rr, cy * rr, level * height};
    sw.normal = normalized(Vector3{cx, cy, level - 0.5f});
    sw.num_uvs = static_cast<std::uint16_t>(r.below(3));
    for (int u = 0; u < sw.num_uvs; ++u) sw.uvs.push_back(dat::Vec2Duv{r.unit(), r.unit()});
    const auto id = static_cast<dat::PolyId>(odd_ids ? 100 + 3 * i : i);
    v.emplace_back(id, std::move(sw));
  }
  // The list then holds count + 1 entries, and that is the count the stream records.
  if (odd_ids && v.size() > 2) {
    // A repeated id: the later vertex replaces the earlier one.
    dat::SWVertex again = v[1].second;
    again.origin.z += 0.25f;
    v.emplace_back(v[0].first, std::move(again));
  }
  return v;
}

PolygonList make_polygons(Rng& r, int count, const std::vector<dat::PolyId>& vertex_ids,
                          bool repeat_id) {
  PolygonList list;
  for (int i = 0; i < count; ++i) {
    dat::Polygon p;
    // Polygon 5, when present, has no vertices.
    p.num_vertices = static_cast<std::uint8_t>(i == 5 ? 0 : r.range(3, 6));
    // Flags cycle 0, 4, 8, 12. Bit 4 drops the front uv indices and bit 8 the back ones, and back
    // indices exist only for two-sided polygons.
    p.poly_flags = static_cast<std::uint8_t>((i % 4) * 4);  // every uv index form
    p.sides = i % 3 == 0 ? 1u : 2u;
    p.front_surface = static_cast<dat::PolyId>(r.below(4));
    p.back_surface = static_cast<dat::PolyId>(r.below(4));
    for (int k = 0; k < p.num_vertices; ++k) {
      p.vertex_ids.push_back(
          vertex_ids.empty() ? r.u16()
                             : vertex_ids[r.below(static_cast<std::uint32_t>(vertex_ids.size()))]);
    }
    if ((p.poly_flags & 4) == 0) {
      for (int k = 0; k < p.num_vertices; ++k)
        p.front_uv_indices.push_back(static_cast<std::uint8_t>(r.below(3)));
    }
    if ((p.poly_flags & 8) == 0 && p.sides == 2) {
      for (int k = 0; k < p.num_vertices; ++k)
        p.back_uv_indices.push_back(static_cast<std::uint8_t>(r.below(3)));
    }
    list.emplace_back(static_cast<dat::PolyId>(i), std::move(p));
  }
  // Repeats polygon 0 under polygon 1's id. keys_of then lists that id twice.
  if (repeat_id && list.size() > 1) list.emplace_back(list[1].first, list[0].second);
  return list;
}

std::vector<dat::PolyId> keys_of(const PolygonList& list) {
  std::vector<dat::PolyId> k;
  for (const auto& e : list) k.push_back(e.first);
  return k;
}

void write_polygons(ByteWriter& w, const PolygonList& list, const dat::BspNode& tree,
                    dat::BspTreeType type) {
  // The count and the written entries include any repeated id, while the map built later keeps one
  // per id.
  w.compressed_u32(static_cast<std::uint32_t>(list.size()));
  for (const auto& [id, p] : list) {
    w.u16(id);
    encode_polygon(w, p);
  }
  encode_bsp_node(w, tree, type);
}

struct GfxShape {
  int vertices;
  float radius;
  float height;
};

WorldRecord gfx_record(std::uint32_t id, Rng& r, const GfxShape& shape, bool no_vertices,
                       bool every_code, bool odd_ids, bool compress) {
  constexpr std::array<std::uint32_t, 8> kFlags = {3, 3, 11, 3, 1, 2, 0, 8 | 4 | 3};
  dat::GfxObj g;
  g.id = id;
  // Flag bit 1 adds the physics polygons and tree, bit 2 the drawing ones and bit 8 a trailing id.
  // every_code forces both trees.
  g.flags = every_code ? 3u : kFlags[r.below(kFlags.size())];
  const int surfaces = r.range(0, 4);
  for (int i = 0; i < surfaces; ++i) g.surfaces.push_back(0x08000000u + r.below(4000));

  VertexList vertices;
  std::uint32_t stream_count = 0;
  if (no_vertices) {
    g.vertex_array.vertex_type = r.chance(500) ? 0u : 2u;  // only type 1 carries vertices
    // A count is written with no vertex entries after it, and vertex_ids stays empty, so polygon
    // vertex ids are random u16s.
    stream_count = static_cast<std::uint32_t>(r.range(1, 40));
  } else {
    g.vertex_array.vertex_type = 1;
    vertices = make_vertices(r, shape.vertices, shape.radius, shape.height, odd_ids);
    stream_count = static_cast<std::uint32_t>(vertices.size());
  }
  std::vector<dat::PolyId> vertex_ids;
  for (const auto& v : vertices) vertex_ids.push_back(v.first);

  // For example, 48 vertices give 8, so physics polygons number r.range(2, 10).
  const int poly_scale = std::max(1, shape.vertices / 6);
  PolygonList physics, drawing;
  // The draws for physics, the reference point and drawing follow the order in which they are
  // written below.
  if (g.flags & 1) {
    physics = make_polygons(r, r.range(2, 2 + poly_scale), vertex_ids, odd_ids);
    g.physics_bsp = TreeMaker(r, dat::BspTreeType::physics, keys_of(physics), every_code)
                        .node(every_code ? 8 : 4);
  }
  g.reference_point = vec(r, -1.0f, 1.0f);
  if (g.flags & 2) {
    drawing = make_polygons(r, r.range(2, 4 + poly_scale), vertex_ids, false);
    g.drawing_bsp = TreeMaker(r, dat::BspTreeType::drawing, keys_of(drawing), every_code)
                        .node(every_code ? 8 : 5);
  }
  if (g.flags & 8)
    g.trailing_id = r.chance(500) ? 0u : 0x0A000000u + r.below(1000);  // a stored 0 is present

  // Writes the fields in the decoder's order: id, flags, surfaces, vertex type and count,
  // vertices, physics polygons and tree, reference point, drawing polygons and tree, and trailing
  // id.
  ByteWriter w;
  w.u32(g.id).u32(g.flags).compressed_u32(static_cast<std::uint32_t>(g.surfaces.size()));
  for (const std::uint32_t s : g.surfaces) w.u32(s);
  w.u32(g.vertex_array.vertex_type).u32(stream_count);
  for (const auto& [vid, v] : vertices) {
    w.u16(vid).u16(v.num_uvs).vector3(v.origin).vector3(v.normal);
    for (const auto& uv : v.uvs) w.f32(uv.u).f32(uv.v);
  }
  if (g.flags & 1) write_polygons(w, physics, *g.physics_bsp, dat::BspTreeType::physics);
  w.vector3(g.reference_point);
  if (g.flags & 2) write_polygons(w, drawing, *g.drawing_bsp, dat::BspTreeType::drawing);
  if (g.flags & 8) w.u32(*g.trailing_id);

  // The lists become maps only after writing, since the bytes need every entry in list order,
  // duplicates included.
  g.vertex_array.vertices = to_map(std::move(vertices));
  g.physics_polygons = to_map(std::move(physics));
  g.drawing_polygons = to_map(std::move(drawing));
  WorldRecord rec;
  rec.id = id;
  rec.compress = compress;
  rec.bytes = w.take();
  rec.value = std::move(g);
  return rec;
}

}  // namespace

WorldRecord scenery_gfx_record(const WorldSpec& spec, int k) {
  Rng r = rng_for(spec, kGfxStream, static_cast<std::uint64_t>(k));
  GfxShape shape;
  // k % 37 == 3 gives the big meshes, and big ones are always compressed.
  shape.vertices = gfx_is_big(k) ? r.range(600, 1500) : r.range(8, 48);
  shape.radius = r.uniform(0.25f, 2.2f);
  shape.height = r.uniform(0.5f, 9.0f);
  // Only k 0 and 1 walk every node code; k % 13 == 6 gets sparse and repeated vertex and polygon
  // ids.
  return gfx_record(world_gfx_id(k), r, shape, gfx_without_vertices(k), k < 2, k % 13 == 6,
                    k % 5 == 1 || gfx_is_big(k));
}

WorldRecord building_gfx_record(const WorldSpec& spec, int k) {
  Rng r = rng_for(spec, kBuildingStream, static_cast<std::uint64_t>(k));
  GfxShape shape;
  shape.vertices = r.range(12, 32);
  shape.radius = r.uniform(5.0f, 10.0f);
  shape.height = r.uniform(6.0f, 14.0f);
  // The last building graphics object has no vertices; even k are compressed.
  return gfx_record(building_gfx_id(k), r, shape, k == kBuildingGfx - 1, false, false, k % 2 == 0);
}

}  // namespace strewmill::worldgen::detail
