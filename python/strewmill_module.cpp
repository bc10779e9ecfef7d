// strewmill._strewmill: the Python skin over lib/bakefiles (reading a bake
// directory), lib/bake (baking a landblock) and lib/bakecheck (verifying a
// bake). Every rule lives in those libraries; this file only moves their
// values into numpy arrays and Python objects and their errors into
// exceptions. The GIL is released while files are read or landblocks baked.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/bake/baker.h"
#include "lib/bakecheck/verify.h"
#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/bakefiles/placement_writer.h"
#include "lib/bakefiles/provenance.h"
#include "lib/cli/report.h"
#include "lib/common/error.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/cell_landblock.h"
#include "lib/dat/dat_database.h"
#include "lib/dat/dat_error.h"
#include "lib/engine/bake_mode.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace strewmill::python {
namespace {

// One placement as a row of the array (the dtype mirrors this layout).
struct Row {
  // Field order and types define the numpy layout through PYBIND11_NUMPY_DTYPE in the module init.
  // A field added here must also be added there, by the same name.
  std::uint16_t landblock;
  std::uint32_t obj_id;
  float x, y, z, qw, qx, qy, qz, scale;
  std::uint32_t source_cell_x, source_cell_y, source_obj_idx;
  // Comes from the placement file's row, or from the baker's default_script_ids at the same index
  // as the placement.
  std::uint32_t default_script_id;
  // Landblock-local position plus the landblock's corner: exact in double.
  double world_x, world_y;
};

// Landblock edge length in world units, used to compute world_x and world_y.
constexpr double kLandblockSize = 192.0;

// Rows in one malloc'd block, grown with realloc: large blocks are mapped
// pages that realloc moves without copying, so reading never holds twice
// the array. The block becomes the array's memory.
class RowBuffer {
 public:
  RowBuffer() = default;
  // Not copyable, because two copies would free the same block.
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  ~RowBuffer() { std::free(data_); }

  // Reserves n rows and returns where they start. Growth is at least double: with capacity 100 and
  // size 90, appending 20 grows to max(110, 200) = 200. A pointer returned earlier is invalid
  // after an append that grows, because realloc may move the block.
  Row* append(std::size_t n) {
    if (size_ + n > capacity_) resize_block(std::max(size_ + n, capacity_ * 2));
    Row* at = data_ + size_;
    size_ += n;
    return at;
  }
  std::size_t size() const { return size_; }

  // Hands the block to a numpy array that frees it.
  py::array release_to_numpy() {
    // Trims unused capacity before handing the block over. A buffer that never grew hands over a
    // null block with zero rows.
    if (capacity_ > size_) resize_block(size_);
    Row* data = data_;
    const auto n = static_cast<py::ssize_t>(size_);
    // The buffer forgets the block so that its own destructor does not free what numpy now owns.
    // The capsule later frees it with free, which matches realloc.
    data_ = nullptr;
    size_ = capacity_ = 0;
    py::capsule owner(data, [](void* p) { std::free(p); });
    // A one-dimensional array strided by sizeof(Row) that views the block through its capsule
    // owner instead of copying it.
    return py::array_t<Row>({n}, {static_cast<py::ssize_t>(sizeof(Row))}, data, owner);
  }

 private:
  void resize_block(std::size_t n) {
    // Never asks realloc for zero bytes. On failure realloc leaves the old block in place, so the
    // buffer is still valid when bad_alloc is thrown.
    void* p = std::realloc(data_, std::max<std::size_t>(n, 1) * sizeof(Row));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<Row*>(p);
    capacity_ = std::max<std::size_t>(n, 1);
  }

  Row* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Copies a placement into a row and adds world coordinates, computed in double. Landblock 0xA9B4
// with x = 10 gives world_x = 169 × 192 + 10 = 32458, and world_y = 180 × 192 + y.
void fill_row(Row& r, std::uint16_t lb, const engine::Placement& p, std::uint32_t script) {
  r.landblock = lb;
  r.obj_id = p.obj_id;
  r.x = p.x;
  r.y = p.y;
  r.z = p.z;
  r.qw = p.qw;
  r.qx = p.qx;
  r.qy = p.qy;
  r.qz = p.qz;
  r.scale = p.scale;
  r.source_cell_x = p.source_cell_x;
  r.source_cell_y = p.source_cell_y;
  r.source_obj_idx = p.source_obj_idx;
  r.default_script_id = script;
  r.world_x = static_cast<double>(lb >> 8) * kLandblockSize + static_cast<double>(p.x);
  r.world_y = static_cast<double>(lb & 0xFF) * kLandblockSize + static_cast<double>(p.y);
}

// --- exceptions ------------------------------------------------------------

// Created at import; strewmill.Error and its subclass for a damaged file.
py::handle error_type;
py::handle damaged_type;

// What failed while the GIL was released, raised once it is held again.
struct Failure {
  // Built with only the error; fail_damaged fills in the other fields.
  explicit Failure(common::Error e) : error(std::move(e)) {}

  common::Error error;
  // When set, raise uses DamagedFileError and attaches the extra attributes.
  bool damaged = false;
  std::string file;
  std::optional<std::string> verdict;
  std::optional<std::uint16_t> landblock;
  // Zero unless the failure is a parse error.
  std::uint64_t line = 0, column = 0;
};

// The thrown wrapper that carries a Failure out of GIL-free code to without_gil.
struct FailureException {
  Failure failure;
};

// For failures not tied to one damaged file; these become strewmill.Error.
[[noreturn]] void fail(common::Error e) { throw FailureException{Failure(std::move(e))}; }

// The tool's error report without its "Error: " and final line feed.
std::string report_text(const common::Error& e) {
  // Strips the prefix only when the report starts with it, and strips every trailing line feed,
  // not just one.
  std::string text = cli::render_report(e);
  constexpr std::string_view prefix = "Error: ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

[[noreturn]] void raise(const Failure& f) {
  // Creates Python objects, so it needs the GIL.
  py::handle type = f.damaged ? damaged_type : error_type;
  // Calls the exception type with the report text, then attaches the error's full chain as a list.
  py::object exc = py::reinterpret_borrow<py::object>(type)(report_text(f.error));
  exc.attr("chain") = py::cast(f.error.chain());
  if (f.damaged) {
    exc.attr("file") = f.file;
    exc.attr("verdict") = f.verdict ? py::cast(*f.verdict) : py::none();
    exc.attr("landblock") = f.landblock ? py::cast(*f.landblock) : py::none();
    exc.attr("line") = f.line;
    exc.attr("column") = f.column;
  }
  // Sets the exception as the pending Python error, then throws error_already_set, which pybind11
  // turns back into that same exception at the call boundary.
  PyErr_SetObject(type.ptr(), exc.ptr());
  throw py::error_already_set();
}

// Runs `work` without the GIL; a Failure it throws becomes the exception.
template <class F>
auto without_gil(F&& work) {
  // Only FailureException is caught. Any other exception leaves the function after the release
  // guard's destructor has taken the GIL back.
  std::optional<Failure> failed;
  using R = decltype(work());
  // Held in an optional, so R need not be default-constructible.
  std::optional<R> result;
  {
    py::gil_scoped_release release;
    try {
      result.emplace(work());
    } catch (FailureException& e) {
      failed = std::move(e.failure);
    }
  }
  // Raised only after the release scope has ended, when the GIL is held again.
  if (failed) raise(*failed);
  return std::move(*result);
}

// Called with the GIL held, before any work is released, so it can throw ValueError directly.
std::uint16_t checked_landblock(std::int64_t lb) {
  if (lb < 0 || lb > 0xFFFF)
    throw py::value_error(fmt::format("landblock {} is out of range: a landblock id is 0x0000..0xFFFF",
                                      lb));
  return static_cast<std::uint16_t>(lb);
}

// --- read_bake -------------------------------------------------------------

// Why a pair of files is not a sound placement file, in words.
std::string verdict_text(const bakefiles::LoadedLandblock& f) {
  // The placement file and its digest file, both in display form.
  const std::string file = common::display_path(f.path);
  const std::string digest = common::display_path(f.digest_path);
  switch (f.verdict) {
    case bakefiles::FileVerdict::ok:
      return file + ": ok";
    case bakefiles::FileVerdict::missing:
      // The missing and mismatch messages lead with the placement file, while the malformed and
      // orphan messages lead with the digest file.
      return fmt::format("{}: missing: it has no digest file {}", file, digest);
    case bakefiles::FileVerdict::malformed:
      return fmt::format(
          "{}: malformed: not 64 lower-case hexadecimal digits and a line feed", digest);
    case bakefiles::FileVerdict::mismatch:
      return fmt::format("{}: mismatch: the file does not match its digest file (sha256 {}, the "
                         "digest file says {})",
                         file, f.actual_digest, f.expected_digest());
    case bakefiles::FileVerdict::orphan:
      return fmt::format("{}: orphan: a digest file without its placement file {}", digest, file);
    case bakefiles::FileVerdict::not_regular:
    // Both verdicts name whichever file they concern, then the verdict's key and the reader's
    // detail.
    case bakefiles::FileVerdict::unreadable:
      return fmt::format("{}: {}: {}", common::display_path(f.subject()),
                         bakefiles::verdict_key(f.verdict), f.detail);
  }
  // Reached only for a verdict outside the listed ones.
  return file;
}

// Throws a damaged-file failure for `f`. verdict is the reader's key, or nullopt for a parse
// error, which passes its line and column instead.
[[noreturn]] void fail_damaged(const bakefiles::LoadedLandblock& f, std::string message,
                               std::optional<std::string> verdict, std::uint64_t line = 0,
                               std::uint64_t column = 0) {
  Failure failure(common::Error(std::move(message)));
  failure.damaged = true;
  failure.file = common::display_path(f.subject());
  failure.verdict = std::move(verdict);
  failure.landblock = f.landblock;
  failure.line = line;
  failure.column = column;
  throw FailureException{std::move(failure)};
}

struct ReadOutcome {
  // RowBuffer can be neither copied nor moved, so it travels in a unique_ptr.
  std::unique_ptr<RowBuffer> rows;
  std::optional<bakefiles::Provenance> provenance;
};

ReadOutcome read_bake_rows(const fs::path& dir_path,
                           const std::optional<std::vector<std::uint16_t>>& wanted, bool check) {
  // A directory that cannot be opened is a plain Error, not a damaged file.
  auto dir = bakefiles::BakeDir::open(dir_path);
  if (!dir) fail(std::move(dir).error());
  // Unchecked, no digest is computed at all.
  std::optional<common::Sha256Hasher> hasher;
  // With check, one hasher is created and reused for every landblock's digest.
  if (check) {
    auto created = common::Sha256Hasher::create();
    if (!created) fail(std::move(created).error());
    hasher.emplace(std::move(created).value());
  }

  std::vector<std::uint16_t> landblocks;
  // An explicit list is used as given, in its order. Without one, the directory's own landblocks
  // are read.
  if (wanted) {
    landblocks = *wanted;
  } else {
    // With check, landblocks that have only a digest file stay in the list, so their orphan
    // verdict is raised.
    for (std::uint16_t lb : dir->landblocks()) {
      // Unchecked, a digest file alone is no placement file to read.
      if (check || dir->has_placement(lb)) landblocks.push_back(lb);
    }
  }

  // The provenance is read once, before any landblock.
  ReadOutcome out{std::make_unique<RowBuffer>(), dir->provenance()};
  // loaded and file are reused across landblocks and overwritten by each load and parse.
  bakefiles::LoadedLandblock loaded;
  bakefiles::PlacementFile file;
  bakefiles::FloatForm first_form = bakefiles::FloatForm::none;
  std::string first_file;
  for (const std::uint16_t lb : landblocks) {
    const bakefiles::LandblockEntry& entry = dir->entry(lb);
    // A landblock with neither file is a plain Error, not a damaged file.
    if (entry.placement == bakefiles::EntryType::none &&
        entry.digest == bakefiles::EntryType::none) {
      fail(common::Error(fmt::format("landblock 0x{:04X} is not in the bake {}: it has no "
                                     "placement file",
                                     lb, common::display_path(dir_path))));
    }
    // Checked loads compute the digest with the shared hasher; unchecked loads only read the text.
    if (check)
      dir->load(lb, loaded, *hasher);
    else
      dir->load_unchecked(lb, loaded);
    // Unchecked reading accepts any readable placement file whatever its verdict, except an
    // orphan, which has no placement text. Checked reading accepts only the ok verdict.
    const bool readable = loaded.read && loaded.verdict != bakefiles::FileVerdict::orphan;
    if ((check && loaded.verdict != bakefiles::FileVerdict::ok) || !readable)
      fail_damaged(loaded, verdict_text(loaded), std::string(bakefiles::verdict_key(loaded.verdict)));
    const std::string name = common::display_path(loaded.path);
    // Text that does not parse is a damaged file, reported with the parse error's line and column
    // and no verdict.
    if (auto parsed = bakefiles::parse_placement_file(loaded.text, file); !parsed) {
      const bakefiles::ParseError& e = parsed.error();
      fail_damaged(loaded, e.located(name) + " (not a placement file the tool writes)",
                   std::nullopt, e.line, e.column);
    }
    // With check, every placement file that states a float form must match the first one seen.
    // Files whose form is none neither set that form nor break it.
    if (check && file.form != bakefiles::FloatForm::none) {
      if (first_form == bakefiles::FloatForm::none) {
        first_form = file.form;
        first_file = name;
      } else if (file.form != first_form) {
        fail_damaged(loaded,
                     fmt::format("{}: floats in the {} form, but {} has them in the {} form: "
                                 "one bake writes one form (check=False reads both)",
                                 name, bakefiles::float_form_name(file.form), first_file,
                                 bakefiles::float_form_name(first_form)),
                     std::nullopt);
      }
    }
    // Reserves exactly this file's rows. The pointer is used only until the next append, which may
    // move the block.
    Row* rows = out.rows->append(file.rows.size());
    engine::Placement p;
    for (const bakefiles::PlacementRow& row : file.rows) {
      p.obj_id = row.obj_id;
      // Field index f fills the f-th pointer, from x through scale.
      float* const fields[bakefiles::kFloatFields] = {&p.x,  &p.y,  &p.z,  &p.qw,
                                                      &p.qx, &p.qy, &p.qz, &p.scale};
      for (std::size_t f = 0; f < bakefiles::kFloatFields; ++f)
        *fields[f] = bakefiles::row_float(file, row, loaded.text, f);
      p.source_cell_x = row.key.cell_x;
      p.source_cell_y = row.key.cell_y;
      p.source_obj_idx = row.key.obj_idx;
      fill_row(*rows++, lb, p, row.default_script_id);
    }
  }
  return out;
}

// Landblock ids are range-checked with the GIL held, and reading runs without it. The provenance
// is converted to a Python object only after the GIL is back.
py::tuple read_bake(const fs::path& dir, std::optional<std::vector<std::int64_t>> landblocks,
                    bool check) {
  std::optional<std::vector<std::uint16_t>> wanted;
  if (landblocks) {
    wanted.emplace();
    for (std::int64_t lb : *landblocks) wanted->push_back(checked_landblock(lb));
  }
  ReadOutcome read = without_gil([&] { return read_bake_rows(dir, wanted, check); });
  py::object provenance = read.provenance ? py::cast(std::move(*read.provenance)) : py::none();
  // Returns (array, provenance or None); the array takes over the row block.
  return py::make_tuple(read.rows->release_to_numpy(), provenance);
}

// --- baking ----------------------------------------------------------------

// The archives of a directory, opened once, with one baker per region.
// Baking happens without the GIL, one call at a time per object.
class Archives {
 public:
  // Opens the portal archive, then the cell archive, each without the GIL. A failure raises
  // strewmill.Error with the path in its context, and dat_dir is stored only once both are open.
  explicit Archives(const fs::path& dat_dir) {
    const auto open = [&](std::string_view name) {
      const fs::path path = dat_dir / name;
      return without_gil([&] {
        auto db = dat::DatDatabase::open(path);
        if (!db)
          fail(dat::from_dat_error(db.error()).context("open " + common::display_path(path)));
        return std::make_unique<dat::DatDatabase>(std::move(db).value());
      });
    };
    portal_ = open(dat::kPortalArchive.file_name);
    cell_ = open(dat::kCellArchive.file_name);
    dat_dir_ = dat_dir;
  }

  // Every argument is checked with the GIL held, before baking starts, and a bad one raises
  // ValueError.
  py::array bake(std::int64_t landblock, const std::string& mode_text, std::int64_t region) {
    const std::uint16_t lb = checked_landblock(landblock);
    auto mode = engine::bake_mode_from_str(mode_text);
    if (!mode)
      throw py::value_error(fmt::format("unknown bake mode '{}': ace-compat or strict", mode_text));
    // The region must fit in 32 bits: 0..0xFFFFFFFF.
    if (region < 0 || region > 0xFFFFFFFF)
      throw py::value_error(fmt::format("region {} is out of range: a data id is 32 bits", region));
    const auto region_did = static_cast<std::uint32_t>(region);
    auto rows = without_gil([&] {
      // The mutex serialises bakes on one object and guards the baker cache.
      std::lock_guard lock(mutex_);
      bake::Baker& baker = baker_for(region_did);
      auto result = baker.bake_landblock(lb, *mode);
      if (!result) fail(std::move(result).error());
      // A landblock whose terrain record is absent comes back unbaked. It is raised as an Error
      // naming that record's id.
      if (!result->baked)
        fail(common::Error(fmt::format("landblock 0x{:04X}: CellLandblock 0x{:08X} not in cell.dat "
                                       "(the tool skips it)",
                                       lb, dat::landblock_terrain_id(lb))));
      auto buffer = std::make_unique<RowBuffer>();
      Row* out = buffer->append(result->placements.size());
      // default_script_ids is read at the same index as each placement.
      for (std::size_t i = 0; i < result->placements.size(); ++i)
        fill_row(out[i], lb, result->placements[i], result->default_script_ids[i]);
      return buffer;
    });
    return rows->release_to_numpy();
  }

  const fs::path& dat_dir() const { return dat_dir_; }

 private:
  // A baker is made on the first use of a region id and then kept for the object's life. This is
  // reached only with mutex_ held.
  bake::Baker& baker_for(std::uint32_t region_did) {
    auto it = bakers_.find(region_did);
    if (it == bakers_.end()) {
      auto baker = bake::Baker::open(*portal_, *cell_, region_did);
      if (!baker) fail(std::move(baker).error());
      it = bakers_.emplace(region_did, std::make_unique<bake::Baker>(std::move(baker).value()))
               .first;
    }
    return *it->second;
  }

  fs::path dat_dir_;
  std::unique_ptr<dat::DatDatabase> portal_, cell_;
  std::map<std::uint32_t, std::unique_ptr<bake::Baker>> bakers_;
  std::mutex mutex_;
};

// The placement-file text of an array's rows, as the tool writes them.
py::str line_text(const py::array_t<Row, py::array::c_style | py::array::forcecast>& rows,
                  bool bits) {
  // forcecast has already converted an array of another dtype or layout into a C-contiguous Row
  // array.
  const Row* data = rows.data();
  const auto n = static_cast<std::size_t>(rows.size());
  std::string text;
  {
    py::gil_scoped_release release;
    // Sized for the longest possible line per row, then trimmed to what append_placement_line
    // wrote. The text is built without the GIL and turned into a str afterwards.
    text.resize(n * bakefiles::kPlacementLineMax);
    char* at = text.data();
    // bits selects the bit form; otherwise floats are written with six decimals.
    const bakefiles::FloatForm form =
        bits ? bakefiles::FloatForm::bits : bakefiles::FloatForm::six_decimal;
    for (std::size_t i = 0; i < n; ++i) {
      const Row& r = data[i];
      engine::Placement p{r.obj_id, r.x, r.y, r.z, r.qw, r.qx, r.qy, r.qz, r.scale,
                          r.source_cell_x, r.source_cell_y, r.source_obj_idx};
      at = bakefiles::append_placement_line(at, p, r.default_script_id, form);
    }
    text.resize(static_cast<std::size_t>(at - text.data()));
  }
  return py::str(text);
}

// --- verify ----------------------------------------------------------------

struct VerifyReport {
  std::vector<bakecheck::Problem> problems;
  bakecheck::VerifyTotals totals;
};

// Every problem the check reports is collected, in order. Only a failure to run the check at all
// raises.
VerifyReport verify(const fs::path& dir, std::optional<fs::path> dat_dir) {
  return without_gil([&] {
    VerifyReport report;
    bakecheck::VerifyOptions options{std::move(dat_dir)};
    auto totals = bakecheck::verify_bake(
        dir, options, [&](const bakecheck::Problem& p) { report.problems.push_back(p); });
    if (!totals) fail(std::move(totals).error());
    report.totals = std::move(totals).value();
    return report;
  });
}

// None for an empty optional, otherwise the number.
py::object optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? py::cast(*v) : py::none();
}

using What = bakecheck::FirstDifference::What;

// The row a first difference is about: the file's, or the bake's now when
// the file lacks it; none for a reordering.
const bakefiles::PlacementRow* first_row(const bakecheck::FirstDifference& f) {
  switch (f.what) {
    case What::changed:
    case What::only_file:
      return &f.file_row;
    case What::only_now:
      return &f.now_row;
    case What::none:
      break;
  }
  return nullptr;
}

// The changed fields of a changed row, in strewmill-verify --json's terms.
py::list first_changes(const bakecheck::FirstDifference& f) {
  py::list out;
  // Only a changed row has field changes; every other kind gives an empty list.
  if (f.what != What::changed) return out;
  // Ids are written as eight upper-case hex digits, such as 0x0000002A.
  const auto hex = [](std::uint32_t v) { return fmt::format("0x{:08X}", v); };
  const auto change = [&](std::string_view field, py::object file, py::object now,
                          py::object ulps) {
    py::dict d;
    d["field"] = std::string(field);
    d["file"] = std::move(file);
    d["now"] = std::move(now);
    d["ulps"] = std::move(ulps);
    out.append(std::move(d));
  };
  if (f.changes.obj_id)
    change("obj_id", py::str(hex(f.file_row.obj_id)), py::str(hex(f.now_row.obj_id)), py::none());
  for (std::size_t k = 0; k < f.changes.n_floats; ++k) {
    const bakefiles::FloatChange& c = f.changes.floats[k];
    // Each float is given as its own file wrote it. ulps is None when the change carries none.
    change(bakefiles::kFloatFieldNames[c.field], py::str(std::string(c.a.text.view())),
           py::str(std::string(c.b.text.view())), c.ulps ? py::cast(*c.ulps) : py::none());
  }
  if (f.changes.default_script_id)
    change("default_script_id", py::str(hex(f.file_row.default_script_id)),
           py::str(hex(f.now_row.default_script_id)), py::none());
  return out;
}

}  // namespace
}  // namespace strewmill::python

using namespace strewmill;
using namespace strewmill::python;

PYBIND11_MODULE(_strewmill, m) {
  m.doc() = "The compiled core of the strewmill package (use `import strewmill`).";
  // Must run before anything uses py::dtype::of<Row> or array_t<Row>. The field names become the
  // dtype's column names.
  PYBIND11_NUMPY_DTYPE(Row, landblock, obj_id, x, y, z, qw, qx, qy, qz, scale, source_cell_x,
                       source_cell_y, source_obj_idx, default_script_id, world_x, world_y);
  m.attr("PLACEMENT_DTYPE") = py::dtype::of<Row>();

  // PyErr_NewExceptionWithDoc returns a new reference, which reinterpret_steal takes over.
  py::object error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("strewmill.Error",
                                "A bake could not be read, baked or checked. `chain` holds the "
                                "message and its causes, outermost first.",
                                PyExc_Exception, nullptr));
  // Its base is strewmill.Error, so catching Error also catches damaged files.
  py::object damaged = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "strewmill.DamagedFileError",
      "A placement file is damaged: `file`, `landblock`, `verdict` (the bake-directory "
      "reader's word: missing, malformed, mismatch, orphan, not_regular, unreadable; None "
      "when the text is not a placement file), and `line`, `column` of a parse error.",
      error.ptr(), nullptr));
  m.attr("Error") = error;
  m.attr("DamagedFileError") = damaged;
  // release moves each reference into a handle that never drops it, so raise can use the types at
  // any time after import.
  error_type = error.release();  // the module keeps them alive for the process
  damaged_type = damaged.release();

  py::class_<bakefiles::Provenance>(
      m, "Provenance", "What bake-source.sha256 says: the bake's inputs, tool, region and mode.")
      .def_property_readonly(
          "archive_digests",
          [](const bakefiles::Provenance& p) {
            py::dict d;
            // Keys come from kProvenanceKeys in index order, paired with the digest at the same
            // index.
            for (std::size_t i = 0; i < p.archive_digests.size(); ++i)
              d[py::str(std::string(bakefiles::kProvenanceKeys[i]))] = p.archive_digests[i];
            return d;
          },
          "SHA-256 of each archive, by file name.")
      .def_readonly("tool_version", &bakefiles::Provenance::tool_version)
      .def_readonly("region_did", &bakefiles::Provenance::region_did)
      .def_readonly("mode", &bakefiles::Provenance::mode_text,
                    "The bake mode as written (ace-compat or strict).")
      .def_readonly("baked", &bakefiles::Provenance::baked)
      .def_readonly("skipped", &bakefiles::Provenance::skipped)
      .def("__repr__", [](const bakefiles::Provenance& p) {
        return fmt::format("Provenance(mode='{}', region_did=0x{:08X}, baked={}, skipped={})",
                           p.mode_text, p.region_did, p.baked, p.skipped);
      });

  // landblocks defaults to None, which reads every landblock, and check defaults to True.
  m.def("read_bake", &read_bake, py::arg("dir"), py::arg("landblocks") = py::none(),
        py::arg("check") = true,
        "The placements of a bake directory and its provenance (or None): (array, provenance).");
  m.def("line_text", &line_text, py::arg("rows"), py::arg("bits") = false,
        "The placement-file text of `rows`, as the tool writes them.");

  py::class_<Archives>(m, "Archives", "The archives of a directory, for baking in-process.")
      .def(py::init<const fs::path&>(), py::arg("dat_dir"))
      .def("bake", &Archives::bake, py::arg("landblock"), py::arg("mode") = "ace-compat",
           py::arg("region") = bake::kDefaultRegionDid)
      .def_property_readonly("dat_dir", &Archives::dat_dir);

  py::class_<bakecheck::Difference>(m, "Difference", "How a file differs from a bake now.")
      .def_readonly("file_objects", &bakecheck::Difference::file_objects)
      .def_readonly("now_objects", &bakecheck::Difference::now_objects)
      .def_readonly("only_file", &bakecheck::Difference::only_file)
      .def_readonly("only_now", &bakecheck::Difference::only_now)
      .def_readonly("changed", &bakecheck::Difference::changed)
      .def_readonly("first", &bakecheck::Difference::first);

  // What strewmill-verify prints under "first difference".
  const auto row_field = [](auto member) {
    // Wraps a row accessor so that the property is None when there is no row, as for a reordering.
    return [member](const bakecheck::FirstDifference& f) -> py::object {
      const bakefiles::PlacementRow* r = first_row(f);
      return r ? py::cast(member(*r)) : py::none();
    };
  };
  py::class_<bakecheck::FirstDifference>(
      m, "FirstDifference",
      "The first difference of a file from the bake now: the one at the file's smallest line,\n"
      "or, when the file only lacks objects, the first object it lacks.")
      .def_property_readonly(
          "what",
          [](const bakecheck::FirstDifference& f) {
            switch (f.what) {
              case What::changed:
                return "changed";
              case What::only_file:
                return "only_file";
              case What::only_now:
                return "only_now";
              case What::none:
                break;
            }
            // What::none, and any value the switch does not list, reads as reordered.
            return "reordered";
          },
          "changed, only_file (an object the bake no longer writes), only_now (one the file\n"
          "lacks) or reordered (the same objects in another order).")
      .def_property_readonly(
          "line",
          [](const bakecheck::FirstDifference& f) -> py::object {
            if (f.what == What::only_now) return py::none();
            // A reordering reports reordered_line; changed and only_file report the file row's
            // line.
            return py::cast(f.what == What::none ? f.reordered_line : f.file_row.line);
          },
          "The file's line (None for only_now).")
      .def_property_readonly(
          "now_line",
          [](const bakecheck::FirstDifference& f) -> py::object {
            // now_row is read only for changed and only_now.
            if (f.what != What::changed && f.what != What::only_now) return py::none();
            return py::cast(f.now_row.line);
          },
          "The line in the file the bake writes now (changed and only_now).")
      .def_property_readonly("source_cell_x", row_field([](const auto& r) { return r.key.cell_x; }))
      .def_property_readonly("source_cell_y", row_field([](const auto& r) { return r.key.cell_y; }))
      .def_property_readonly("source_obj_idx",
                             row_field([](const auto& r) { return r.key.obj_idx; }))
      .def_property_readonly("obj_id", row_field([](const auto& r) { return r.obj_id; }))
      .def_property_readonly("changes", &first_changes,
                             "changed: one dict per differing field, {field, file, now, ulps}:\n"
                             "the values as written (ids as 0x%08X, floats in the file's form),\n"
                             "ulps from file to now (None for ids and NaN).")
      .def("__repr__", [](const bakecheck::FirstDifference& f) {
        const bakefiles::PlacementRow* r = first_row(f);
        // Without a row only the line is shown; otherwise the kind, the source cell and the object
        // index.
        if (r == nullptr) return fmt::format("FirstDifference(what='reordered', line={})", f.reordered_line);
        return fmt::format("FirstDifference(what='{}', cell=({},{}), idx={})",
                           f.what == What::changed     ? "changed"
                           : f.what == What::only_file ? "only_file"
                                                       : "only_now",
                           r->key.cell_x, r->key.cell_y, r->key.obj_idx);
      });

  py::class_<bakecheck::Problem>(m, "Problem", "One problem strewmill-verify reports.")
      .def_property_readonly("kind",
                             [](const bakecheck::Problem& p) {
                               return std::string(bakecheck::kind_key(p.kind));
                             })
      .def_readonly("landblock", &bakecheck::Problem::landblock)
      .def_property_readonly("verdict",
                             [](const bakecheck::Problem& p) -> py::object {
                               if (!p.verdict) return py::none();
                               return py::str(std::string(bakefiles::verdict_key(*p.verdict)));
                             })
      .def_readonly("file", &bakecheck::Problem::file)
      .def_readonly("message", &bakecheck::Problem::message)
      .def_readonly("action", &bakecheck::Problem::action, "What to do about it.")
      .def_readonly("line", &bakecheck::Problem::line)
      .def_readonly("column", &bakecheck::Problem::column)
      .def_readonly("expected_digest", &bakecheck::Problem::expected_digest)
      .def_readonly("actual_digest", &bakecheck::Problem::actual_digest)
      .def_property_readonly("baked",
                             [](const bakecheck::Problem& p) { return optional_u64(p.baked); })
      .def_property_readonly(
          "placement_files",
          [](const bakecheck::Problem& p) { return optional_u64(p.placement_files); })
      .def_readonly("files", &bakecheck::Problem::files)
      .def_readonly("difference", &bakecheck::Problem::difference)
      .def("__repr__", [](const bakecheck::Problem& p) {
        return fmt::format("Problem(kind='{}', file='{}', message='{}')",
                           bakecheck::kind_key(p.kind), p.file, p.message);
      });

  py::class_<bakecheck::VerifyTotals>(m, "VerifyTotals", "strewmill-verify's summary.")
      .def_readonly("placement_files", &bakecheck::VerifyTotals::placement_files)
      .def_readonly("objects", &bakecheck::VerifyTotals::objects)
      .def_readonly("problems", &bakecheck::VerifyTotals::problems)
      .def_readonly("whole", &bakecheck::VerifyTotals::whole)
      .def_property_readonly("current",
                             [](const bakecheck::VerifyTotals& t) -> py::object {
                               // None unless currency was checked, so False always means a checked
                               // bake that is not current.
                               if (!t.current_checked) return py::none();
                               return py::bool_(t.current);
                             })
      .def_property_readonly("kinds",
                             [](const bakecheck::VerifyTotals& t) {
                               py::dict d;
                               for (std::size_t k = 0; k < bakecheck::kKinds; ++k) {
                                 // Kinds with no problems are left out of the dict.
                                 if (t.by_kind[k] == 0) continue;
                                 d[py::str(std::string(bakecheck::kind_key(
                                     static_cast<bakecheck::Kind>(k))))] = t.by_kind[k];
                               }
                               return d;
                             })
      .def_readonly("mode", &bakecheck::VerifyTotals::mode)
      .def_readonly("region", &bakecheck::VerifyTotals::region)
      .def_readonly("rebake", &bakecheck::VerifyTotals::rebake)
      .def_property_readonly("ok", &bakecheck::VerifyTotals::ok);

  py::class_<VerifyReport>(m, "VerifyReport", "Every problem found, and the totals.")
      .def_readonly("problems", &VerifyReport::problems)
      .def_readonly("totals", &VerifyReport::totals)
      .def_property_readonly("ok", [](const VerifyReport& r) { return r.totals.ok(); });

  m.def("verify", &verify, py::arg("dir"), py::arg("dat_dir") = py::none(),
        "Checks the bake in `dir` as strewmill-verify does: whole (every placement file with\n"
        "its digest, well formed, one float form, as many as the provenance says) and, given\n"
        "`dat_dir`, current (every file what the tool writes from those archives now).\n"
        "Returns a VerifyReport (problems, totals, ok); raises strewmill.Error when `dir`\n"
        "or the archives cannot be read.");
}
