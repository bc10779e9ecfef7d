#include "apps/strewmill-diff/diff_lib.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/files.h"
#include "lib/bakefiles/float_text.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/file.h"
#include "lib/common/json.h"
#include "lib/common/sha256.h"

namespace strewmill::diff {

using bakefiles::BakeDir;
using bakefiles::FileVerdict;
using bakefiles::LoadedLandblock;
using bakefiles::float_form_name;
using bakefiles::FloatForm;
using bakefiles::kFloatFieldNames;
using bakefiles::kPlacementSuffix;
using bakefiles::kProvenanceKeys;
using bakefiles::kProvenanceLines;
using bakefiles::landblock_of;
using bakefiles::parse_placement_file;
using bakefiles::PlacementFile;
using bakefiles::PlacementRow;
using bakefiles::PlacementSide;
using bakefiles::Provenance;
using bakefiles::provenance_category;
using bakefiles::RowChanges;

namespace fs = std::filesystem;
using common::Error;

namespace {

common::ErrorOr<BakeDir> open_bake_dir(const fs::path& dir) {
  STREWMILL_TRY_ASSIGN(BakeDir l, BakeDir::open(dir));
  if (l.landblocks().empty() && l.provenance_problem().missing) {
    return common::fail(
        Error(fmt::format("{}: not a bake output directory (no placement files and no {})",
                          common::display_path(dir), bakefiles::kProvenanceFileName)));
  }
  return l;
}

// ---------------------------------------------------------------- one side's file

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
  s.same_as_twin = false;
  s.readable = false;
  s.unreadable.clear();
  s.parsed.rows.clear();
  s.parsed.form = FloatForm::none;
  if (!s.file.present) return {};
  if (!s.file.read) {
    // A file that cannot be read is a finding about that side.
    s.unreadable = fmt::format("{}: {}", common::display_path(s.file.subject()), s.file.detail);
    return {};
  }
  if (twin != nullptr && twin->readable && twin->file.text == s.file.text) {
    s.readable = true;
    s.same_as_twin = true;
    return {};
  }
  auto parsed = parse_placement_file(s.file.text, s.parsed);
  if (!parsed) {
    const std::string where = parsed.error().located(common::display_path(s.file.path));
    // A file known to be damaged is a finding, not a foreign input.
    if (s.file.verdict == FileVerdict::ok) return common::fail(Error(where));
    s.unreadable = where;
    s.parsed.rows.clear();
    return {};
  }
  s.readable = true;
  bakefiles::sort_rows_by_key(s.parsed);
  return {};
}

// ---------------------------------------------------------------- output pieces

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

void put_json_string(std::string& out, std::string_view s) {
  common::append_json_string(out, s);
}

// A JSON record's opening: {"type":"...","landblock":"..."
void open_record(std::string& out, std::string_view type, std::string_view label) {
  out += "{\"type\":";
  put_json_string(out, type);
  if (!label.empty()) {
    out += ",\"landblock\":";
    put_json_string(out, label);
  }
}

std::string_view side_name(bool a) { return a ? "A" : "B"; }
std::string_view side_key(bool a) { return a ? "a" : "b"; }

std::string_view short_digest(std::string_view d) { return d.substr(0, 16); }

// ---------------------------------------------------------------- one landblock

class LandblockComparer {
 public:
  LandblockComparer(const DiffOptions& options, DiffTotals& totals)
      : options_(options), totals_(totals) {}

  // Appends the report of one landblock whose two files both parsed.
  void compare(std::string_view label, const SideFile& a, const SideFile& b, std::string& out) {
    details_.clear();
    shown_ = 0;
    hidden_ = 0;
    label_ = label;
    a_ = &a;
    b_ = &b;
    as_bits_ = bakefiles::compare_as_bits(a.parsed.form, b.parsed.form);
    const bool forms_differ = bakefiles::forms_differ(a.parsed.form, b.parsed.form);
    if (forms_differ) ++totals_.landblocks_six_decimal;

    only_a_ = only_b_ = changed_ = changed_fields_ = 0;
    const auto& ra = a.parsed.rows;
    const auto& rb = b.parsed.rows;
    bakefiles::match_by_key(
        a.parsed, b.parsed, [&](const PlacementRow& r) { only_in(true, r); },
        [&](const PlacementRow& r) { only_in(false, r); },
        [&](const PlacementRow& x, const PlacementRow& y) { compare_rows(x, y); });
    totals_.objects_a += ra.size();
    totals_.objects_b += rb.size();
    totals_.only_a += only_a_;
    totals_.only_b += only_b_;
    totals_.changed += changed_;
    totals_.changed_fields += changed_fields_;
    if (only_a_ + only_b_ + changed_ == 0) return;
    ++totals_.landblocks_different;

    const std::string_view compared = as_bits_ ? "bits" : "six-decimal";
    if (options_.json) {
      open_record(out, "landblock", label);
      put(out,
          ",\"status\":\"different\",\"a_objects\":{},\"b_objects\":{},\"only_a\":{},\"only_b\":{},"
          "\"changed\":{},\"changed_fields\":{},\"compared\":\"{}\"}}\n",
          ra.size(), rb.size(), only_a_, only_b_, changed_, changed_fields_, compared);
    } else {
      put(out, "{}: {} only in A, {} only in B, {} changed (A {} objects, B {})", label, only_a_,
          only_b_, changed_, ra.size(), rb.size());
      if (forms_differ) {
        put(out, "; compared at six decimals (A {}, B {})", float_form_name(a.parsed.form),
            float_form_name(b.parsed.form));
      }
      out += '\n';
    }
    out += details_;
    if (hidden_ != 0) put(out, "  ... and {} more\n", hidden_);
  }

 private:
  // Whether the next human detail line is within --show.
  bool take_slot() {
    if (shown_ < options_.show) {
      ++shown_;
      return true;
    }
    ++hidden_;
    return false;
  }

  void put_key_json(const PlacementRow& r) {
    put(details_, ",\"source_cell_x\":{},\"source_cell_y\":{},\"source_obj_idx\":{}", r.key.cell_x,
        r.key.cell_y, r.key.obj_idx);
  }

  void only_in(bool a, const PlacementRow& r) {
    ++(a ? only_a_ : only_b_);
    if (options_.json) {
      open_record(details_, "only_in", label_);
      put(details_, ",\"side\":\"{}\"", side_key(a));
      put_key_json(r);
      put(details_, ",\"obj_id\":\"0x{:08X}\",\"line\":{}}}\n", r.obj_id, r.line);
    } else if (take_slot()) {
      put(details_, "  only in {}: cell ({},{}) idx {}, 0x{:08X}, line {}\n", side_name(a),
          r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id, r.line);
    }
  }

  void compare_rows(const PlacementRow& ra, const PlacementRow& rb) {
    if (!bakefiles::compare_rows(a_->side(), ra, b_->side(), rb, as_bits_, changes_)) return;
    ++changed_;
    changed_fields_ += changes_.count();

    if (options_.json) {
      const auto open = [&](std::string_view field) {
        open_record(details_, "changed", label_);
        put_key_json(ra);
        put(details_, ",\"a_line\":{},\"b_line\":{},\"field\":\"{}\"", ra.line, rb.line, field);
      };
      if (changes_.obj_id) {
        open("obj_id");
        put(details_, ",\"a\":\"0x{:08X}\",\"b\":\"0x{:08X}\"}}\n", ra.obj_id, rb.obj_id);
      }
      for (std::size_t k = 0; k < changes_.n_floats; ++k) {
        const bakefiles::FloatChange& c = changes_.floats[k];
        open(kFloatFieldNames[c.field]);
        bakefiles::append_float_change_json(details_, c, "a", "b");
        details_ += "}\n";
      }
      if (changes_.default_script_id) {
        open("default_script_id");
        put(details_, ",\"a\":\"0x{:08X}\",\"b\":\"0x{:08X}\"}}\n", ra.default_script_id,
            rb.default_script_id);
      }
      return;
    }

    if (!take_slot()) return;
    put(details_, "  changed: cell ({},{}) idx {}, 0x{:08X}:", ra.key.cell_x, ra.key.cell_y,
        ra.key.obj_idx, ra.obj_id);
    bakefiles::append_changes_text(details_, ra, rb, changes_);
    details_ += '\n';
  }

  const DiffOptions& options_;
  DiffTotals& totals_;
  std::string details_;  // reused from landblock to landblock
  std::string_view label_;
  const SideFile* a_ = nullptr;
  const SideFile* b_ = nullptr;
  bool as_bits_ = false;
  RowChanges changes_;
  std::size_t shown_ = 0;
  std::uint64_t hidden_ = 0;
  std::uint64_t only_a_ = 0, only_b_ = 0, changed_ = 0, changed_fields_ = 0;
};

void report_digest(const DiffOptions& options, std::string_view label, bool a,
                   const LoadedLandblock& s, std::string& out) {
  if (options.json) {
    open_record(out, "digest", label);
    put(out, ",\"side\":\"{}\",\"problem\":\"{}\",\"file\":", side_key(a),
        bakefiles::verdict_key(s.verdict));
    put_json_string(out, common::display_path(s.subject()));
    if (!s.detail.empty()) {
      out += ",\"error\":";
      put_json_string(out, s.detail);
    }
    if (s.verdict == FileVerdict::mismatch) {
      out += ",\"expected\":";
      put_json_string(out, s.expected_digest());
      out += ",\"actual\":";
      put_json_string(out, s.actual_digest);
    }
    out += "}\n";
    return;
  }
  put(out, "{}: {}: ", label, side_name(a));
  switch (s.verdict) {
    case FileVerdict::mismatch:
      put(out,
          "placement file does not match its digest (interrupted bake?): digest file {}, file {}\n",
          short_digest(s.expected_digest()), short_digest(s.actual_digest));
      break;
    case FileVerdict::missing:
      out += "placement file has no digest file\n";
      break;
    case FileVerdict::malformed:
      out += "digest file is not 64 lower-case hexadecimal digits and a line feed\n";
      break;
    case FileVerdict::orphan:
      out += "digest file without a placement file\n";
      break;
    case FileVerdict::not_regular:
    case FileVerdict::unreadable:
      put(out, "{} {}\n", common::display_path(s.subject()), s.detail);
      break;
    case FileVerdict::ok:
      break;
  }
}

// Reports a landblock where at most one side's file parsed.
void report_one_sided(const DiffOptions& options, std::string_view label, const SideFile& a,
                      const SideFile& b, DiffTotals& totals, std::string& out) {
  ++totals.landblocks_different;
  totals.objects_a += a.parsed.rows.size();
  totals.objects_b += b.parsed.rows.size();
  if (!a.unreadable.empty() || !b.unreadable.empty()) {
    ++totals.landblocks_unreadable;
    for (const bool side_a : {true, false}) {
      const SideFile& s = side_a ? a : b;
      if (s.unreadable.empty()) continue;
      if (options.json) {
        open_record(out, "landblock", label);
        put(out, ",\"status\":\"unreadable\",\"side\":\"{}\",\"error\":", side_key(side_a));
        put_json_string(out, s.unreadable);
        out += "}\n";
      } else {
        put(out, "{}: cannot compare, {}'s placement file is damaged: {}\n", label,
            side_name(side_a), s.unreadable);
      }
    }
    return;
  }
  const bool in_a = a.file.present;
  const std::uint64_t n = in_a ? a.parsed.rows.size() : b.parsed.rows.size();
  ++(in_a ? totals.landblocks_only_a : totals.landblocks_only_b);
  (in_a ? totals.only_a : totals.only_b) += n;
  if (options.json) {
    open_record(out, "landblock", label);
    put(out, ",\"status\":\"only_{}\",\"a_objects\":{},\"b_objects\":{}}}\n", side_key(in_a),
        a.parsed.rows.size(), b.parsed.rows.size());
  } else {
    put(out, "{}: only in {} ({} object{})\n", label, side_name(in_a), n, n == 1 ? "" : "s");
  }
}

// Digest checks, parsing and comparison of one landblock's pair of files.
common::ErrorOr<void> diff_landblock(const DiffOptions& options, std::string_view label,
                                     SideFile& a, SideFile& b, LandblockComparer& comparer,
                                     DiffTotals& totals, std::string& out) {
  STREWMILL_TRY(parse_side(a));
  STREWMILL_TRY(parse_side(b, &a));
  if (a.file.present || b.file.present) ++totals.landblocks;
  for (const bool side_a : {true, false}) {
    const SideFile& s = side_a ? a : b;
    if (s.file.verdict == FileVerdict::ok) continue;
    ++totals.digest_problems;
    report_digest(options, label, side_a, s.file, out);
  }
  if (!a.file.present && !b.file.present) return {};
  if (b.same_as_twin) {
    totals.objects_a += a.parsed.rows.size();
    totals.objects_b += a.parsed.rows.size();
  } else if (a.readable && b.readable) {
    comparer.compare(label, a, b, out);
  } else {
    report_one_sided(options, label, a, b, totals, out);
  }
  return {};
}

// ---------------------------------------------------------------- provenance

// A provenance file that is there but unusable cannot be compared: an error.
common::ErrorOr<void> check_provenance(const BakeDir& d) {
  const bakefiles::ProvenanceProblem& p = d.provenance_problem();
  if (d.provenance() || p.missing) return {};
  const std::string path = common::display_path(d.provenance_path());
  if (p.line != 0)
    return common::fail(Error(fmt::format("{}:{}:{}: {}", path, p.line, p.column, p.message)));
  return common::fail(Error(fmt::format("{}: {}", path, p.message)));
}

common::ErrorOr<void> diff_provenance(const BakeDir& a, const BakeDir& b,
                                      const DiffOptions& options, DiffTotals& totals,
                                      std::string& out) {
  STREWMILL_TRY(check_provenance(a));
  STREWMILL_TRY(check_provenance(b));
  const std::optional<Provenance>& pa = a.provenance();
  const std::optional<Provenance>& pb = b.provenance();
  if (!pa || !pb) {
    if (pa || pb) ++totals.provenance_differences;
    const std::string_view where = !pa && !pb ? "both" : (!pa ? "a" : "b");
    if (options.json) {
      put(out, "{{\"type\":\"provenance_missing\",\"side\":\"{}\"}}\n", where);
    } else {
      put(out, "{}: missing in {}{}\n", bakefiles::kProvenanceFileName,
          where == "both" ? "both" : side_name(where == "a"),
          where == "both" ? " (nothing to compare)" : "");
    }
    return {};
  }
  bool header = false;
  for (std::size_t i = 0; i < kProvenanceLines; ++i) {
    const std::string va = pa->value_text(i);
    const std::string vb = pb->value_text(i);
    if (va == vb) continue;
    ++totals.provenance_differences;
    if (options.json) {
      put(out,
          "{{\"type\":\"provenance\",\"key\":\"{}\",\"category\":\"{}\",\"a\":", kProvenanceKeys[i],
          provenance_category(i));
      put_json_string(out, va);
      out += ",\"b\":";
      put_json_string(out, vb);
      out += "}\n";
      continue;
    }
    if (!header) {
      put(out, "{} differs:\n", bakefiles::kProvenanceFileName);
      header = true;
    }
    const bool digest = provenance_category(i) == "input";
    put(out, "  {} {}: A {}, B {}\n", provenance_category(i), kProvenanceKeys[i],
        digest ? short_digest(va) : std::string_view(va),
        digest ? short_digest(vb) : std::string_view(vb));
  }
  return {};
}

// ---------------------------------------------------------------- whole runs

std::string landblock_label(std::uint16_t lb) { return fmt::format("0x{:04X}", lb); }

common::ErrorOr<void> diff_dirs(const fs::path& a, const fs::path& b, const DiffOptions& options,
                                DiffTotals& totals, cli::ReportSink& sink) {
  STREWMILL_TRY_ASSIGN(const BakeDir da, open_bake_dir(a));
  STREWMILL_TRY_ASSIGN(const BakeDir db, open_bake_dir(b));
  STREWMILL_TRY(diff_provenance(da, db, options, totals, sink.out()));
  STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
  LandblockComparer comparer(options, totals);
  SideFile sa, sb;
  // Both listings in increasing order, merged.
  const std::vector<std::uint16_t>& la = da.landblocks();
  const std::vector<std::uint16_t>& lb = db.landblocks();
  std::size_t i = 0, j = 0;
  while (i < la.size() || j < lb.size()) {
    const std::uint16_t id = j == lb.size() || (i < la.size() && la[i] <= lb[j]) ? la[i] : lb[j];
    if (i < la.size() && la[i] == id) ++i;
    if (j < lb.size() && lb[j] == id) ++j;
    da.load(id, sa.file, hasher);
    db.load(id, sb.file, hasher);
    const std::string label = landblock_label(id);
    STREWMILL_TRY(diff_landblock(options, label, sa, sb, comparer, totals, sink.out()));
    STREWMILL_TRY(sink.flush_if_large());
  }
  return {};
}

// Two placement files given directly: their digests are checked when the
// digest files exist beside them.
common::ErrorOr<void> diff_files(const fs::path& a, const fs::path& b, const DiffOptions& options,
                                 DiffTotals& totals, cli::ReportSink& sink) {
  STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
  LandblockComparer comparer(options, totals);
  SideFile sa, sb;
  bakefiles::load_placement_file(a, sa.file, hasher);
  bakefiles::load_placement_file(b, sb.file, hasher);
  // Named on the command line, a file that cannot be read is an error.
  for (const SideFile* s : {&sa, &sb}) {
    if (!s->file.read && !s->file.subject_is_digest) {
      return common::fail(
          Error(fmt::format("read {}: {}", common::display_path(s->file.path), s->file.detail)));
    }
  }
  std::string label;
  for (const fs::path& p : {a, b}) {
    if (const auto lb = landblock_of(p.filename().string(), kPlacementSuffix);
        lb && label.empty()) {
      label = landblock_label(*lb);
    }
  }
  if (label.empty()) label = common::display_path(a.filename());
  STREWMILL_TRY(diff_landblock(options, label, sa, sb, comparer, totals, sink.out()));
  return {};
}

// "1 landblock", "2 landblocks".
std::string counted(std::uint64_t n, std::string_view noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

void put_summary(const DiffOptions& options, const DiffTotals& t, std::string& out) {
  if (options.json) {
    put(out,
        "{{\"type\":\"summary\",\"identical\":{},\"landblocks\":{},\"landblocks_different\":{},"
        "\"landblocks_only_a\":{},\"landblocks_only_b\":{},\"landblocks_unreadable\":{},"
        "\"landblocks_compared_six_decimal\":{},\"objects_a\":{},\"objects_b\":{},\"only_a\":{},"
        "\"only_b\":{},"
        "\"changed\":{},\"changed_fields\":{},\"digest_problems\":{},\"provenance_differences\":{}}"
        "}\n",
        t.identical(), t.landblocks, t.landblocks_different, t.landblocks_only_a,
        t.landblocks_only_b, t.landblocks_unreadable, t.landblocks_six_decimal, t.objects_a,
        t.objects_b, t.only_a, t.only_b, t.changed, t.changed_fields, t.digest_problems,
        t.provenance_differences);
    return;
  }
  if (t.identical()) {
    put(out, "identical: {}, {}", counted(t.landblocks, "landblock"),
        counted(t.objects_a, "object"));
  } else {
    put(out,
        "different: {} of {} ({} only in A, {} only in B, {} unreadable); objects: {} only in A, "
        "{} only in B, {} "
        "changed ({}); {}; {}",
        t.landblocks_different, counted(t.landblocks, "landblock"), t.landblocks_only_a,
        t.landblocks_only_b, t.landblocks_unreadable, t.only_a, t.only_b, t.changed,
        counted(t.changed_fields, "field"), counted(t.digest_problems, "digest problem"),
        counted(t.provenance_differences, "provenance difference"));
  }
  if (t.landblocks_six_decimal != 0) {
    put(out, "; {} compared at six decimals (one side --bits, the other six-decimal)",
        counted(t.landblocks_six_decimal, "landblock"));
  }
  out += '\n';
}

}  // namespace

common::ErrorOr<DiffTotals> diff_bakes(const fs::path& a, const fs::path& b,
                                       const DiffOptions& options, cli::ReportSink& sink) {
  DiffTotals totals;
  struct stat st_a {
  }, st_b{};
  if (::stat(a.c_str(), &st_a) != 0)
    return common::fail(Error::os(errno).context("open " + common::display_path(a)));
  if (::stat(b.c_str(), &st_b) != 0)
    return common::fail(Error::os(errno).context("open " + common::display_path(b)));
  const bool dir_a = S_ISDIR(st_a.st_mode);
  const bool dir_b = S_ISDIR(st_b.st_mode);
  if (dir_a != dir_b) {
    return common::fail(Error(fmt::format(
        "{} is a {} and {} is not: give two bake output directories or two "
        "placement files",
        common::display_path(dir_a ? a : b), "directory", common::display_path(dir_a ? b : a))));
  }
  if (dir_a) {
    STREWMILL_TRY(diff_dirs(a, b, options, totals, sink));
  } else {
    STREWMILL_TRY(diff_files(a, b, options, totals, sink));
  }
  put_summary(options, totals, sink.out());
  STREWMILL_TRY(sink.flush());
  return totals;
}

}  // namespace strewmill::diff
