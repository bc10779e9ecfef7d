// An exact comparison of two bakes, landblock by landblock and placement by
// placement, with provenance and file checks, as values: each finding is
// handed to a callback as it is made, and the totals are returned.
// strewmill-diff prints them as its report or as JSON Lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/common/error.h"

namespace strewmill::bakecheck {

// Everything the comparison counted.
struct DiffTotals {
  std::uint64_t landblocks = 0;            // with a placement file on either side
  std::uint64_t landblocks_different = 0;  // objects differ, or only one side has or can read it
  std::uint64_t landblocks_only_a = 0;
  std::uint64_t landblocks_only_b = 0;
  std::uint64_t landblocks_unreadable = 0;   // a damaged placement file that does not parse
  std::uint64_t landblocks_six_decimal = 0;  // compared at six decimals: the float forms differ
  std::uint64_t objects_a = 0;
  std::uint64_t objects_b = 0;
  std::uint64_t only_a = 0;
  std::uint64_t only_b = 0;
  std::uint64_t changed = 0;  // matched objects with at least one differing field
  std::uint64_t changed_fields = 0;
  std::uint64_t digest_problems = 0;
  std::uint64_t provenance_differences = 0;  // differing lines, or 1 when one side has none

  bool identical() const {
    return landblocks_different == 0 && digest_problems == 0 && provenance_differences == 0;
  }
};

// bake-source.sha256 on one side only, or on neither.
struct ProvenanceMissing {
  bool in_a = false, in_b = false;
};

// One provenance line that differs.
struct ProvenanceLine {
  std::size_t key = 0;  // index into bakefiles::kProvenanceKeys
  std::string a, b;
};

// A side's pair of files that is not as the bake wrote it.
struct FileProblem {
  std::string label;  // "0xA9B4", or the file name when no landblock
  bool side_a = true;
  bakefiles::FileVerdict verdict = bakefiles::FileVerdict::ok;
  std::string file;    // the file the verdict is about
  std::string detail;  // not_regular and unreadable: why
  std::string expected_digest, actual_digest;  // mismatch
};

// An object on one side only, or matched and changed. Comes before the
// Landblock record of its landblock.
struct ObjectDifference {
  std::string_view label;
  bool changed = false;  // else only on side `side_a`
  bool side_a = true;
  bakefiles::PlacementRow a, b;  // the row of the side it is on; both when changed
  bakefiles::RowChanges changes;
};

// A landblock that differs.
struct LandblockDifference {
  enum class Status : std::uint8_t { different, only_a, only_b, unreadable } status{};
  std::string label;
  std::uint64_t a_objects = 0, b_objects = 0;
  std::uint64_t only_a = 0, only_b = 0, changed = 0, changed_fields = 0;
  bool as_bits = false;
  bakefiles::FloatForm a_form = bakefiles::FloatForm::none, b_form = bakefiles::FloatForm::none;
  // unreadable: the located parse error of each damaged side (empty if none).
  std::string unreadable_a, unreadable_b;
};

// One finding, by reference: valid during the call only (the comparison
// reuses its storage, and a changed row's report is large).
using DiffEvent = std::variant<const ProvenanceMissing*, const ProvenanceLine*, const FileProblem*,
                               const ObjectDifference*, const LandblockDifference*>;
using DiffSink = std::function<void(const DiffEvent&)>;

// Compares `a` and `b`: two bake output directories or two placement files.
// A malformed or unreadable input is an error naming the file (and line); a
// placement file whose digest check failed and which does not parse is a
// finding instead, as what an interrupted bake leaves behind.
common::ErrorOr<DiffTotals> diff_bakes(const std::filesystem::path& a,
                                       const std::filesystem::path& b, const DiffSink& sink);

}  // namespace strewmill::bakecheck
