/*
 * Decodes a graphics object record in stream order: id and flags, surfaces, a vertex array, then
 * polygon maps and BSP trees whose presence the flag bits decide. Nested readers are called from
 * the outside in, so every optional section must be read or skipped in exactly this order for
 * later fields to line up. Vertex and polygon maps are keyed by 16-bit ids, and a repeated id
 * keeps the entry read last.
 */
#include "lib/dat/gfx_obj.h"

#include "lib/dat/geometry_read.h"
#include "lib/dat/primitives.h"

namespace strewmill::dat {

using common::Vector3;

namespace {

constexpr std::uint64_t kVec2DuvSize = 8;

// uvs of one vertex; the count is at most 65535, and storage is reserved
// only when the remaining bytes could hold it.
DecodeResult<std::vector<Vec2Duv>> read_uvs(Cursor& cur, std::uint16_t count) {
  std::vector<Vec2Duv> uvs;
  // A count of 65535 needs 524280 bytes; when fewer remain nothing is reserved, and the loop fails
  // at the first missing uv instead of after a large allocation.
  if (cur.can_hold(count, kVec2DuvSize)) uvs.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(const Vec2Duv uv, Vec2Duv::read(cur));
    uvs.push_back(uv);
  }
  return uvs;
}

common::Result<void, DecodeError> read_indices(Cursor& cur, std::uint8_t count,
                                               std::vector<std::uint8_t>& out) {
  // The indices are raw bytes, one per polygon vertex, copied into out.
  STREWMILL_TRY_ASSIGN(const auto bytes, cur.bytes(count));
  out.assign(bytes.begin(), bytes.end());
  return {};
}

// A packed count, then polygon id and Polygon pairs.
DecodeResult<std::unordered_map<PolyId, Polygon>> read_polygons(Cursor& cur) {
  // The count is in the packed form read_compressed_u32 decodes, not a plain u32.
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, read_compressed_u32(cur));
  std::unordered_map<PolyId, Polygon> map;
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(const PolyId id, cur.u16());
    STREWMILL_TRY_ASSIGN(Polygon poly, Polygon::read(cur));
    map.insert_or_assign(id, std::move(poly));
  }
  return map;
}

}  // namespace

DecodeResult<Vec2Duv> Vec2Duv::read(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(const float u, cur, start, cur.f32(), "u", "Vec2Duv");
  STREWMILL_DAT_FIELD(const float v, cur, start, cur.f32(), "v", "Vec2Duv");
  return Vec2Duv{u, v};
}

DecodeResult<SWVertex> SWVertex::read(Cursor& cur) {
  const auto start = cur.position();
  STREWMILL_DAT_FIELD(const std::uint16_t num_uvs, cur, start, cur.u16(), "num_uvs", "SWVertex");
  STREWMILL_DAT_FIELD(const Vector3 origin, cur, start, read_vector3(cur), "origin", "SWVertex");
  STREWMILL_DAT_FIELD(const Vector3 normal, cur, start, read_vector3(cur), "normal", "SWVertex");
  STREWMILL_DAT_FIELD(std::vector<Vec2Duv> uvs, cur, start, read_uvs(cur, num_uvs), "uvs", "SWVertex");
  return SWVertex{num_uvs, origin, normal, std::move(uvs)};
}

DecodeResult<CVertexArray> CVertexArray::read(Cursor& cur) {
  CVertexArray array;
  STREWMILL_TRY_ASSIGN(array.vertex_type, cur.u32());
  STREWMILL_TRY_ASSIGN(const std::uint32_t count, cur.u32());
  // Only type 1 stores vertices; for any other type the count means nothing.
  if (array.vertex_type != 1) return array;
  for (std::uint32_t i = 0; i < count; ++i) {
    STREWMILL_TRY_ASSIGN(const PolyId id, cur.u16());
    STREWMILL_TRY_ASSIGN(SWVertex v, SWVertex::read(cur));
    array.vertices.insert_or_assign(id, std::move(v));
  }
  return array;
}

DecodeResult<Polygon> Polygon::read(Cursor& cur) {
  Polygon p;
  STREWMILL_TRY_ASSIGN(p.num_vertices, cur.u8());
  STREWMILL_TRY_ASSIGN(p.poly_flags, cur.u8());
  STREWMILL_TRY_ASSIGN(p.sides, cur.u32());
  STREWMILL_TRY_ASSIGN(p.front_surface, cur.u16());
  STREWMILL_TRY_ASSIGN(p.back_surface, cur.u16());
  // num_vertices is a byte, so at most 255 ids are reserved here.
  p.vertex_ids.reserve(p.num_vertices);
  for (std::uint8_t i = 0; i < p.num_vertices; ++i) {
    STREWMILL_TRY_ASSIGN(const PolyId id, cur.u16());
    p.vertex_ids.push_back(id);
  }
  // Flag bit 4 clear means front uv indices follow; bit 8 clear with sides 2 adds back indices.
  // E.g. flags 0, sides 2, three vertices: six index bytes after the ids.
  if ((p.poly_flags & 4) == 0) {
    STREWMILL_TRY(read_indices(cur, p.num_vertices, p.front_uv_indices));
  }
  if ((p.poly_flags & 8) == 0 && p.sides == 2) {
    STREWMILL_TRY(read_indices(cur, p.num_vertices, p.back_uv_indices));
  }
  return p;
}

DecodeResult<GfxObj> GfxObj::unpack(Cursor& cur) {
  GfxObj g;
  STREWMILL_TRY_ASSIGN(g.id, cur.u32());
  STREWMILL_TRY_ASSIGN(g.flags, cur.u32());
  STREWMILL_TRY_ASSIGN(g.surfaces, read_smart_vec(cur));
  STREWMILL_TRY_ASSIGN(g.vertex_array, CVertexArray::read(cur));
  // Bit 1 gates the physics section and bit 2 the drawing section; the reference point lies
  // between them and is always read, so flags 3 reads both sections around it.
  if ((g.flags & 1) != 0) {
    STREWMILL_TRY_ASSIGN(g.physics_polygons, read_polygons(cur));
    STREWMILL_TRY_ASSIGN(g.physics_bsp, BspNode::read(cur, BspTreeType::physics));
  }
  STREWMILL_TRY_ASSIGN(g.reference_point, read_vector3(cur));
  if ((g.flags & 2) != 0) {
    STREWMILL_TRY_ASSIGN(g.drawing_polygons, read_polygons(cur));
    STREWMILL_TRY_ASSIGN(g.drawing_bsp, BspNode::read(cur, BspTreeType::drawing));
  }
  if ((g.flags & 8) != 0) {
    STREWMILL_TRY_ASSIGN(g.trailing_id, cur.u32());
  }
  return g;
}

}  // namespace strewmill::dat
