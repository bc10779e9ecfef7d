/*
 * Runs a whole bake over the archives the pre-flight opened. It opens a Baker over portal and cell
 * for the region and deletes any old provenance file. It then bakes each listed landblock in list
 * order and writes each baked one's placement file through the shared hasher. Landblocks without a
 * terrain record are logged and counted as skipped, while any error returns at once and leaves no
 * provenance file. After the loop it writes the manifest, erases the progress line and prints the
 * summary to standard error.
 */
#include "apps/strewmill/bake_run.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "apps/strewmill/emit_bits.h"
#include "apps/strewmill/logging.h"
#include "apps/strewmill/summary.h"
#include "lib/bake/baker.h"
#include "lib/bakefiles/placement_writer.h"
#include "lib/bakefiles/provenance.h"
#include "lib/dat/cell_landblock.h"
#include "lib/dat/landblock_info.h"

namespace strewmill::app {

namespace {

// The verbose INFO progress record appears once every this many processed landblocks, and skipped
// ones count toward it.
constexpr std::uint64_t kProgressEvery = 25;

}  // namespace

void throttle_sleep(std::uint64_t ms) {
  // A zero throttle returns before any system call, so the default run never sleeps.
  if (ms == 0) return;
  timespec req{};
  req.tv_sec = static_cast<time_t>(ms / 1000);
  // For example, 2500 ms gives tv_sec 2 and tv_nsec 500000000; keeping the nanosecond field below
  // one second is what nanosleep accepts.
  req.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  // On an interruption nanosleep stores the unslept time in rem, so the loop resumes with only
  // that; any other failure ends the sleep.
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

common::ErrorOr<void> run_bake(const DatDirCheck& archives, const BakeSettings& settings,
                               common::Sha256Hasher& hasher, ProgressLine& progress) {
  STREWMILL_TRY_ASSIGN(bake::Baker baker,
                       bake::Baker::open(archives.portal, archives.cell, settings.region_did));
  // The flag is read once per run, so every file of this run uses the same float form.
  const bakefiles::FloatForm form = EMIT_BITS.load(std::memory_order_relaxed)
                                        ? bakefiles::FloatForm::bits
                                        : bakefiles::FloatForm::six_decimal;
  // Only a finished run leaves a provenance file: one that stopped half way
  // must not leave an earlier run's beside its new files.
  STREWMILL_TRY(bakefiles::remove_provenance(settings.out));
  // Only baked landblocks push a count, so counts.size() is the number of files written and is
  // what the manifest records beside the skipped count.
  std::vector<std::uint64_t> counts;
  counts.reserve(settings.landblocks.size());
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;

  progress.baking(0, settings.landblocks.size());
  for (const std::uint16_t lb : settings.landblocks) {
    STREWMILL_TRY_ASSIGN(const bake::LandblockBake result, baker.bake_landblock(lb, settings.mode));
    // A landblock whose terrain record is missing is not an error: it is logged, counted and still
    // advances the progress.
    if (!result.baked) {
      log_at(spdlog::level::warn, "LB 0x{:04X}: CellLandblock 0x{:08X} not in cell.dat — skipping",
             lb, dat::landblock_terrain_id(lb));
      ++skipped;
    } else {
      // A LandblockInfo parse failure is only a warning, and the landblock is still written with
      // whatever placements the baker returned.
      if (result.info_error) {
        log_at(spdlog::level::warn, "LB 0x{:04X}: LandblockInfo 0x{:08X} parse failed: {}", lb,
               dat::landblock_info_id(lb), result.info_error->message());
      }
      STREWMILL_TRY_ASSIGN(
          const std::filesystem::path path,
          bakefiles::write_placement_output(lb, settings.out, result.placements,
                                            result.default_script_ids, form, hasher));
      if (log_enabled(spdlog::level::debug)) {
        log_at(spdlog::level::debug,
               "LB 0x{:04X}: {} placements ({} buildings collide-blocking) → {}", lb,
               result.placements.size(), result.building_boxes, path.string());
      }
      counts.push_back(result.placements.size());
    }

    // The throttle also applies after a skipped landblock.
    throttle_sleep(settings.throttle_ms);
    ++processed;
    progress.baking(processed, settings.landblocks.size());
    if (settings.verbose && processed % kProgressEvery == 0 && log_enabled(spdlog::level::info)) {
      log_at(spdlog::level::info, "progress: {}/{} LBs baked ({} skipped so far)", processed,
             settings.landblocks.size(), skipped);
    }
  }

  // This is reached only when every landblock was either written or skipped.
  STREWMILL_TRY(bakefiles::write_provenance(
      settings.out,
      bakefiles::format_manifest(archives.portal_hash, archives.cell_hash, archives.local_hash,
                                 settings.region_did, counts.size(), skipped, settings.mode)));
  const std::string line = summary_line(counts, skipped);
  // The line is erased first so the summary does not land behind progress text on the terminal.
  progress.erase();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace strewmill::app
