/*
 * Turns a WorldSpec into archive records and files. for_each_world_record validates the spec,
 * builds the catalogue and makes one archive's records one at a time in a fixed order, passing
 * each to a visitor. generate_world supplies a visitor that streams the records into an
 * ArchiveStream, then pads and finishes each archive and stores its record count and file size in
 * WorldStats. Record order is write order, so reordering the loops changes the archive bytes.
 */
#include "lib/worldgen/worldgen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "lib/dat/archive_names.h"
#include "lib/datwrite/archive_writer.h"
#include "lib/worldgen/catalogue.h"
#include "lib/worldgen/fillers.h"
#include "lib/worldgen/gfx_objects.h"
#include "lib/worldgen/landblocks.h"
#include "lib/worldgen/local_texts.h"
#include "lib/worldgen/region.h"
#include "lib/worldgen/scenes.h"
#include "lib/worldgen/setup_models.h"

namespace strewmill::worldgen {

using detail::building_gfx_record;
using detail::building_setup_record;
using detail::Catalogue;
using detail::filler_record;
using detail::FillerIds;
using detail::kBuildingGfx;
using detail::kBuildingSetups;
using detail::kLocalRecords;
using detail::kMaxObjectsPerScene;
using detail::kMaxScenes;
using detail::local_record;
using detail::make_catalogue;
using detail::make_region;
using detail::pad_archive;
using detail::scene_record;
using detail::scenery_gfx_record;
using detail::scenery_setup_record;
using detail::visit_landblock_records;
using detail::write_region;

namespace {

// Lets a freshly built temporary record be handed to a visitor that takes a non-const lvalue
// reference.
common::Result<void, std::string> visit(const WorldRecordVisitor& f, WorldRecord&& rec) {
  return f(rec);
}

}  // namespace

// local, and any value the switch does not list, falls through to the local stats.
WorldArchiveStats& WorldStats::of(WorldArchive archive) {
  switch (archive) {
    case WorldArchive::portal:
      return portal;
    case WorldArchive::cell:
      return cell;
    case WorldArchive::local:
      break;
  }
  return local;
}

// Reuses the non-const lookup, which only returns a reference and changes nothing.
const WorldArchiveStats& WorldStats::of(WorldArchive archive) const {
  return const_cast<WorldStats*>(this)->of(archive);
}

std::uint64_t world_pad_mb(const WorldSpec& spec, WorldArchive archive) {
  // The index follows WorldArchive's portal, cell, local order.
  const auto& own = spec.archive_pad_mb[static_cast<std::size_t>(archive)];
  return own.value_or(spec.pad_mb);
}

std::string_view world_file_name(WorldArchive archive) {
  return dat::kArchiveNames[static_cast<std::size_t>(archive)].file_name;
}

common::Result<void, std::string> validate_world_spec(const WorldSpec& spec) {
  // Compares the high byte (x) and the low byte (y) separately. 0xA6B1..0xADB8 passes, while
  // 0xA6B1..0xB0A0 fails because 0xA0 is below 0xB1, even though the whole number is larger.
  if ((spec.lb_hi >> 8) < (spec.lb_lo >> 8) || (spec.lb_hi & 0xFF) < (spec.lb_lo & 0xFF))
    return common::fail(fmt::format(
        "landblock rectangle 0x{:04X}..0x{:04X}: hi must not be below lo in either byte",
        spec.lb_lo, spec.lb_hi));
  if (spec.scenes < 1 || spec.scenes > kMaxScenes)
    return common::fail(
        fmt::format("scenes must be between 1 and {} (got {})", kMaxScenes, spec.scenes));
  if (spec.objects_per_scene < 0 || spec.objects_per_scene > kMaxObjectsPerScene)
    return common::fail(fmt::format("objects per scene must be between 0 and {} (got {})",
                                    kMaxObjectsPerScene, spec.objects_per_scene));
  // Both block sizes must lie in 8..1048576 bytes.
  for (const std::uint32_t bs : {spec.block_size, spec.cell_block_size}) {
    if (bs < 8 || bs > (1u << 20))
      return common::fail(
          fmt::format("block size must be between 8 and {} (got {})", 1u << 20, bs));
  }
  // Checks each archive's effective pad, its own target when one is set, so an override can fail
  // even when pad_mb is 0.
  for (const WorldArchive a : kWorldArchives) {
    const std::uint64_t pad = world_pad_mb(spec, a);
    if (pad > 4095)
      return common::fail(fmt::format("pad of {} MiB exceeds the 4 GiB archive limit", pad));
  }
  if (spec.filler_entries > 10'000'000)
    return common::fail(
        fmt::format("at most 10000000 filler entries (got {})", spec.filler_entries));
  return {};
}

dat::DatHeader world_header(const WorldSpec& spec, WorldArchive archive) {
  dat::DatHeader h;
  h.magic = 0x5442;
  // Only the cell archive uses cell_block_size. The dataset is 1, 2 or 3 for portal, cell and
  // local.
  h.block_size = archive == WorldArchive::cell ? spec.cell_block_size : spec.block_size;
  h.dataset = archive == WorldArchive::portal ? 1u : archive == WorldArchive::cell ? 2u : 3u;
  h.subset = 1;
  h.engine_version = 0x15;
  h.game_version = 0x3F4;
  constexpr std::string_view kVersion = "strewmill world";
  std::copy(kVersion.begin(), kVersion.end(), h.version_string.begin());
  h.version_minor = 0x2A;
  return h;
}

common::Result<void, std::string> for_each_world_record(const WorldSpec& spec, WorldArchive archive,
                                                        const WorldRecordVisitor& f) {
  // Checked again here, so the catalogue is never built from a spec outside the accepted ranges.
  STREWMILL_TRY(validate_world_spec(spec));
  const Catalogue cat = make_catalogue(spec);
  switch (archive) {
    case WorldArchive::portal: {
      // The region record comes first and keeps compress at its default, so it is stored
      // uncompressed.
      const dat::Region region = make_region(spec, cat);
      WorldRecord rec;
      rec.id = kWorldRegionId;
      rec.bytes = write_region(region);
      rec.value = region;
      STREWMILL_TRY(f(rec));
      // Then come scenes, scenery gfx, scenery setups, building gfx and building setups. The first
      // failing visit stops the walk and returns its error.
      for (int k = 0; k < cat.scenes; ++k) STREWMILL_TRY(visit(f, scene_record(spec, cat, k)));
      for (int k = 0; k < cat.gfx; ++k) STREWMILL_TRY(visit(f, scenery_gfx_record(spec, k)));
      for (int k = 0; k < cat.setups; ++k)
        STREWMILL_TRY(visit(f, scenery_setup_record(spec, cat, k)));
      for (int k = 0; k < kBuildingGfx; ++k) STREWMILL_TRY(visit(f, building_gfx_record(spec, k)));
      for (int k = 0; k < kBuildingSetups; ++k)
        STREWMILL_TRY(visit(f, building_setup_record(spec, k)));
      return {};
    }
    case WorldArchive::cell: {
      STREWMILL_TRY(visit_landblock_records(spec, cat, f));
      // Landblock records come first, then fillers. Each call has its own FillerIds, so the filler
      // id sequence restarts with every walk.
      FillerIds ids;
      for (std::uint64_t n = 0; n < spec.filler_entries; ++n)
        STREWMILL_TRY(visit(f, filler_record(spec, n, ids.next())));
      return {};
    }
    case WorldArchive::local:
      break;
  }
  // Only the local archive gets past the switch.
  for (int k = 0; k < kLocalRecords; ++k) STREWMILL_TRY(visit(f, local_record(spec, k)));
  return {};
}

common::Result<void, std::string> generate_world(const WorldSpec& spec,
                                                 const std::filesystem::path& out_dir,
                                                 WorldStats& stats) {
  STREWMILL_TRY(validate_world_spec(spec));
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return common::fail(fmt::format("cannot create {}: {}", out_dir.string(), ec.message()));
  // Archives are written one after another. A failure returns at once: stats of archives already
  // finished stay filled in, and later ones are left untouched.
  for (const WorldArchive archive : kWorldArchives) {
    STREWMILL_TRY_ASSIGN(datwrite::ArchiveStream out,
                         datwrite::ArchiveStream::to_file(out_dir / world_file_name(archive),
                                                          world_header(spec, archive)));
    STREWMILL_TRY(for_each_world_record(
        spec, archive, [&](WorldRecord& rec) { return out.add(rec.id, rec.bytes, rec.compress); }));
    // Padding is added only after all records, since the pad depends on the archive's size so far.
    STREWMILL_TRY(pad_archive(spec, archive, out));
    const std::uint64_t records = out.records();
    STREWMILL_TRY(out.finish());
    WorldArchiveStats& s = stats.of(archive);
    s.records = records;
    s.bytes = std::filesystem::file_size(out_dir / world_file_name(archive), ec);
  }
  return {};
}

common::Result<void, std::string> generate_world(const WorldSpec& spec,
                                                 const std::filesystem::path& out_dir) {
  // The stats are gathered and then dropped.
  WorldStats stats;
  return generate_world(spec, out_dir, stats);
}

}  // namespace strewmill::worldgen
