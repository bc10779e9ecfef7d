/*
 * Compares two bakes, either two output directories or two placement files, and reports every
 * finding through a callback while counting it in DiffTotals. diff_bakes picks directory or file
 * mode with stat. Directory mode opens both BakeDirs and compares their provenance line by line.
 * It then walks the union of both landblock lists in increasing order, loading each side's pair of
 * files into reused SideFile buffers. Comparer parses each side and reports digest verdicts that
 * are not ok. Then it either matches rows by key, sending each one-sided or changed object, or
 * reports the landblock as one-sided or unreadable.
 */
#include "lib/bakecheck/diff.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "lib/bakefiles/files.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"

namespace strewmill::bakecheck {

namespace fs = std::filesystem;
using bakefiles::BakeDir;
using bakefiles::FileVerdict;
using bakefiles::FloatForm;
using bakefiles::LoadedLandblock;
using bakefiles::PlacementFile;
using bakefiles::PlacementRow;
using bakefiles::PlacementSide;
using common::Error;

namespace {

common::ErrorOr<BakeDir> open_bake_dir(const fs::path& dir) {
  STREWMILL_TRY_ASSIGN(BakeDir l, BakeDir::open(dir));
  // A directory counts as a bake output only if it has a placement file or a provenance file; an
  // empty or unrelated directory is rejected rather than compared as empty.
  if (l.landblocks().empty() && l.provenance_problem().missing) {
    return common::fail(
        Error(fmt::format("{}: not a bake output directory (no placement files and no {})",
                          common::display_path(dir), bakefiles::kProvenanceFileName)));
  }
  return l;
}

// One side's placement file of the landblock at hand. The buffers are reused
// from landblock to landblock.
struct SideFile {
  LoadedLandblock file;
  bool readable = false;
  bool same_as_twin = false;  // byte for byte the other side's parsed file, so not parsed again
  std::string unreadable;     // the located parse error of a damaged file
  PlacementFile parsed;

  PlacementSide side() const { return PlacementSide{file.text, &parsed}; }
};

// Parses the file the reader loaded. A file identical to `twin` (already
// parsed) needs no parse of its own.
common::ErrorOr<void> parse_side(SideFile& s, const SideFile* twin = nullptr) {
  // Every field is reset first because the SideFile is reused across landblocks, and an early
  // return must not keep the previous landblock's rows or status.
  s.same_as_twin = false;
  s.readable = false;
  s.unreadable.clear();
  s.parsed.rows.clear();
  s.parsed.form = FloatForm::none;
  // An absent file leaves readable false and unreadable empty; one_sided tells absence from damage
  // by that.
  if (!s.file.present) return {};
  if (!s.file.read) {
    // A file that cannot be read is a finding about that side.
    s.unreadable = fmt::format("{}: {}", common::display_path(s.file.subject()), s.file.detail);
    return {};
  }
  // When b's bytes equal a's, b is not parsed and its own parsed rows are not refreshed;
  // landblock() takes a's rows for both counts in that case.
  if (twin != nullptr && twin->readable && twin->file.text == s.file.text) {
    s.readable = true;
    s.same_as_twin = true;
    return {};
  }
  // Parses into s.parsed, replacing its rows and float form.
  auto parsed = bakefiles::parse_placement_file(s.file.text, s.parsed);
  if (!parsed) {
    // Only a file with an ok digest that fails to parse aborts the comparison; a file whose digest
    // check already failed is reported as unreadable, as an interrupted bake's leftover.
    const std::string where = parsed.error().located(common::display_path(s.file.path));
    // A file known to be damaged is a finding, not a foreign input.
    if (s.file.verdict == FileVerdict::ok) return common::fail(Error(where));
    s.unreadable = where;
    s.parsed.rows.clear();
    return {};
  }
  s.readable = true;
  // Rows are put in key order before matching, as verify.cpp also does before every match_by_key.
  bakefiles::sort_rows_by_key(s.parsed);
  return {};
}

class Comparer {
 public:
  Comparer(DiffTotals& totals, const DiffSink& sink) : totals_(totals), sink_(sink) {}

  // Digest checks, parsing and comparison of one landblock's pair of files.
  common::ErrorOr<void> landblock(const std::string& label, SideFile& a, SideFile& b) {
    // a is parsed first so that b can be checked against it as the twin.
    STREWMILL_TRY(parse_side(a));
    STREWMILL_TRY(parse_side(b, &a));
    // A landblock counts only when a file exists on at least one side.
    if (a.file.present || b.file.present) ++totals_.landblocks;
    // Digest problems for both sides are sent before any object finding of the landblock.
    for (const bool side_a : {true, false}) {
      const SideFile& s = side_a ? a : b;
      if (s.file.verdict == FileVerdict::ok) continue;
      ++totals_.digest_problems;
      FileProblem p;
      p.label = label;
      p.side_a = side_a;
      p.verdict = s.file.verdict;
      p.file = common::display_path(s.file.subject());
      p.detail = s.file.detail;
      if (s.file.verdict == FileVerdict::mismatch) {
        p.expected_digest = std::string(s.file.expected_digest());
        p.actual_digest = s.file.actual_digest;
      }
      sink_(&p);
    }
    if (!a.file.present && !b.file.present) return {};
    // Identical bytes leave nothing to compare: only the object counts grow, both taken from a's
    // rows because b was not parsed.
    if (b.same_as_twin) {
      totals_.objects_a += a.parsed.rows.size();
      totals_.objects_b += a.parsed.rows.size();
    } else if (a.readable && b.readable) {
      compare(label, a, b);
    } else {
      // Covers both a side without a file and a side that is damaged.
      one_sided(label, a, b);
    }
    return {};
  }

 private:
  // Both files parsed: matched by key, each difference an event, then the
  // landblock's record when anything differs.
  void compare(const std::string& label, const SideFile& a, const SideFile& b) {
    LandblockDifference d;
    // The status is set up front; the record is only sent if something differs.
    d.status = LandblockDifference::Status::different;
    d.label = label;
    d.a_form = a.parsed.form;
    d.b_form = b.parsed.form;
    // as_bits, derived from the two float forms, decides whether floats are compared as bit
    // patterns.
    d.as_bits = bakefiles::compare_as_bits(a.parsed.form, b.parsed.form);
    // Counts landblocks where the two sides use different float forms.
    if (bakefiles::forms_differ(a.parsed.form, b.parsed.form)) ++totals_.landblocks_six_decimal;
    // One ObjectDifference is reused for every event so its large changes buffer is not rebuilt
    // per row; a sink must copy what it keeps.
    ObjectDifference& o = object_;
    o.label = d.label;
    const auto only_in = [&](bool side_a, const PlacementRow& r) {
      ++(side_a ? d.only_a : d.only_b);
      // changed = false marks a one-sided event, and only the row for that side is written.
      o.changed = false;
      o.side_a = side_a;
      (side_a ? o.a : o.b) = r;
      sink_(&o);
    };
    bakefiles::match_by_key(
        a.parsed, b.parsed, [&](const PlacementRow& r) { only_in(true, r); },
        [&](const PlacementRow& r) { only_in(false, r); },
        [&](const PlacementRow& x, const PlacementRow& y) {
          // compare_rows fills o.changes and returns false when the rows match, so equal matched
          // rows send no event.
          if (!bakefiles::compare_rows(a.side(), x, b.side(), y, d.as_bits, o.changes)) return;
          ++d.changed;
          // For example, two changed rows with 3 and 1 differing fields add 2 to changed and 4 to
          // changed_fields.
          d.changed_fields += o.changes.count();
          o.changed = true;
          o.a = x;
          o.b = y;
          sink_(&o);
        });
    d.a_objects = a.parsed.rows.size();
    d.b_objects = b.parsed.rows.size();
    totals_.objects_a += d.a_objects;
    totals_.objects_b += d.b_objects;
    totals_.only_a += d.only_a;
    totals_.only_b += d.only_b;
    totals_.changed += d.changed;
    totals_.changed_fields += d.changed_fields;
    // A landblock whose objects all match sends no record and is not counted as different.
    if (d.only_a + d.only_b + d.changed == 0) return;
    ++totals_.landblocks_different;
    sink_(&d);
  }

  // A landblock where at most one side's file parsed.
  void one_sided(const std::string& label, const SideFile& a, const SideFile& b) {
    // Always counted as different, since one side is absent or unreadable.
    ++totals_.landblocks_different;
    totals_.objects_a += a.parsed.rows.size();
    totals_.objects_b += b.parsed.rows.size();
    LandblockDifference d;
    d.label = label;
    d.a_objects = a.parsed.rows.size();
    d.b_objects = b.parsed.rows.size();
    // Damage on either side takes priority over absence; the record carries each side's parse or
    // read error.
    if (!a.unreadable.empty() || !b.unreadable.empty()) {
      ++totals_.landblocks_unreadable;
      d.status = LandblockDifference::Status::unreadable;
      d.unreadable_a = a.unreadable;
      d.unreadable_b = b.unreadable;
      sink_(&d);
      return;
    }
    // With neither side damaged, exactly one side has a file, and all its objects count as only on
    // that side.
    const bool in_a = a.file.present;
    const std::uint64_t n = in_a ? a.parsed.rows.size() : b.parsed.rows.size();
    ++(in_a ? totals_.landblocks_only_a : totals_.landblocks_only_b);
    (in_a ? totals_.only_a : totals_.only_b) += n;
    d.status = in_a ? LandblockDifference::Status::only_a : LandblockDifference::Status::only_b;
    sink_(&d);
  }

  DiffTotals& totals_;
  const DiffSink& sink_;
  ObjectDifference object_;  // reused: its changes are large
};

// A provenance file that is there but unusable cannot be compared: an error.
common::ErrorOr<void> check_provenance(const BakeDir& d) {
  const bakefiles::ProvenanceProblem& p = d.provenance_problem();
  // Nothing to check when the file was read fine or is simply absent; only a present but unusable
  // file aborts.
  if (d.provenance() || p.missing) return {};
  const std::string path = common::display_path(d.provenance_path());
  // A line of 0 means the problem has no position, so the message leaves out line and column.
  if (p.line != 0)
    return common::fail(Error(fmt::format("{}:{}:{}: {}", path, p.line, p.column, p.message)));
  return common::fail(Error(fmt::format("{}: {}", path, p.message)));
}

common::ErrorOr<void> diff_provenance(const BakeDir& a, const BakeDir& b, DiffTotals& totals,
                                      const DiffSink& sink) {
  STREWMILL_TRY(check_provenance(a));
  STREWMILL_TRY(check_provenance(b));
  const std::optional<bakefiles::Provenance>& pa = a.provenance();
  const std::optional<bakefiles::Provenance>& pb = b.provenance();
  // When either side lacks provenance the lines are not compared: one ProvenanceMissing event is
  // sent, counted as a difference only when the other side has one.
  if (!pa || !pb) {
    if (pa || pb) ++totals.provenance_differences;
    const ProvenanceMissing missing{pa.has_value(), pb.has_value()};
    sink(&missing);
    return {};
  }
  // Compared by fixed line index, so each difference is tied to one provenance key.
  for (std::size_t i = 0; i < bakefiles::kProvenanceLines; ++i) {
    std::string va = pa->value_text(i);
    std::string vb = pb->value_text(i);
    if (va == vb) continue;
    ++totals.provenance_differences;
    const ProvenanceLine line{i, std::move(va), std::move(vb)};
    sink(&line);
  }
  return {};
}

std::string landblock_label(std::uint16_t lb) { return fmt::format("0x{:04X}", lb); }

common::ErrorOr<void> diff_dirs(const fs::path& a, const fs::path& b, DiffTotals& totals,
                                const DiffSink& sink) {
  STREWMILL_TRY_ASSIGN(const BakeDir da, open_bake_dir(a));
  STREWMILL_TRY_ASSIGN(const BakeDir db, open_bake_dir(b));
  STREWMILL_TRY(diff_provenance(da, db, totals, sink));
  // One hasher serves every digest check of the run.
  STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
  Comparer comparer(totals, sink);
  SideFile sa, sb;
  // Both listings in increasing order, merged.
  const std::vector<std::uint16_t>& la = da.landblocks();
  const std::vector<std::uint16_t>& lb = db.landblocks();
  std::size_t i = 0, j = 0;
  while (i < la.size() || j < lb.size()) {
    // Merge step taking the smaller head of the two sorted lists: la = {0x0101, 0x0103} and lb =
    // {0x0102, 0x0103} yield 0x0101, 0x0102, then 0x0103, which advances both indices.
    const std::uint16_t id = j == lb.size() || (i < la.size() && la[i] <= lb[j]) ? la[i] : lb[j];
    if (i < la.size() && la[i] == id) ++i;
    if (j < lb.size() && lb[j] == id) ++j;
    // Both sides are loaded for every id, so each SideFile is refreshed even when the id is in
    // only one listing.
    da.load(id, sa.file, hasher);
    db.load(id, sb.file, hasher);
    STREWMILL_TRY(comparer.landblock(landblock_label(id), sa, sb));
  }
  return {};
}

// Two placement files given directly: their digests are checked when the
// digest files exist beside them.
common::ErrorOr<void> diff_files(const fs::path& a, const fs::path& b, DiffTotals& totals,
                                 const DiffSink& sink) {
  STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
  Comparer comparer(totals, sink);
  SideFile sa, sb;
  bakefiles::load_placement_file(a, sa.file, hasher);
  bakefiles::load_placement_file(b, sb.file, hasher);
  // Named on the command line, a file that cannot be read is an error.
  for (const SideFile* s : {&sa, &sb}) {
    // A read problem that concerns only the digest file is left to the comparison as a finding;
    // only an unreadable placement file aborts.
    if (!s->file.read && !s->file.subject_is_digest) {
      return common::fail(
          Error(fmt::format("read {}: {}", common::display_path(s->file.path), s->file.detail)));
    }
  }
  std::string label;
  // The label comes from the first of the two names that parses as a landblock, so if only b's
  // name does, b's landblock names the pair.
  for (const fs::path& p : {a, b}) {
    if (const auto lb = bakefiles::landblock_of(p.filename().string(), bakefiles::kPlacementSuffix);
        lb && label.empty()) {
      label = landblock_label(*lb);
    }
  }
  // Falls back to a's file name.
  if (label.empty()) label = common::display_path(a.filename());
  return comparer.landblock(label, sa, sb);
}

}  // namespace

common::ErrorOr<DiffTotals> diff_bakes(const fs::path& a, const fs::path& b,
                                       const DiffSink& sink) {
  DiffTotals totals;
  struct stat st_a {
  }, st_b{};
  // stat tells a directory from a file and turns a missing path into an OS error naming it.
  if (::stat(a.c_str(), &st_a) != 0)
    return common::fail(Error::os(errno).context("open " + common::display_path(a)));
  if (::stat(b.c_str(), &st_b) != 0)
    return common::fail(Error::os(errno).context("open " + common::display_path(b)));
  const bool dir_a = S_ISDIR(st_a.st_mode);
  const bool dir_b = S_ISDIR(st_b.st_mode);
  // A directory and a file together are rejected rather than guessed at.
  if (dir_a != dir_b) {
    return common::fail(Error(fmt::format(
        "{} is a {} and {} is not: give two bake output directories or two "
        "placement files",
        common::display_path(dir_a ? a : b), "directory", common::display_path(dir_a ? b : a))));
  }
  if (dir_a) {
    STREWMILL_TRY(diff_dirs(a, b, totals, sink));
  } else {
    STREWMILL_TRY(diff_files(a, b, totals, sink));
  }
  return totals;
}

}  // namespace strewmill::bakecheck
