// Gathering a picture's contents: the bake's files first (cheap, and the
// likeliest to be wrong), then the archives.
#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "apps/strewmill-view/view_lib.h"
#include "apps/strewmill-view/world_index.h"
#include "lib/bake/baker.h"
#include "lib/bake/caches.h"
#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/files.h"
#include "lib/bakefiles/float_text.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/bakefiles/provenance.h"
#include "lib/cli/selection.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"
#include "lib/dat/cell_landblock.h"
#include "lib/dat/dat_database.h"
#include "lib/dat/dat_error.h"

namespace strewmill::view {

using bakefiles::FloatForm;
using bakefiles::parse_placement_file;
using bakefiles::PlacementFile;
using bakefiles::PlacementRow;

namespace fs = std::filesystem;
using common::Error;

namespace {

struct Rectangle {
  std::uint8_t x_lo, x_hi, y_lo, y_hi;
};

// Expands the spec with cli::select_landblocks and keeps only the first and last ids, which are
// the rectangle's corners because the list runs X outer, Y inner. For example, "0x1020..0x1325"
// gives columns 0x10..0x13 and rows 0x20..0x25. A spec starting with '@' names a list file, which
// cannot be a rectangle, so it is refused before expanding.
common::ErrorOr<Rectangle> parse_rectangle(std::string_view text) {
  const std::string_view spec = cli::trim_white_space(text);
  if (!spec.empty() && spec.front() == '@') {
    return common::fail(Error(
        fmt::format("--landblock `{}`: one id or a rectangle lo..hi, not a list file", spec)));
  }
  STREWMILL_TRY_ASSIGN(const std::vector<std::uint16_t> ids, cli::select_landblocks(spec));
  // One id, or a rectangle listed X outer, Y inner: its corners come first and last.
  const Rectangle r{
      static_cast<std::uint8_t>(ids.front() >> 8), static_cast<std::uint8_t>(ids.back() >> 8),
      static_cast<std::uint8_t>(ids.front() & 0xFF), static_cast<std::uint8_t>(ids.back() & 0xFF)};
  // Both ends are inclusive, so 0x10..0x13 is 4 columns wide. A side over kMaxViewSide is refused;
  // for example 0x0000..0x1010 spans 17 x 17.
  const unsigned w = r.x_hi - r.x_lo + 1u;
  const unsigned h = r.y_hi - r.y_lo + 1u;
  if (w > kMaxViewSide || h > kMaxViewSide) {
    return common::fail(Error(
        fmt::format("--landblock `{}` spans {} x {} landblocks; a picture holds at most {} x {}",
                    spec, w, h, kMaxViewSide, kMaxViewSide)));
  }
  return r;
}

// Opens one archive in dat_dir. A failure becomes a common::Error that names the full path, so the
// message says which archive could not be opened.
common::ErrorOr<dat::DatDatabase> open_archive(const fs::path& dat_dir, std::string_view name) {
  const fs::path path = dat_dir / name;
  auto db = dat::DatDatabase::open(path);
  if (!db)
    return common::fail(
        dat::from_dat_error(db.error()).context("open " + common::display_path(path)));
  return std::move(db).value();
}

// For a bits-form file the stored 32-bit pattern is reinterpreted directly. Otherwise the row's
// text field is parsed, and the text "NaN" is then set to a quiet NaN explicitly. Field indices
// follow the callers: 0 to 2 are position, 3 is qw, 6 is qz and 7 is scale.
float parse_float(const PlacementFile& file, const PlacementRow& row, std::string_view text,
                  std::size_t field) {
  if (file.form == FloatForm::bits) return std::bit_cast<float>(row.bits[field]);
  const std::string_view t = row.text(text, field);
  float v = 0;
  // The reader accepted it, so this cannot fail: six decimals, NaN, inf or -inf.
  std::from_chars(t.data(), t.data() + t.size(), v);
  if (t == "NaN") v = std::nanf("");
  return v;
}

// A text-form file keeps its own characters, so the picture shows exactly what the bake wrote. A
// bits-form file has no text, so one is formatted from the decoded value.
std::string float_text(const PlacementFile& file, const PlacementRow& row, std::string_view text,
                       std::size_t field, float value) {
  if (file.form == FloatForm::bits) return bakefiles::format_f32_six_sig(value);
  return std::string(row.text(text, field));
}

// What is wrong with a placement file's digest, in the picture's words, or
// nothing when it matches.
std::optional<std::string> digest_problem(const bakefiles::LoadedLandblock& f) {
  // Only the file name is shown, not the whole path. Both ok and orphan fall through to nullopt.
  // For not_regular and unreadable the message names the file the verdict is about, which may
  // differ from f.path.
  const std::string name = common::display_path(f.path.filename());
  switch (f.verdict) {
    case bakefiles::FileVerdict::missing:
      return fmt::format("{} has no digest file", name);
    case bakefiles::FileVerdict::malformed:
      return fmt::format("{}.sha256 is not a digest file", name);
    case bakefiles::FileVerdict::mismatch:
      return fmt::format("{} does not match its digest file (an interrupted or edited bake?)",
                         name);
    case bakefiles::FileVerdict::not_regular:
    case bakefiles::FileVerdict::unreadable:
      return fmt::format("{} {}", common::display_path(f.subject().filename()), f.detail);
    case bakefiles::FileVerdict::ok:
    case bakefiles::FileVerdict::orphan:
      break;
  }
  return std::nullopt;
}

// Reads one landblock's placement file through the BakeDir, which also checks the file's digest.
// An unreadable file is an error. A digest problem is only a warning unless the file also fails to
// parse; then the problem is appended to the error as its likely cause. Rows become ViewPlacements
// in file order.
common::ErrorOr<std::vector<ViewPlacement>> load_placements(const bakefiles::BakeDir& bake,
                                                            std::uint16_t lb,
                                                            common::Sha256Hasher& hasher,
                                                            ViewScene& scene) {
  bakefiles::LoadedLandblock checked;
  bake.load(lb, checked, hasher);
  const fs::path& path = checked.path;
  // Computed before the read check so that it is ready both for the warning and for the
  // parse-failure message.
  const std::optional<std::string> problem = digest_problem(checked);
  if (!checked.read) {
    return common::fail(Error(fmt::format("{}: {}", common::display_path(checked.subject()),
                                          checked.detail))
                            .context(fmt::format("read {}", common::display_path(path))));
  }
  if (problem) scene.warnings.push_back(*problem);

  const std::string& buf = checked.text;
  PlacementFile file;
  if (auto parsed = parse_placement_file(buf, file); !parsed) {
    std::string top = fmt::format("{} is not a placement file", common::display_path(path));
    if (problem) top += "; " + *problem;  // the likely reason: an interrupted bake
    return common::fail(
        Error(parsed.error().located(common::display_path(path))).context(std::move(top)));
  }
  std::vector<ViewPlacement> out;
  out.reserve(file.rows.size());
  for (const PlacementRow& row : file.rows) {
    ViewPlacement p;
    p.obj_id = row.obj_id;
    p.default_script_id = row.default_script_id;
    p.x = parse_float(file, row, buf, 0);
    p.y = parse_float(file, row, buf, 1);
    p.z = parse_float(file, row, buf, 2);
    p.qw = parse_float(file, row, buf, 3);
    p.qz = parse_float(file, row, buf, 6);
    p.scale = parse_float(file, row, buf, 7);
    p.x_text = float_text(file, row, buf, 0, p.x);
    p.y_text = float_text(file, row, buf, 1, p.y);
    p.z_text = float_text(file, row, buf, 2, p.z);
    p.scale_text = float_text(file, row, buf, 7, p.scale);
    p.source_cell_x = row.key.cell_x;
    p.source_cell_y = row.key.cell_y;
    p.source_obj_idx = row.key.obj_idx;
    // The placement's yaw, recovered as building footprints recover theirs.
    p.theta = 2.0f * ::atan2f(p.qz, p.qw);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// Works in order: the rectangle, the bake directory and its provenance, then every landblock's
// placement file, and only then the archives, the terrain and the footprints. Any error stops the
// load at once; warnings collect in scene.warnings.
common::ErrorOr<ViewScene> load_view(const ViewRequest& request) {
  ViewScene scene;
  STREWMILL_TRY_ASSIGN(const Rectangle rect, parse_rectangle(request.landblocks));
  scene.x_lo = rect.x_lo;
  scene.x_hi = rect.x_hi;
  scene.y_lo = rect.y_lo;
  scene.y_hi = rect.y_hi;

  // Passing the error_code keeps is_directory from throwing, so a path that cannot be examined is
  // reported the same way as a non-directory.
  std::error_code ec;
  if (!fs::is_directory(request.bake, ec)) {
    return common::fail(
        Error(fmt::format("bake `{}` is not a directory", common::display_path(request.bake))));
  }
  STREWMILL_TRY_ASSIGN(const bakefiles::BakeDir bake, bakefiles::BakeDir::open(request.bake));
  std::optional<std::uint32_t> bake_region;
  if (const auto& provenance = bake.provenance()) {
    bake_region = provenance->region_did;
    scene.mode = provenance->mode_text;
  } else if (const bakefiles::ProvenanceProblem& p = bake.provenance_problem(); !p.missing) {
    const std::string where = common::display_path(bake.provenance_path());
    return common::fail(Error(p.line != 0 ? fmt::format("{}:{}:{}: {}", where, p.line, p.column,
                                                        p.message)
                                          : fmt::format("{}: {}", where, p.message)));
  } else {
    scene.warnings.push_back(fmt::format("the bake has no {}: its region and mode are unknown",
                                         bakefiles::kProvenanceFileName));
  }
  // The region comes from the request first, then the bake's provenance, then
  // bake::kDefaultRegionDid.
  scene.region_did = request.region_did.value_or(bake_region.value_or(bake::kDefaultRegionDid));

  STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
  // The bake's files before the archives: a landblock missing from the bake
  // is the commonest mistake and should not wait for an archive to open.
  const bool single = rect.x_lo == rect.x_hi && rect.y_lo == rect.y_hi;
  bool any_baked = false;
  for (unsigned x = rect.x_lo; x <= rect.x_hi; ++x) {
    for (unsigned y = rect.y_lo; y <= rect.y_hi; ++y) {
      ViewLandblock lb;
      // The column is the high byte and the row the low byte, so x = 0x12, y = 0x34 gives 0x1234.
      lb.id = static_cast<std::uint16_t>(x << 8 | y);
      // This path is used only in the error message.
      const fs::path path = request.bake / bakefiles::placement_file_name(lb.id);
      if (bake.has_placement(lb.id)) {
        STREWMILL_TRY_ASSIGN(lb.placements, load_placements(bake, lb.id, hasher, scene));
        any_baked = true;
      } else if (single) {
        return common::fail(Error(fmt::format("landblock 0x{:04X} is not in the bake: no {}", lb.id,
                                              common::display_path(path))));
      } else {
        // The bake skips landblocks without terrain, so a rectangle may have holes.
        lb.baked = false;
        scene.warnings.push_back(
            fmt::format("landblock 0x{:04X} is not in the bake: drawn empty", lb.id));
      }
      // Every landblock of the rectangle is pushed, baked or not, so scene.landblocks holds w · h
      // entries, X outer, Y inner.
      scene.landblocks.push_back(std::move(lb));
    }
  }
  // This is reachable only for a rectangle whose landblocks are all missing, since a missing
  // single landblock has already returned.
  if (!any_baked) {
    return common::fail(Error(fmt::format(
        "none of the landblocks 0x{:02X}{:02X}..0x{:02X}{:02X} is in the bake {}", rect.x_lo,
        rect.y_lo, rect.x_hi, rect.y_hi, common::display_path(request.bake))));
  }

  // The archive check needs the provenance's record of the archives, so a bake without that file
  // gets no such warnings.
  if (const auto& provenance = bake.provenance()) {
    for (std::string& w : archive_warnings(*provenance, request.dat_dir, hasher))
      scene.warnings.push_back(std::move(w));
  }
  STREWMILL_TRY_ASSIGN(const dat::DatDatabase portal,
                       open_archive(request.dat_dir, dat::kPortalArchive.file_name));
  STREWMILL_TRY_ASSIGN(const dat::DatDatabase cell,
                       open_archive(request.dat_dir, dat::kCellArchive.file_name));
  STREWMILL_TRY_ASSIGN(const dat::Region region, bake::load_region(portal, scene.region_did));
  // A single cache serves every landblock and both buildings and placements, so a model shared by
  // many objects is looked up once per id.
  bake::MeshCache meshes;

  for (ViewLandblock& lb : scene.landblocks) {
    // Landblocks missing from the bake keep zeroed heights and terrain and get no buildings.
    if (!lb.baked) continue;
    const std::uint32_t terrain_id = dat::landblock_terrain_id(lb.id);
    auto bytes = cell.get_file(terrain_id);
    if (!bytes) {
      return common::fail(
          dat::from_dat_error(bytes.error())
              .context(fmt::format("fetch CellLandblock 0x{:08X} from cell.dat", terrain_id)));
    }
    auto terrain = dat::CellLandblock::unpack(*bytes);
    if (!terrain) {
      return common::fail(dat::from_dat_error(terrain.error())
                              .context(fmt::format("parse CellLandblock 0x{:08X}", terrain_id)));
    }
    lb.terrain = terrain->terrain;
    // The vertex heights come from the region's height table together with this landblock's
    // terrain record.
    lb.heights = engine::vertex_heights(region, *terrain);

    auto buildings = bake::landblock_buildings(cell, lb.id);
    // A LandblockInfo that fails to parse costs only the buildings, so the landblock is still
    // drawn with its terrain and placements.
    if (!buildings) {
      scene.warnings.push_back(fmt::format("LB 0x{:04X}: LandblockInfo 0x{:08X} parse failed: {}",
                                           lb.id, dat::landblock_info_id(lb.id),
                                           buildings.error().message()));
    } else {
      for (const dat::BuildInfo& b : *buildings) {
        ViewBuilding v{b.model_id, b.frame, std::nullopt};
        // A model without a footprint mesh keeps box as nullopt, matching the bake, which gives
        // such a building no box either.
        if (const auto* mesh = meshes.lookup(portal, b.model_id))
          v.box = engine::building_box(*mesh, b.frame);
        lb.buildings.push_back(v);
      }
    }
    for (ViewPlacement& p : lb.placements) {
      if (const auto* mesh = meshes.lookup(portal, p.obj_id)) {
        // The box uses the yaw recovered above together with the scale and the x, y position, so
        // it matches the object as placed.
        p.box = engine::placement_steps::object_box(*mesh, p.theta, p.scale, p.x, p.y);
      }
    }
  }
  return scene;
}

}  // namespace strewmill::view
