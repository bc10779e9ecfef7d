/*
 * Decodes a landblock info record from its raw bytes through a Cursor. LandblockInfo::unpack reads
 * the header counts, then the placed objects as Stab records, then the buildings as BuildInfo
 * records that each carry their PortalInternal list, and last a RestrictionTable only when
 * pack_mask asks for one. Every counted list goes through read_growing, so memory follows the
 * bytes actually decoded rather than the stored count. Each unpack notes its own start position
 * and passes it, with field and record names, to every field read.
 */
#include "lib/dat/landblock_info.h"

#include <algorithm>
#include <utility>

#include "lib/dat/geometry_read.h"

namespace strewmill::dat {

namespace {

// Lists start with room for at most 4 entries and grow as entries are
// actually read, so a corrupt count costs no more than the bytes present.
template <class T, class ReadOne>
DecodeResult<std::vector<T>> read_growing(Cursor& cur, std::uint32_t count, ReadOne&& read_one) {
  std::vector<T> list;
  // A stored count of 0xFFFFFFFF reserves only 4 slots; the vector then grows one push_back at a
  // time until a read runs out of data.
  list.reserve(std::min<std::uint32_t>(count, 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    // The first failing item ends the loop and its error is returned; items already read are
    // dropped with the local vector.
    STREWMILL_TRY_ASSIGN(auto item, read_one(cur));
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

DecodeResult<Stab> Stab::unpack(Cursor& cur) {
  const std::uint64_t start = cur.position();
  Stab s;
  STREWMILL_DAT_FIELD(s.id, cur, start, cur.u32(), "id", "Stab");
  STREWMILL_DAT_FIELD(s.frame, cur, start, read_frame(cur), "frame", "Stab");
  return s;
}

DecodeResult<PortalInternal> PortalInternal::unpack(Cursor& cur) {
  static constexpr std::string_view kRecord = "PortalInternal";
  const std::uint64_t start = cur.position();
  PortalInternal p;
  STREWMILL_DAT_FIELD(p.flags, cur, start, cur.u16(), "flags", kRecord);
  STREWMILL_DAT_FIELD(p.other_cell_id, cur, start, cur.u16(), "other_cell_id", kRecord);
  STREWMILL_DAT_FIELD(p.other_portal_id, cur, start, cur.u16(), "other_portal_id", kRecord);
  // Each stab index is a 16-bit word, so num_stabs sizes stab_list and also decides the padding
  // below.
  STREWMILL_DAT_FIELD(p.num_stabs, cur, start, cur.u16(), "num_stabs", kRecord);
  STREWMILL_DAT_FIELD(p.stab_list, cur, start,
            read_growing<std::uint16_t>(cur, p.num_stabs, [](Cursor& c) { return c.u16(); }),
            "stab_list", kRecord);
  // An odd stab list is padded to 4 bytes. The padding is skipped, not
  // read: it may lie past the end of the data.
  if (p.num_stabs % 2 != 0) {
    // With 3 stabs the list is 6 bytes, so 2 more bytes bring it to 8; an even count needs no
    // padding.
    auto skipped = cur.skip(2);
    if (!skipped) {
      // A failed skip rewinds the cursor to the record's start before returning the skip's own
      // error.
      cur.seek(start);
      return common::fail(std::move(skipped).error());
    }
  }
  return p;
}

DecodeResult<BuildInfo> BuildInfo::unpack(Cursor& cur) {
  static constexpr std::string_view kRecord = "BuildInfo";
  const std::uint64_t start = cur.position();
  BuildInfo b;
  STREWMILL_DAT_FIELD(b.model_id, cur, start, cur.u32(), "model_id", kRecord);
  STREWMILL_DAT_FIELD(b.frame, cur, start, read_frame(cur), "frame", kRecord);
  STREWMILL_DAT_FIELD(b.num_leaves, cur, start, cur.u32(), "num_leaves", kRecord);
  STREWMILL_DAT_FIELD(b.num_portals, cur, start, cur.u32(), "num_portals", kRecord);
  STREWMILL_DAT_FIELD(b.portals, cur, start,
            read_growing<PortalInternal>(cur, b.num_portals, PortalInternal::unpack), "portals",
            kRecord);
  return b;
}

DecodeResult<RestrictionTable> RestrictionTable::unpack(Cursor& cur) {
  static constexpr std::string_view kRecord = "RestrictionTable";
  const std::uint64_t start = cur.position();
  RestrictionTable t;
  STREWMILL_DAT_FIELD(t.count, cur, start, cur.u16(), "count", kRecord);
  // Stored as read; the number of pairs comes from count alone.
  STREWMILL_DAT_FIELD(t._bucket_size, cur, start, cur.u16(), "_bucket_size", kRecord);
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  // Each pair is a key word followed by a value word, 8 bytes in all.
  const auto read_pair = [](Cursor& c) -> DecodeResult<Pair> {
    STREWMILL_TRY_ASSIGN(const std::uint32_t key, c.u32());
    STREWMILL_TRY_ASSIGN(const std::uint32_t value, c.u32());
    return Pair{key, value};
  };
  STREWMILL_DAT_FIELD(const std::vector<Pair> pairs, cur, start, read_growing<Pair>(cur, t.count, read_pair),
            "tables", kRecord);
  // Inserted in stream order: a repeated key keeps its last value.
  t.tables.reserve(pairs.size());
  for (const auto& [key, value] : pairs) t.tables.insert_or_assign(key, value);
  return t;
}

DatResult<LandblockInfo> LandblockInfo::unpack(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kRecord = "LandblockInfo";
  // The cursor covers the whole record; bytes left after the last decoded field are not examined.
  Cursor cur(bytes);
  const std::uint64_t start = cur.position();
  LandblockInfo info;
  STREWMILL_DAT_FIELD(info.id, cur, start, cur.u32(), "id", kRecord);
  STREWMILL_DAT_FIELD(info.num_cells, cur, start, cur.u32(), "num_cells", kRecord);
  STREWMILL_DAT_FIELD(info.num_objects, cur, start, cur.u32(), "num_objects", kRecord);
  STREWMILL_DAT_FIELD(info.objects, cur, start, read_growing<Stab>(cur, info.num_objects, Stab::unpack),
            "objects", kRecord);
  // Unlike the 32-bit object count, the building count and pack_mask are 16-bit words.
  STREWMILL_DAT_FIELD(info.num_buildings, cur, start, cur.u16(), "num_buildings", kRecord);
  STREWMILL_DAT_FIELD(info.pack_mask, cur, start, cur.u16(), "pack_mask", kRecord);
  STREWMILL_DAT_FIELD(info.buildings, cur, start,
            read_growing<BuildInfo>(cur, info.num_buildings, BuildInfo::unpack), "buildings",
            kRecord);
  // Only bit 0x1 matters here; with it clear restriction_tables stays empty and reading stops
  // after the buildings.
  if (info.pack_mask & kLandblockInfoHasRestrictions) {
    STREWMILL_DAT_FIELD(info.restriction_tables, cur, start, RestrictionTable::unpack(cur),
              "restriction_tables", kRecord);
  }
  return info;
}

}  // namespace strewmill::dat
