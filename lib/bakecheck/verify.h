// Whether a bake directory is whole (every placement file with its digest,
// well formed, one float form, as many files as the provenance says were
// baked, nothing of another bake) and, given the archives, current (every
// file what the tool writes now). The checks return values; the programs
// (strewmill-verify's report, the Python module) only print them. Reads only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/common/error.h"

namespace strewmill::bakecheck {

struct VerifyOptions {
  // The archives to re-derive the placements from; none: wholeness only.
  std::optional<std::filesystem::path> dat_dir;
};

// What can be wrong, in the order of the report's summary.
enum class Kind : std::uint8_t {
  provenance_missing,
  provenance_malformed,
  mixed_bakes,
  files_missing,
  unreadable,
  digest_missing,
  digest_malformed,
  digest_mismatch,
  digest_orphan,
  malformed,
  archive_changed,
  baked_otherwise,
  not_rederived,
  stale,
  differs,
};
inline constexpr std::size_t kKinds = 15;

// "provenance_missing", "digest_mismatch", ...: the JSON `kind` and the
// summary's name.
std::string_view kind_key(Kind kind);

// Whether a problem of this kind says the files are not what the archives
// give now (rather than that the directory is damaged).
bool is_currency_kind(Kind kind);

// The first difference between a file and what a bake writes now: the one
// at the smallest line of the file, or, when the file only lacks objects,
// the first object it lacks. Self-contained values.
struct FirstDifference {
  enum class What : std::uint8_t { none, changed, only_file, only_now } what = What::none;
  bakefiles::PlacementRow file_row;
  bakefiles::PlacementRow now_row;
  bakefiles::RowChanges changes;
  std::uint64_t reordered_line = 0;  // What::none: the first line that differs
};

// How a differing file differs.
struct Difference {
  std::uint64_t file_objects = 0, now_objects = 0;
  std::uint64_t only_file = 0, only_now = 0, changed = 0;
  FirstDifference first;
};

struct Problem {
  Kind kind = Kind::differs;
  std::optional<std::uint16_t> landblock;
  // A problem with a landblock's pair of files: the bake-directory reader's
  // verdict, the word every program uses for it.
  std::optional<bakefiles::FileVerdict> verdict;
  std::string file;     // as shown
  std::string message;  // what is wrong
  std::string action;   // what to do about it
  // A parse error's place in `file`.
  std::uint64_t line = 0, column = 0;
  // digest_mismatch: the digest file's and the file's; archive_changed: the
  // provenance's and the archive's.
  std::string expected_digest, actual_digest;
  // mixed_bakes and files_missing from the counts.
  std::optional<std::uint64_t> baked, placement_files;
  // baked_otherwise: how many files.
  std::uint64_t files = 0;
  std::optional<Difference> difference;  // differs
};

struct VerifyTotals {
  std::uint64_t placement_files = 0;
  std::uint64_t objects = 0;  // placements in the files that could be read
  std::array<std::uint64_t, kKinds> by_kind{};
  std::uint64_t problems = 0;
  bool whole = true;            // no problem about the directory itself
  bool current_checked = false;  // --dat-dir given and the provenance usable
  bool current = false;         // every file compared with a bake now and equal
  std::string mode;             // the provenance's, when there is one
  std::string region;           // "0x13000000"
  // The command that bakes the directory again as its provenance says,
  // which mends every damaged or stale file; empty when no problem calls
  // for it or the provenance does not say how. `rebake_exact` is false when the landblock selection
  // could not be told from the files ("SELECTION" stands in for it).
  std::string rebake;
  bool rebake_exact = false;

  bool ok() const { return problems == 0; }
};

using ProblemSink = std::function<void(const Problem&)>;

// Checks the bake in `dir`, handing each problem to `on_problem` as it is
// found. Errors: `dir` or the archive directory cannot be read, an archive
// cannot be opened.
common::ErrorOr<VerifyTotals> verify_bake(const std::filesystem::path& dir,
                                          const VerifyOptions& options,
                                          const ProblemSink& on_problem);

}  // namespace strewmill::bakecheck
