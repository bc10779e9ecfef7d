/*
 * Builds small synthetic worlds in memory for tests and writes them out as archive files. generate
 * fills one record map per archive from worldgen's record stream. Tests may then edit those maps,
 * and write encodes each map with an ArchiveWriter using worldgen's header and file name for that
 * archive. The remaining helpers build record payloads: a graphics object whose vertices are the
 * given points, a building placement, and a landblock info listing buildings.
 */
#include "tests/support/worlds.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "lib/dat/gfx_obj.h"
#include "lib/datwrite/archive_writer.h"
#include "lib/datwrite/land_records.h"
#include "lib/datwrite/object_records.h"

namespace strewmill::test_support {

EditableWorld EditableWorld::generate(const worldgen::WorldSpec& spec) {
  EditableWorld world;
  world.spec = spec;
  for (const worldgen::WorldArchive archive : worldgen::kWorldArchives) {
    RecordMap& map = world.records(archive);
    // Each record's bytes are moved into the map under its id, so a repeated id keeps the later
    // record. An error from the stream aborts generation with runtime_error.
    auto added = worldgen::for_each_world_record(spec, archive, [&](worldgen::WorldRecord& rec) {
      map[rec.id] = StoredRecord{std::move(rec.bytes), rec.compress};
      return common::Result<void, std::string>{};
    });
    if (!added) throw std::runtime_error("generate world: " + added.error());
  }
  return world;
}

RecordMap& EditableWorld::records(worldgen::WorldArchive archive) {
  // Any value other than portal or cell, including one outside the enum, falls through to local.
  switch (archive) {
    case worldgen::WorldArchive::portal:
      return portal;
    case worldgen::WorldArchive::cell:
      return cell;
    case worldgen::WorldArchive::local:
      break;
  }
  return local;
}

const RecordMap& EditableWorld::records(worldgen::WorldArchive archive) const {
  // Reuses the non-const switch, which only picks a member, and hands the reference back as const.
  return const_cast<EditableWorld*>(this)->records(archive);
}

void EditableWorld::write(const std::filesystem::path& dir) const {
  std::filesystem::create_directories(dir);
  for (const worldgen::WorldArchive archive : worldgen::kWorldArchives) {
    const dat::DatHeader header = worldgen::world_header(spec, archive);
    // The writer is built with the header's block size, and then the whole header is copied in
    // before records are added.
    datwrite::ArchiveWriter writer(header.block_size);
    writer.header() = header;
    for (const auto& [id, rec] : records(archive)) writer.add(id, rec.bytes, rec.compress);
    const std::filesystem::path path = dir / worldgen::world_file_name(archive);
    auto written = writer.write(path);
    if (!written) throw std::runtime_error("write " + path.string() + ": " + written.error());
  }
}

worldgen::WorldSpec tiny_world_spec(std::uint16_t lb_lo, std::uint16_t lb_hi) {
  worldgen::WorldSpec spec;
  spec.lb_lo = lb_lo;
  spec.lb_hi = lb_hi;
  // Only the landblock bounds and scenes change, and every other field keeps its WorldSpec
  // default.
  spec.scenes = 40;
  return spec;
}

std::vector<std::uint8_t> gfx_with_points(std::uint32_t id,
                                          const std::vector<common::Vector3>& points) {
  dat::GfxObj g;
  g.id = id;
  g.vertex_array.vertex_type = 1;
  // Point i becomes vertex PolyId i, so points {p0, p1, p2} give vertices 0, 1 and 2 in that
  // order.
  for (std::size_t i = 0; i < points.size(); ++i) {
    dat::SWVertex v;
    v.origin = points[i];
    g.vertex_array.vertices.emplace(static_cast<dat::PolyId>(i), v);
  }
  return datwrite::encode_gfx_obj(g);
}

dat::BuildInfo building(std::uint32_t model_id, common::Vector3 origin,
                        common::Quaternion orientation) {
  dat::BuildInfo b;
  b.model_id = model_id;
  b.frame = common::Frame{origin, orientation};
  return b;
}

std::vector<std::uint8_t> info_with_buildings(std::uint32_t id,
                                              std::vector<dat::BuildInfo> buildings) {
  dat::LandblockInfo info;
  info.id = id;
  // The count is taken before the list is moved away and is truncated to 16 bits.
  info.num_buildings = static_cast<std::uint16_t>(buildings.size());
  info.buildings = std::move(buildings);
  return datwrite::encode_landblock_info(info);
}

}  // namespace strewmill::test_support
