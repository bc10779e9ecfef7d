/*
 * Turns archive records into the inputs and results of a landblock bake. load_region fetches and
 * decodes the region record, and Baker::open does this once, keeping the region with pointers to
 * both archives and three caches. bake_landblock reads the landblock's terrain record and lists
 * its buildings with landblock_buildings. It turns them into footprint boxes with building_boxes,
 * hands everything to engine::bake_landblock_impl with cache-backed lookups, and pairs each
 * placement with a default script id. A missing record mostly means "absent", while a decode
 * failure becomes an error or a recorded warning.
 */
#include "lib/bake/baker.h"

#include <fmt/format.h>

#include <utility>

#include "lib/dat/cell_landblock.h"
#include "lib/dat/cursor.h"
#include "lib/dat/dat_error.h"

namespace strewmill::bake {

common::ErrorOr<dat::Region> load_region(const dat::DatDatabase& portal, std::uint32_t region_did) {
  auto bytes = portal.get_file(region_did);
  if (!bytes) {
    // A fetch failure is an error here, unlike the terrain and info records below, so Baker::open
    // fails with it.
    return common::fail(dat::from_dat_error(bytes.error())
                            .context(fmt::format("fetch Region 0x{:08X} from portal.dat", region_did)));
  }
  dat::Cursor cur(*bytes);
  auto region = dat::Region::unpack(cur);
  if (!region) {
    return common::fail(dat::from_dat_error(dat::DatError(std::move(region).error()))
                            .context(fmt::format("parse Region 0x{:08X}", region_did)));
  }
  return std::move(region).value();
}

dat::DatResult<std::vector<dat::BuildInfo>> landblock_buildings(const dat::DatDatabase& cell,
                                                                std::uint16_t lb) {
  auto bytes = cell.get_file(dat::landblock_info_id(lb));
  // A landblock with no info record just has no buildings; only a decode failure below reaches the
  // caller.
  if (!bytes) return std::vector<dat::BuildInfo>();
  STREWMILL_TRY_ASSIGN(dat::LandblockInfo info, dat::LandblockInfo::unpack(*bytes));
  return std::move(info.buildings);
}

std::vector<engine::Box> building_boxes(const dat::DatDatabase& portal, MeshCache& meshes,
                                        std::span<const dat::BuildInfo> buildings) {
  std::vector<engine::Box> boxes;
  boxes.reserve(buildings.size());
  for (const dat::BuildInfo& b : buildings) {
    const std::vector<common::Vector3>* mesh = meshes.lookup(portal, b.model_id);
    // A building whose model yields no footprint is dropped, so the result can be shorter than
    // `buildings` and indices need not line up.
    if (mesh == nullptr) continue;
    boxes.push_back(engine::building_box(*mesh, b.frame));
  }
  return boxes;
}

common::ErrorOr<Baker> Baker::open(const dat::DatDatabase& portal, const dat::DatDatabase& cell,
                                   std::uint32_t region_did) {
  STREWMILL_TRY_ASSIGN(dat::Region region, load_region(portal, region_did));
  return Baker(portal, cell, region_did, std::move(region));
}

common::ErrorOr<LandblockBake> Baker::bake_landblock(std::uint16_t lb, engine::BakeMode mode) {
  LandblockBake out;
  const std::uint32_t terrain_id = dat::landblock_terrain_id(lb);
  auto bytes = cell_->get_file(terrain_id);
  // A missing terrain record returns baked = false with everything else empty; verify reports such
  // a landblock as stale.
  if (!bytes) return out;
  auto landblock = dat::CellLandblock::unpack(*bytes);
  if (!landblock) {
    return common::fail(dat::from_dat_error(landblock.error())
                            .context(fmt::format("parse CellLandblock 0x{:08X}", terrain_id)));
  }
  out.baked = true;

  std::vector<dat::BuildInfo> buildings;
  if (auto listed = landblock_buildings(*cell_, lb)) {
    buildings = std::move(listed).value();
  } else {
    // The info decode error is kept for a warning and the landblock still bakes, with an empty
    // building list.
    out.info_error = std::move(listed).error();
  }
  const std::vector<engine::Box> boxes = building_boxes(*portal_, meshes_, buildings);
  out.building_boxes = boxes.size();

  const dat::DatDatabase& portal = *portal_;
  // Both lambdas reach the member caches by reference, so entries fetched during this bake stay
  // for later landblocks.
  auto scene_lookup = [&](std::uint32_t id) { return scenes_.objects(portal, id); };
  auto mesh_lookup = [&](std::uint32_t id) { return meshes_.footprint(portal, id); };
  // The landblock number is moved into the upper 16 bits; for example 0xA9B4 gives 0xA9B40000.
  out.placements = engine::bake_landblock_impl(region_, *landblock, std::uint32_t{lb} << 16,
                                               scene_lookup, mesh_lookup, boxes, mode);
  // One script id per placement in the same order, so default_script_ids[i] belongs to
  // placements[i]; rendering the placement text relies on this pairing.
  out.default_script_ids.reserve(out.placements.size());
  for (const engine::Placement& p : out.placements) {
    out.default_script_ids.push_back(scripts_.lookup(portal, p.obj_id));
  }
  return out;
}

}  // namespace strewmill::bake
