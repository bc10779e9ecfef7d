// The bridge from opened archives to placements: the region, a landblock's
// inputs (terrain record, buildings and their footprint boxes), the run-wide
// caches, and one call that bakes a landblock exactly as the tool does.
//
//   auto baker = bake::Baker::open(portal, cell, 0x13000000);
//   auto lb = baker->bake_landblock(0xA9B4, engine::BakeMode::AceCompat);
//   // lb->placements[i] with lb->default_script_ids[i], in engine order
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/bake/caches.h"
#include "lib/common/error.h"
#include "lib/dat/dat_database.h"
#include "lib/dat/dat_error.h"
#include "lib/dat/landblock_info.h"
#include "lib/dat/region.h"
#include "lib/engine/bake_mode.h"
#include "lib/engine/placement.h"

namespace strewmill::bake {

// The region record a bake uses unless told otherwise.
inline constexpr std::uint32_t kDefaultRegionDid = 0x13000000;

// The region record, fetched and decoded. Errors: "fetch Region 0x{:08X}
// from portal.dat" or "parse Region 0x{:08X}" over the archive error.
common::ErrorOr<dat::Region> load_region(const dat::DatDatabase& portal, std::uint32_t region_did);

// The buildings of landblock `lb`: none when its info record cannot be
// fetched, the decode error when it does not decode.
dat::DatResult<std::vector<dat::BuildInfo>> landblock_buildings(const dat::DatDatabase& cell,
                                                                std::uint16_t lb);

// Footprint boxes of a landblock's buildings, in record order; a building
// whose model has no footprint mesh gets none.
std::vector<engine::Box> building_boxes(const dat::DatDatabase& portal, MeshCache& meshes,
                                        std::span<const dat::BuildInfo> buildings);

// What baking one landblock gave.
struct LandblockBake {
  // False when the terrain record could not be fetched: the landblock is
  // skipped and nothing else is set.
  bool baked = false;
  std::vector<engine::Placement> placements;       // in engine order
  std::vector<std::uint32_t> default_script_ids;   // one per placement, 0 for none
  std::size_t building_boxes = 0;                  // buildings that block scenery
  // Set when the info record did not decode: the landblock was baked
  // without buildings, and this is the error for the warning.
  std::optional<dat::DatError> info_error;
};

class Baker {
 public:
  // Loads the region (errors as load_region). Both archives must outlive
  // the baker; its caches live as long as it does.
  static common::ErrorOr<Baker> open(const dat::DatDatabase& portal, const dat::DatDatabase& cell,
                                     std::uint32_t region_did);

  // Bakes landblock `lb`. The one error is a terrain record that does not
  // decode: "parse CellLandblock 0x{:08X}" over the archive error.
  common::ErrorOr<LandblockBake> bake_landblock(std::uint16_t lb, engine::BakeMode mode);

  const dat::Region& region() const { return region_; }
  std::uint32_t region_did() const { return region_did_; }
  const dat::DatDatabase& portal() const { return *portal_; }
  const dat::DatDatabase& cell() const { return *cell_; }
  MeshCache& meshes() { return meshes_; }
  SceneCache& scenes() { return scenes_; }
  DefaultScriptCache& default_scripts() { return scripts_; }

 private:
  Baker(const dat::DatDatabase& portal, const dat::DatDatabase& cell, std::uint32_t region_did,
        dat::Region region)
      : portal_(&portal), cell_(&cell), region_did_(region_did), region_(std::move(region)) {}

  const dat::DatDatabase* portal_;
  const dat::DatDatabase* cell_;
  std::uint32_t region_did_;
  dat::Region region_;
  SceneCache scenes_;
  MeshCache meshes_;
  DefaultScriptCache scripts_;
};

}  // namespace strewmill::bake
