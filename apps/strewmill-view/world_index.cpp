// Loading on demand: the listing at start, the rest when a tile or a query
// first needs it.
#include "apps/strewmill-view/world_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include "lib/bake/baker.h"
#include "lib/bakefiles/archive_check.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/files.h"
#include "lib/bakefiles/provenance.h"
#include "lib/cli/selection.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/cell_landblock.h"
#include "lib/dat/dat_error.h"

namespace strewmill::view {

namespace fs = std::filesystem;
using common::Error;

namespace {

// The bits form reinterprets the stored 32-bit pattern unchanged. The text form parses the field's
// slice of `text`, with the literal "NaN" mapped to a quiet NaN.
float value_of(const bakefiles::PlacementFile& file, const bakefiles::PlacementRow& row,
               std::string_view text, std::size_t field) {
  if (file.form == bakefiles::FloatForm::bits) return std::bit_cast<float>(row.bits[field]);
  const std::string_view t = row.text(text, field);
  if (t == "NaN") return std::nanf("");
  float v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);  // the reader checked the form
  return v;
}

// A failure is reported with the archive's path added as context. On success, the database is
// moved onto the heap.
common::ErrorOr<std::unique_ptr<dat::DatDatabase>> open_archive(const fs::path& dir,
                                                                std::string_view name) {
  const fs::path path = dir / name;
  auto db = dat::DatDatabase::open(path);
  if (!db) {
    return common::fail(
        dat::from_dat_error(db.error()).context("open " + common::display_path(path)));
  }
  return std::make_unique<dat::DatDatabase>(std::move(db).value());
}

}  // namespace

// A provenance file that exists but cannot be used fails the open, reporting line:column when
// known. A missing provenance file is accepted.
common::ErrorOr<BakeListing> BakeListing::open(const fs::path& dir) {
  BakeListing out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return common::fail(
        Error(fmt::format("bake `{}` is not a directory", common::display_path(dir))));
  }
  STREWMILL_TRY_ASSIGN(bakefiles::BakeDir reader, bakefiles::BakeDir::open(dir));
  out.dir_ = std::make_unique<bakefiles::BakeDir>(std::move(reader));
  const bakefiles::BakeDir& d = *out.dir_;
  if (const bakefiles::ProvenanceProblem& p = d.provenance_problem(); !d.provenance() && !p.missing) {
    const std::string where = common::display_path(d.provenance_path());
    return common::fail(Error(p.line != 0 ? fmt::format("{}:{}:{}: {}", where, p.line, p.column,
                                                        p.message)
                                          : fmt::format("{}: {}", where, p.message)));
  }
  // Sizes are indexed by landblock id. The largest placement file becomes the sample, and on ties
  // the first one wins because of the strict >.
  std::vector<std::uint64_t> sizes(kLandblocks, 0);
  std::uint16_t sample = 0;
  std::uint64_t sample_size = 0;
  for (const std::uint16_t lb : d.landblocks()) {
    if (!d.has_placement(lb)) continue;
    sizes[lb] = d.placement_size(lb);
    if (sizes[lb] > sample_size) {
      sample = lb;
      sample_size = sizes[lb];
    }
  }
  // One file tells the line length, which turns every other size into an
  // estimated count until that landblock is read.
  double bytes_per_line = 230;
  // If the hasher cannot be created, nothing is loaded, lines stays 0 and the 230-byte guess is
  // kept. For example, a 46,000-byte sample with 200 lines gives 230, so an 11,500-byte file is
  // estimated at 50 objects.
  if (sample_size > 0) {
    auto hasher = common::Sha256Hasher::create();
    bakefiles::LoadedLandblock loaded;
    if (hasher) d.load(sample, loaded, *hasher);
    const auto lines = std::count(loaded.text.begin(), loaded.text.end(), '\n');
    if (lines > 0) bytes_per_line = static_cast<double>(loaded.text.size()) / lines;
  }
  for (const std::uint16_t lb : d.landblocks()) {
    if (!d.has_placement(lb)) continue;
    // These counts are estimates. Only set_count marks an entry exact, after the file has actually
    // been parsed.
    out.counts_[lb] = static_cast<std::uint32_t>(std::lround(sizes[lb] / bytes_per_line));
    out.max_count_ = std::max(out.max_count_, out.counts_[lb]);
  }
  return out;
}

std::uint32_t BakeListing::count(std::uint16_t lb) const { return counts_[lb]; }

// Replaces the estimate with the real row count and flags the landblock as exact.
void BakeListing::set_count(std::uint16_t lb, std::uint32_t n) {
  counts_[lb] = n;
  exact_[lb] = 1;
}

// The verdict and expected digest are recorded even when reading or parsing fails. An error leaves
// objects empty.
LandblockPlacements load_placements(const bakefiles::BakeDir& dir, std::uint16_t lb,
                                    common::Sha256Hasher& hasher) {
  LandblockPlacements out;
  bakefiles::LoadedLandblock loaded;
  dir.load(lb, loaded, hasher);
  out.verdict = loaded.verdict;
  out.digest = std::string(loaded.expected_digest());
  if (!loaded.read) {
    out.error = fmt::format("{} {}", loaded.subject().filename().string(), loaded.detail);
    return out;
  }
  // Rows refer back into the text, since value_of and compare_rows take it alongside them, so the
  // text is kept in `out` before parsing.
  out.text = std::move(loaded.text);
  bakefiles::PlacementFile& file = out.file;
  if (auto parsed = bakefiles::parse_placement_file(out.text, file); !parsed) {
    out.error = parsed.error().located(loaded.path.filename().string());
    // Rows are cleared on a parse error so that comparisons see this side as holding no rows.
    file.rows.clear();
    return out;
  }
  out.form = file.form;
  out.objects.reserve(file.rows.size());
  for (const bakefiles::PlacementRow& row : file.rows) {
    MapObject o;
    o.key = row.key;
    o.obj_id = row.obj_id;
    o.default_script_id = row.default_script_id;
    o.line = row.line;
    // Every one of the kFloatFields values is decoded per row, whether stored as bits or as text.
    for (std::size_t f = 0; f < bakefiles::kFloatFields; ++f)
      o.v[f] = value_of(file, row, out.text, f);
    out.objects.push_back(o);
  }
  return out;
}

LandblockDiff compare_placements(const LandblockPlacements& a, const LandblockPlacements& b) {
  LandblockDiff d;
  // Working copies are sorted so that match_by_key can walk both files by key without reordering
  // the caller's data.
  bakefiles::PlacementFile fa = a.file, fb = b.file;
  bakefiles::sort_rows_by_key(fa);
  bakefiles::sort_rows_by_key(fb);
  const bool as_bits = bakefiles::compare_as_bits(a.form, b.form);
  // Rows keep their 1-based line, which is the object's index plus one.
  d.a.assign(a.objects.size(), ObjectDiff::same);
  d.b_of_a.assign(a.objects.size(), LandblockDiff::kNoMatch);
  d.ulps.assign(a.objects.size(), 0);
  d.size.assign(a.objects.size(), ChangeSize::ulps);
  bakefiles::RowChanges changes;
  bakefiles::match_by_key(
      fa, fb,
      [&](const bakefiles::PlacementRow& r) {
        d.a[r.line - 1] = ObjectDiff::only_a;
        ++d.counts.only_a;
      },
      [&](const bakefiles::PlacementRow& r) { d.only_b.push_back(r.line - 1); },
      [&](const bakefiles::PlacementRow& ra, const bakefiles::PlacementRow& rb) {
        // compare_rows fills `changes`, so it is reset for every matched pair.
        changes = {};
        const std::size_t i = ra.line - 1;
        d.b_of_a[i] = rb.line - 1;
        if (bakefiles::compare_rows({a.text, &fa}, ra, {b.text, &fb}, rb, as_bits, changes)) {
          d.a[i] = ObjectDiff::changed;
          ++d.counts.changed;
          // A changed object id or script counts as unbounded no matter what the floats show. A
          // float change whose ulps cannot be given also counts as unbounded.
          std::uint64_t most = changes.obj_id || changes.default_script_id ? kUnboundedUlps : 0;
          float largest = 0;
          const MapObject& oa = a.objects[i];
          const MapObject& ob = b.objects[rb.line - 1];
          for (std::size_t k = 0; k < changes.n_floats; ++k) {
            const bakefiles::FloatChange& c = changes.floats[k];
            const std::uint64_t u = c.ulps ? static_cast<std::uint64_t>(*c.ulps >= 0 ? *c.ulps : -*c.ulps)
                                           : kUnboundedUlps;
            most = std::max(most, u);
            const float gap = std::fabs(ob.v[c.field] - oa.v[c.field]);
            // A NaN gap forces the largest gap to infinity, and later max calls keep it there.
            largest = std::isnan(gap) ? INFINITY : std::max(largest, gap);
          }
          d.ulps[i] = most;
          // Below kSmallUlps counts as ulps. Otherwise, a bounded change whose every absolute gap
          // is under 1.0 is under_unit; anything else is more.
          d.size[i] = most < kSmallUlps ? ChangeSize::ulps
                      : most != kUnboundedUlps && largest < 1.0f ? ChangeSize::under_unit
                                                                 : ChangeSize::more;
        } else {
          ++d.counts.same;
        }
      });
  std::sort(d.only_b.begin(), d.only_b.end());
  d.counts.only_b = d.only_b.size();
  return d;
}

std::vector<std::string> archive_warnings(const bakefiles::Provenance& provenance,
                                          const fs::path& dat_dir, common::Sha256Hasher& hasher) {
  std::vector<std::string> out;
  for (const bakefiles::ArchiveMismatch& m :
       bakefiles::check_archives(provenance, dat_dir, hasher)) {
    // Each mismatch yields one warning naming the archive's path under dat_dir.
    const std::string path = common::display_path(dat_dir / dat::kArchiveNames[m.index].file_name);
    // An empty actual digest means the archive could not be hashed, so read_error is reported
    // instead of a comparison.
    if (m.actual.empty()) {
      out.push_back(fmt::format("{} cannot be checked against the bake's {}: {}", path,
                                bakefiles::kProvenanceFileName, m.read_error));
    } else {
      out.push_back(fmt::format(
          "{} is not the archive the bake was made from ({} says {}, the archive is {}): terrain "
          "and buildings may belong to another world",
          path, bakefiles::kProvenanceFileName, m.recorded.substr(0, 12), m.actual.substr(0, 12)));
    }
  }
  return out;
}

// Changed objects whose ulps fall below the threshold move from changed to same. For example,
// changed 4 and same 10, with two changes at 1 and 3 ulps, give changed 2 and same 12 for a
// threshold of 4. The only_a and only_b counts are never touched.
CompareCounts LandblockDiff::counts_ignoring(std::uint64_t ignore_ulps) const {
  CompareCounts c = counts;
  if (ignore_ulps == 0) return c;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == ObjectDiff::changed && ulps[i] < ignore_ulps) {
      --c.changed;
      ++c.same;
    }
  }
  return c;
}

// Opens the main bake, the optional compare bake, both archives, a hasher and the region,
// returning the first error met. The region id is the explicit option, else the provenance's, else
// the default.
common::ErrorOr<std::unique_ptr<World>> World::open(const WorldOptions& options) {
  std::unique_ptr<World> w(new World());
  w->dat_dir_ = options.dat_dir;
  STREWMILL_TRY_ASSIGN(BakeListing bake, BakeListing::open(options.bake));
  w->bake_ = std::make_unique<BakeListing>(std::move(bake));
  if (options.compare) {
    STREWMILL_TRY_ASSIGN(BakeListing other, BakeListing::open(*options.compare));
    w->compare_ = std::make_unique<BakeListing>(std::move(other));
  }
  w->terrain_ = LruCache<LandblockTerrain>(options.detail_capacity);
  w->placements_ = LruCache<LandblockPlacements>(options.detail_capacity);
  w->placements_b_ = LruCache<LandblockPlacements>(options.detail_capacity);
  w->diffs_ = LruCache<LandblockDiff>(options.detail_capacity);
  STREWMILL_TRY_ASSIGN(w->portal_, open_archive(options.dat_dir, dat::kPortalArchive.file_name));
  STREWMILL_TRY_ASSIGN(w->cell_, open_archive(options.dat_dir, dat::kCellArchive.file_name));
  STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
  w->hasher_.emplace(std::move(hasher));
  const auto& provenance = w->bake_->provenance();
  w->region_did_ = options.region_did.value_or(provenance ? provenance->region_did
                                                          : bake::kDefaultRegionDid);
  STREWMILL_TRY_ASSIGN(w->region_, bake::load_region(*w->portal_, w->region_did_));
  const auto& table = w->region_.land_height_table;
  w->height_lo_ = *std::min_element(table.begin(), table.end());
  w->height_hi_ = *std::max_element(table.begin(), table.end());
  // The negated comparison also catches NaN. Widening to lo + 1 keeps hi - lo positive for
  // anything dividing by it.
  if (!(w->height_hi_ > w->height_lo_)) w->height_hi_ = w->height_lo_ + 1;
  return w;
}

// Fills one entry of the coarse per-cell means. The means array for all landblocks is allocated on
// the first call. Each cell averages its four corner vertices, as draw_terrain does.
void World::load_aggregate(std::uint16_t lb) {
  if (means_.empty()) means_.resize(kLandblocks);
  // A record that is missing or does not decode gives no terrain, as the bake skips it.
  auto bytes = cell_->get_file(dat::landblock_terrain_id(lb));
  if (!bytes) {
    state_[lb] = TerrainState::absent;
    return;
  }
  auto terrain = dat::CellLandblock::unpack(*bytes);
  if (!terrain) {
    state_[lb] = TerrainState::absent;
    return;
  }
  const engine::HeightGrid g = engine::vertex_heights(region_, *terrain);
  std::array<float, 64>& m = means_[lb];
  for (int cx = 0; cx < 8; ++cx) {
    for (int cy = 0; cy < 8; ++cy) {
      m[static_cast<std::size_t>(cx * 8 + cy)] =
          (g[static_cast<std::size_t>(cx * 9 + cy)] +
           g[static_cast<std::size_t>((cx + 1) * 9 + cy)] +
           g[static_cast<std::size_t>(cx * 9 + cy + 1)] +
           g[static_cast<std::size_t>((cx + 1) * 9 + cy + 1)]) /
          4;
    }
  }
  state_[lb] = TerrainState::present;
}

// Loads at most once per landblock: after load_aggregate the state is present or absent, never
// unknown.
TerrainState World::terrain_state(std::uint16_t lb) {
  if (state_[lb] == TerrainState::unknown) load_aggregate(lb);
  return state_[lb];
}

// For an absent landblock, the entry stays as resize left it, all zeros.
const std::array<float, 64>& World::cell_means(std::uint16_t lb) {
  terrain_state(lb);
  return means_[lb];
}

// The result is memoised per landblock. identical requires both bakes to have the file and to
// state the same non-empty digest; an empty stated digest gives different.
FileCompare World::file_compare(std::uint16_t lb) {
  FileCompare& c = file_compare_[lb];
  if (c != FileCompare::unknown) return c;
  const bool a = bake_->has(lb);
  const bool b = compare_ && compare_->has(lb);
  if (!a && !b) {
    c = FileCompare::neither;
  } else if (!b) {
    c = FileCompare::only_a;
  } else if (!a) {
    c = FileCompare::only_b;
  } else {
    const std::string da = bake_->reader().stated_digest(lb);
    c = !da.empty() && da == compare_->reader().stated_digest(lb) ? FileCompare::identical
                                                                  : FileCompare::different;
  }
  return c;
}

// Resumable pass over landblocks. Those already reported ready by aggregate_ready are skipped
// without spending budget. For example, next 0, budget 4, with 0 and 1 ready, processes 2..5 and
// returns 6. Progress never moves backward.
unsigned World::warm(unsigned next, unsigned budget) {
  for (; next < kLandblocks && budget > 0; ++next) {
    const auto lb = static_cast<std::uint16_t>(next);
    if (aggregate_ready(lb)) continue;
    if (state_[next] == TerrainState::unknown) load_aggregate(lb);
    if (compare_) file_compare(lb);
    --budget;
  }
  warm_progress_ = std::max(warm_progress_, next);
  return next;
}

// A missing or undecodable record returns null and is not cached, so it is tried again on the next
// call. A building error is kept as a message while terrain is still returned; buildings without a
// mesh keep no box.
const LandblockTerrain* World::terrain(std::uint16_t lb) {
  if (LandblockTerrain* t = terrain_.find(lb)) return t;
  auto bytes = cell_->get_file(dat::landblock_terrain_id(lb));
  if (!bytes) return nullptr;
  auto decoded = dat::CellLandblock::unpack(*bytes);
  if (!decoded) return nullptr;
  LandblockTerrain t;
  t.heights = engine::vertex_heights(region_, *decoded);
  t.terrain = decoded->terrain;
  auto buildings = bake::landblock_buildings(*cell_, lb);
  if (!buildings) {
    t.buildings_error = buildings.error().message();
  } else {
    for (const dat::BuildInfo& b : *buildings) {
      MapBuilding mb{b.model_id, b.frame, std::nullopt};
      if (const auto* mesh = meshes_.lookup(*portal_, b.model_id)) {
        mb.box = engine::building_box(*mesh, b.frame);
      }
      t.buildings.push_back(mb);
    }
  }
  return &terrain_.insert(lb, std::move(t));
}

// `second` selects the compare bake. The result is cached even when loading failed, but only a
// clean load replaces the listing's estimated count.
const LandblockPlacements* World::placements(std::uint16_t lb, bool second) {
  BakeListing* listing = second ? compare_.get() : bake_.get();
  if (listing == nullptr || !listing->has(lb)) return nullptr;
  LruCache<LandblockPlacements>& cache = second ? placements_b_ : placements_;
  if (LandblockPlacements* p = cache.find(lb)) return p;
  LandblockPlacements p = load_placements(listing->reader(), lb, *hasher_);
  for (MapObject& o : p.objects) {
    if (const auto* mesh = meshes_.lookup(*portal_, o.obj_id)) {
      // The yaw, recovered from the quaternion as the building footprints do.
      const float theta = 2.0f * ::atan2f(o.v[6], o.v[3]);
      // Footprint boxes are computed only for objects whose mesh is found; the others keep no box.
      o.box = engine::placement_steps::object_box(*mesh, theta, o.v[7], o.v[0], o.v[1]);
    }
  }
  if (p.error.empty()) listing->set_count(lb, static_cast<std::uint32_t>(p.objects.size()));
  return &cache.insert(lb, std::move(p));
}

// A side missing from one bake is compared as the empty kNone, so every object on the other side
// is reported as only_a or only_b.
const LandblockDiff* World::diff(std::uint16_t lb) {
  if (!compare_) return nullptr;
  if (LandblockDiff* d = diffs_.find(lb)) return d;
  static const LandblockPlacements kNone;
  // The two sides live in separate caches, so loading B keeps A in place.
  const LandblockPlacements* a = placements(lb);
  const LandblockPlacements* b = placements(lb, true);
  return &diffs_.insert(lb, compare_placements(a ? *a : kNone, b ? *b : kNone));
}

}  // namespace strewmill::view
