/*
 * Checks a bake output directory landblock by landblock and writes each problem straight into a
 * ReportSink. verify_bake builds a Verifier whose run() checks the directory and --dat-dir, lists
 * the bake and reads the provenance file. When archives are given and the provenance parses, it
 * checks their digests and opens a Baker. It then visits landblock ids 0 to 65535 in order,
 * checking digests and either parsing each placement file or baking it again in memory and
 * comparing the text. Problems are counted into VerifyTotals as they are reported, finish() writes
 * the summary from those counts, and the buffers are reused across landblocks.
 */
#include "apps/strewmill-verify/verify_lib.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <system_error>
#include <utility>

#include "lib/bake/baker.h"
#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/files.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/bakefiles/placement_writer.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/dat_database.h"
#include "lib/dat/dat_error.h"
#include "lib/engine/bake_mode.h"

namespace strewmill::verify {

namespace fs = std::filesystem;
using bakefiles::CheckedPlacementFile;
using bakefiles::DigestProblem;
using bakefiles::FloatForm;
using bakefiles::PlacementFile;
using bakefiles::PlacementRow;
using bakefiles::PlacementSide;
using bakefiles::RowChanges;
using common::Error;

namespace {

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// An error and its causes on one line, for a report line.
std::string one_line(const Error& e) {
  std::string s;
  // Joins the messages with ": ", so "open x" caused by "no such file" becomes "open x: no such
  // file".
  for (const std::string& m : e.chain()) {
    if (!s.empty()) s += ": ";
    s += m;
  }
  return s;
}

std::string lb_label(std::uint16_t lb) { return fmt::format("0x{:04X}", lb); }
std::string rebake(std::uint16_t lb) { return fmt::format("re-bake 0x{:04X}", lb); }

constexpr std::string_view kMixed = "the directory mixes bakes: bake into an empty directory";
constexpr std::string_view kUnfinished =
    "the bake did not finish: bake again (into an empty directory)";

std::string_view form_words(FloatForm f) {
  return f == FloatForm::bits ? "--bits patterns" : "six-decimal";
}

std::string_view short_digest(std::string_view d) { return d.substr(0, 16); }

// "N baked, M skipped" -> N (the provenance reader has checked the form).
std::uint64_t baked_count(std::string_view landblocks) {
  std::uint64_t n = 0;
  // from_chars stops at the first non-digit, so "12 baked, 3 skipped" gives 12; a failed parse
  // leaves n at 0.
  std::from_chars(landblocks.data(), landblocks.data() + landblocks.size(), n);
  return n;
}

// "0x13000000" -> 0x13000000 (form checked by the provenance reader).
std::uint32_t region_of(std::string_view did) {
  std::uint32_t v = 0;
  // Parsing starts past the first two characters and reads hexadecimal; if it fails, v stays 0.
  std::from_chars(did.data() + 2, did.data() + did.size(), v, 16);
  return v;
}

// The difference the report shows for a file that differs from a bake now:
// the one at the smallest line of the file, or, when the file only lacks
// objects, the first object it lacks.
struct FirstDifference {
  // What says which pointers are set: both for changed, file_row for only_file, now_row for
  // only_now, neither for none.
  enum class What : std::uint8_t { none, changed, only_file, only_now } what = What::none;
  const PlacementRow* file_row = nullptr;
  const PlacementRow* now_row = nullptr;
  RowChanges changes;
  // These counts cover every row of the file, not just the one picked as first.
  std::uint64_t only_file = 0, only_now = 0, changed = 0;
};

class Verifier {
 public:
  Verifier(const fs::path& dir, const VerifyOptions& options, VerifyTotals& totals,
           cli::ReportSink& sink)
      : dir_(dir), options_(options), totals_(totals), sink_(sink) {}

  common::ErrorOr<void> run() {
    if (options_.dat_dir) {
      std::error_code ec;
      // An unusable --dat-dir fails the run before any problem is reported.
      if (!fs::is_directory(*options_.dat_dir, ec)) {
        return common::fail(Error(fmt::format("--dat-dir `{}` is not a directory",
                                              common::display_path(*options_.dat_dir))));
      }
    }
    std::error_code ec;
    if (!fs::is_directory(dir_, ec)) {
      // A directory that does not exist gets the plain "not a directory" message; any other OS
      // error is returned with the path as context.
      if (ec && ec != std::errc::no_such_file_or_directory)
        return common::fail(Error::os(ec.value()).context("read " + common::display_path(dir_)));
      return common::fail(
          Error(fmt::format("`{}` is not a directory", common::display_path(dir_))));
    }
    STREWMILL_TRY_ASSIGN(const bakefiles::BakeListing listing, bakefiles::list_bake_dir(dir_));
    // One hasher is created and reused for every file and archive.
    STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
    hasher_.emplace(std::move(hasher));
    check_provenance(listing);
    // Without a parsed provenance file there is no region or mode to bake with, so the archives
    // stay closed and each file is only parsed.
    if (options_.dat_dir && provenance_) STREWMILL_TRY(open_archives());

    // listing.flags is indexed by landblock id, and 0 means nothing of that landblock is in the
    // directory.
    for (std::uint32_t id = 0; id < 65536; ++id) {
      const std::uint8_t flags = listing.flags[id];
      if (flags == 0) continue;
      check_landblock(static_cast<std::uint16_t>(id), flags);
      // Flushing between landblocks streams a long report; a failed write ends the run with that
      // error.
      STREWMILL_TRY(sink_.flush_if_large());
    }
    // Records whether files were compared with a bake now, which is true only when the baker
    // opened.
    totals_.rederived = baker_.has_value();
    finish();
    return sink_.flush();
  }

 private:
  // ------------------------------------------------------------ reporting

  // Counts a problem and writes its line: "{file}: {what}: {action}", or its
  // JSON record with `extra` (",\"key\":value..." or empty). Returns whether
  // the human report shows it, so its detail lines follow only then.
  // A parse error's place, ":{line}:{column}", goes into `at`: after the
  // file name in the human line, as "line" and "column" in `extra` for JSON.
  bool problem(Kind kind, std::optional<std::uint16_t> lb, std::string_view file,
               std::string_view what, std::string_view action, std::string_view extra = {},
               std::string_view at = {}) {
    const auto k = static_cast<std::size_t>(kind);
    // Every problem is counted, including those the human report hides and those written as JSON.
    ++totals_.by_kind[k];
    ++totals_.problems;
    std::string& out = sink_.out();
    if (options_.json) {
      out += "{\"type\":\"problem\",\"kind\":";
      bakefiles::append_json_string(out, kind_key(kind));
      if (lb) put(out, ",\"landblock\":\"0x{:04X}\"", *lb);
      out += ",\"file\":";
      bakefiles::append_json_string(out, file);
      out += ",\"problem\":";
      bakefiles::append_json_string(out, what);
      out += ",\"action\":";
      bakefiles::append_json_string(out, action);
      // extra is a raw JSON fragment starting with a comma; callers build it with escaped strings.
      out += extra;
      out += "}\n";
      // JSON returns false, so callers write their detail records from options_.json rather than
      // from this result.
      return false;
    }
    // by_kind was just incremented, so with show 10 the eleventh problem of a kind is the first
    // one hidden.
    if (totals_.by_kind[k] > options_.show) {
      ++hidden_[k];
      return false;
    }
    put(out, "{}{}: {}: {}\n", file, at, what, action);
    return true;
  }

  std::string path_text(const fs::path& p) const { return common::display_path(p); }

  // ------------------------------------------------------------ provenance and archives

  void check_provenance(const bakefiles::BakeListing& listing) {
    const fs::path path = dir_ / bakefiles::kProvenanceFileName;
    // Without a provenance file there is no baked count to check and nothing to bake again with.
    if (!listing.provenance) {
      problem(Kind::provenance_missing, std::nullopt, path_text(path), "missing", kUnfinished);
      return;
    }
    // Seven short lines; anything much longer is not a provenance file.
    std::string buf;
    // Reading one byte past the limit lets an over-long file be told apart by size below.
    if (auto read = common::read_regular(path, buf, 4097); !read) {
      problem(Kind::provenance_malformed, std::nullopt, path_text(path), one_line(read.error()),
              kUnfinished);
      return;
    }
    // Exactly 4096 bytes is accepted; 4097 means the file is longer than the limit.
    if (buf.size() > 4096) {
      problem(Kind::provenance_malformed, std::nullopt, path_text(path),
              "too long for a provenance file", kUnfinished);
      return;
    }
    auto p = bakefiles::parse_provenance(buf);
    if (!p) {
      const bakefiles::ParseError& e = p.error();
      problem(Kind::provenance_malformed, std::nullopt, path_text(path), e.message, kUnfinished,
              fmt::format(",\"line\":{},\"column\":{}", e.line, e.column),
              fmt::format(":{}:{}", e.line, e.column));
      return;
    }
    provenance_ = std::move(p).value();
    // values[6] holds the "N baked, M skipped" text; the provenance values are addressed by
    // position throughout.
    const std::uint64_t baked = baked_count(provenance_->values[6]);
    // Only more placement files than the baked count is reported here.
    if (listing.placement_files > baked) {
      problem(Kind::mixed_bakes, std::nullopt, path_text(path),
              fmt::format("says {} baked, but the directory holds {} placement files", baked,
                          listing.placement_files),
              kMixed,
              fmt::format(",\"baked\":{},\"placement_files\":{}", baked, listing.placement_files));
    }
  }

  // Compares the archives' digests with the provenance file's, then opens
  // them for the re-derivation. Errors: an archive that cannot be read.
  common::ErrorOr<void> open_archives() {
    const fs::path& dat_dir = *options_.dat_dir;
    const fs::path prov_path = dir_ / bakefiles::kProvenanceFileName;
    // Archive i's digest is compared with values[i]; a changed archive is reported but the
    // re-derivation still goes ahead.
    for (std::size_t i = 0; i < dat::kArchiveNames.size(); ++i) {
      const fs::path path = dat_dir / dat::kArchiveNames[i].file_name;
      // An archive that cannot be read or hashed ends the run with an error rather than a problem.
      STREWMILL_TRY_ASSIGN(const std::string digest, hasher_->digest_file(path));
      const std::string& recorded = provenance_->values[i];
      if (digest != recorded) {
        std::string extra = ",\"recorded\":";
        bakefiles::append_json_string(extra, recorded);
        extra += ",\"actual\":";
        bakefiles::append_json_string(extra, digest);
        problem(Kind::archive_changed, std::nullopt, path_text(path),
                fmt::format(
                    "not the archive the bake was made from ({} says {}, the archive is {})",
                    bakefiles::kProvenanceFileName, short_digest(recorded), short_digest(digest)),
                "re-bake into an empty directory, or give the archives the bake was made from",
                extra);
      }
    }
    // values[5] is the bake mode; an unknown mode leaves baker_ empty, so files are only parsed.
    const auto mode = engine::bake_mode_from_str(provenance_->values[5]);
    if (!mode) {
      problem(Kind::not_rederived, std::nullopt, path_text(prov_path),
              fmt::format("bake-mode `{}` is not a mode this tool bakes, so the files cannot be "
                          "compared with a bake now",
                          provenance_->values[5]),
              kUnfinished);
      return {};
    }
    mode_ = *mode;
    // Archive 0 is opened as portal_ and archive 1 as cell_; the Baker is opened over both.
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}}) {
      const fs::path path = dat_dir / dat::kArchiveNames[i].file_name;
      auto db = dat::DatDatabase::open(path);
      if (!db)
        return common::fail(dat::from_dat_error(db.error()).context("open " + path_text(path)));
      (i == 0 ? portal_ : cell_).emplace(std::move(db).value());
    }
    // values[4] is the region's id text, such as "0x13000000".
    const std::uint32_t region = region_of(provenance_->values[4]);
    auto baker = bake::Baker::open(*portal_, *cell_, region);
    // A region that cannot be loaded is reported as a problem, not an error, and the run continues
    // without re-derivation.
    if (!baker) {
      problem(Kind::not_rederived, std::nullopt, path_text(prov_path),
              fmt::format("region-did 0x{:08X} cannot be loaded from the archives ({}), so the "
                          "files cannot be compared with a bake now",
                          region, one_line(baker.error())),
              "give the archives the bake was made from");
      return {};
    }
    baker_.emplace(std::move(baker).value());
    return {};
  }

  // ------------------------------------------------------------ one landblock

  void check_landblock(std::uint16_t lb, std::uint8_t flags) {
    // file_ is reused, so every field that varies by landblock is set here before load_checked
    // fills in the rest.
    CheckedPlacementFile& f = file_;
    f.path = dir_ / bakefiles::placement_file_name(lb);
    f.digest_path = dir_ / bakefiles::digest_file_name(lb);
    f.present = (flags & bakefiles::kHasPlacement) != 0;
    f.digest_present = (flags & bakefiles::kHasDigest) != 0;
    f.digest_required = true;
    // The file is counted before any check, so unreadable and damaged files appear in the
    // summary's count too.
    if (f.present) ++totals_.placement_files;

    const bool bad_file = (flags & bakefiles::kPlacementNotFile) != 0;
    const bool bad_digest = (flags & bakefiles::kDigestNotFile) != 0;
    // A non-regular file counts as not current and skips the digest and content checks.
    if (bad_file || bad_digest) {
      ++not_current_;
      problem(Kind::unreadable, lb, path_text(bad_file ? f.path : f.digest_path),
              "not a regular file", fmt::format("remove it and {}", rebake(lb)));
      return;
    }
    // The failure names the placement file when it is present, otherwise the digest file.
    if (auto loaded = bakefiles::load_checked(f, *hasher_); !loaded) {
      ++not_current_;
      problem(Kind::unreadable, lb, path_text(f.present ? f.path : f.digest_path),
              one_line(loaded.error()), fmt::format("make it readable or {}", rebake(lb)));
      return;
    }
    // Digest problems are reported but do not stop the content checks; a digest with no placement
    // file stops here.
    report_digest(lb);
    if (!f.present) return;

    // rederive counts objects and checks the float form itself, parsing only when the text differs
    // or cannot be baked.
    if (baker_) {
      rederive(lb);
    } else if (parse_file(lb)) {
      check_form(lb, parsed_.form);
      totals_.objects += parsed_.rows.size();
    }
  }

  void report_digest(std::uint16_t lb) {
    const CheckedPlacementFile& f = file_;
    switch (f.problem) {
      case DigestProblem::none:
        return;
      case DigestProblem::missing:
        problem(Kind::digest_missing, lb, path_text(f.path), "has no digest file", rebake(lb));
        return;
      case DigestProblem::malformed:
        problem(Kind::digest_malformed, lb, path_text(f.digest_path),
                "is not 64 lower-case hexadecimal digits and a line feed", rebake(lb));
        return;
      case DigestProblem::orphan:
        problem(Kind::digest_orphan, lb, path_text(f.digest_path), "has no placement file",
                rebake(lb));
        return;
      case DigestProblem::mismatch: {
        std::string extra = ",\"expected\":";
        bakefiles::append_json_string(extra, f.expected_digest());
        extra += ",\"actual\":";
        bakefiles::append_json_string(extra, f.actual_digest);
        problem(Kind::digest_mismatch, lb, path_text(f.path),
                fmt::format("does not match its digest (digest file {}, file {})",
                            short_digest(f.expected_digest()), short_digest(f.actual_digest)),
                rebake(lb), extra);
        return;
      }
    }
  }

  // Parses the file into parsed_ (rows in key order); reports it when it
  // does not parse.
  bool parse_file(std::uint16_t lb) {
    // Fills parsed_; sorting by key afterwards lets match_by_key walk the file and the bake side
    // by side.
    auto parsed = bakefiles::parse_placement_file(file_.text, parsed_);
    if (!parsed) {
      const bakefiles::ParseError& e = parsed.error();
      std::string extra = fmt::format(",\"line\":{},\"column\":{}", e.line, e.column);
      problem(Kind::malformed, lb, path_text(file_.path), e.message, rebake(lb), extra,
              fmt::format(":{}:{}", e.line, e.column));
      return false;
    }
    bakefiles::sort_rows_by_key(parsed_);
    return true;
  }

  // One float form in the whole directory: the first file with floats sets it.
  void check_form(std::uint16_t lb, FloatForm form) {
    // A file with no floats, such as an empty one, neither sets nor breaks the directory's form.
    if (form == FloatForm::none) return;
    // The first file with floats sets the form and its landblock is remembered, so a later
    // mismatch can name that file.
    if (dir_form_ == FloatForm::none) {
      dir_form_ = form;
      dir_form_lb_ = lb;
      return;
    }
    if (form == dir_form_) return;
    problem(
        Kind::mixed_bakes, lb, path_text(file_.path),
        fmt::format("its floats are {}, but those of {} are {}", form_words(form),
                    bakefiles::placement_file_name(dir_form_lb_).string(), form_words(dir_form_)),
        kMixed);
  }

  // Bakes the landblock in memory and compares the text with the file's.
  void rederive(std::uint16_t lb) {
    auto result = baker_->bake_landblock(lb, mode_);
    // Two outcomes end here: baking fails (not_rederived), or the bake succeeds but skips the
    // landblock (stale).
    if (!result || !result->baked) {
      ++not_current_;
      if (!result) {
        problem(Kind::not_rederived, lb, path_text(file_.path),
                fmt::format("cannot be baked now: {}", one_line(result.error())),
                "check the archives");
      } else {
        problem(Kind::stale, lb, path_text(file_.path),
                fmt::format("cell.dat has no terrain record 0x{:08X} now, so a bake skips {}",
                            (std::uint32_t{lb} << 16) | 0xFFFFu, lb_label(lb)),
                fmt::format("remove the files of {}", lb_label(lb)));
      }
      // Still whole or not.
      if (parse_file(lb)) {
        check_form(lb, parsed_.form);
        totals_.objects += parsed_.rows.size();
      }
      return;
    }
    const bake::LandblockBake& now = *result;
    // The rendering form is the file's own if it has floats, else the directory's, else
    // six-decimal, so a file without floats can still match exactly.
    FloatForm form = bakefiles::sniff_float_form(file_.text);
    if (form == FloatForm::none) form = dir_form_;
    if (form == FloatForm::none) form = FloatForm::six_decimal;
    render(now, form);
    // Byte-for-byte equality with the rendered text is the currency test.
    if (now_text_ == file_.text) {
      // What the tool writes is well formed: no parse needed.
      if (!now.placements.empty()) check_form(lb, form);
      totals_.objects += now.placements.size();
      return;
    }
    ++not_current_;
    // A file that does not parse is reported only as malformed, with no difference report.
    if (!parse_file(lb)) return;
    check_form(lb, parsed_.form);
    totals_.objects += parsed_.rows.size();
    report_difference(lb, now.placements.size());
  }

  void render(const bake::LandblockBake& now, FloatForm form) {
    // Sized for the longest possible line per placement, then trimmed to the end pointer that
    // append_placement_line returns after the last line.
    now_text_.resize(now.placements.size() * bakefiles::kPlacementLineMax);
    char* p = now_text_.data();
    for (std::size_t i = 0; i < now.placements.size(); ++i) {
      p = bakefiles::append_placement_line(p, now.placements[i], now.default_script_ids[i], form);
    }
    now_text_.resize(static_cast<std::size_t>(p - now_text_.data()));
  }

  void report_difference(std::uint16_t lb, std::size_t now_objects) {
    // The tool's own text always parses.
    if (!bakefiles::parse_placement_file(now_text_, now_parsed_)) return;
    bakefiles::sort_rows_by_key(now_parsed_);
    const PlacementSide file_side{file_.text, &parsed_};
    const PlacementSide now_side{now_text_, &now_parsed_};
    // Whether floats are compared as bit patterns is decided from both sides' forms.
    const bool as_bits = bakefiles::compare_as_bits(parsed_.form, now_parsed_.form);
    FirstDifference d;
    RowChanges scratch;
    const auto better_file_line = [&](const PlacementRow& r) {
      return d.what == FirstDifference::What::none || d.what == FirstDifference::What::only_now ||
             r.line < d.file_row->line;
    };
    bakefiles::match_by_key(
        parsed_, now_parsed_,
        [&](const PlacementRow& r) {
          ++d.only_file;
          if (better_file_line(r)) {
            d.what = FirstDifference::What::only_file;
            d.file_row = &r;
          }
        },
        [&](const PlacementRow& r) {
          ++d.only_now;
          // An object missing from the file is picked only while nothing else is, and among those
          // the earliest line of the bake now wins.
          if (d.what == FirstDifference::What::none ||
              (d.what == FirstDifference::What::only_now && r.line < d.now_row->line)) {
            d.what = FirstDifference::What::only_now;
            d.now_row = &r;
          }
        },
        [&](const PlacementRow& a, const PlacementRow& b) {
          // compare_rows returns false for identical rows; otherwise scratch holds the changes and
          // is copied only if this row becomes the pick.
          if (!bakefiles::compare_rows(file_side, a, now_side, b, as_bits, scratch)) return;
          ++d.changed;
          if (better_file_line(a)) {
            d.what = FirstDifference::What::changed;
            d.file_row = &a;
            d.now_row = &b;
            d.changes = scratch;
          }
        });

    const std::string extra = fmt::format(
        ",\"file_objects\":{},\"now_objects\":{},\"only_file\":{},\"only_now\":{},"
        "\"changed\":{}",
        parsed_.rows.size(), now_objects, d.only_file, d.only_now, d.changed);
    const bool shown = problem(
        Kind::differs, lb, path_text(file_.path),
        fmt::format("differs from what the tool writes now ({} changed, {} only in the file, {} "
                    "only now; file {} objects, now {})",
                    d.changed, d.only_file, d.only_now, parsed_.rows.size(), now_objects),
        rebake(lb), extra);
    // In the human report the detail line follows only a problem that was shown.
    if (!shown && !options_.json) return;

    std::string& out = sink_.out();
    if (options_.json) {
      put_difference_json(lb, d, out);
      return;
    }
    switch (d.what) {
      case FirstDifference::What::changed: {
        const PlacementRow& r = *d.file_row;
        put(out,
            "  first difference, line {} (file -> now): cell ({},{}) idx {}, 0x{:08X}:", r.line,
            r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id);
        bakefiles::append_changes_text(out, r, *d.now_row, d.changes);
        out += '\n';
        break;
      }
      case FirstDifference::What::only_file: {
        const PlacementRow& r = *d.file_row;
        put(out, "  first difference, line {}: cell ({},{}) idx {}, 0x{:08X}: only in the file\n",
            r.line, r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id);
        break;
      }
      case FirstDifference::What::only_now: {
        const PlacementRow& r = *d.now_row;
        put(out,
            "  first difference: cell ({},{}) idx {}, 0x{:08X}: missing from the file (line {} "
            "now)\n",
            r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id, r.line);
        break;
      }
      case FirstDifference::What::none:
        // none means every row matches yet the text differs, so the line comes from the first
        // differing byte.
        put(out, "  first difference, line {}: the same objects in another order\n",
            first_differing_line());
        break;
    }
  }

  // 1-based line of the first byte where the file and the bake now differ.
  std::uint64_t first_differing_line() const {
    // With both ranges given, std::mismatch stops at the end of the shorter text; if the texts
    // first differ in the third line, two newlines precede that point and the result is 3.
    const auto [at, unused] =
        std::mismatch(file_.text.begin(), file_.text.end(), now_text_.begin(), now_text_.end());
    return 1 + static_cast<std::uint64_t>(std::count(file_.text.begin(), at, '\n'));
  }

  void put_difference_json(std::uint16_t lb, const FirstDifference& d, std::string& out) const {
    const auto open = [&](std::string_view type, const PlacementRow& r) {
      put(out,
          "{{\"type\":\"{}\",\"landblock\":\"0x{:04X}\",\"source_cell_x\":{},\"source_cell_y\":{},"
          "\"source_obj_idx\":{}",
          type, lb, r.key.cell_x, r.key.cell_y, r.key.obj_idx);
    };
    switch (d.what) {
      case FirstDifference::What::changed: {
        const PlacementRow& a = *d.file_row;
        const PlacementRow& b = *d.now_row;
        const auto field = [&](std::string_view name) {
          open("difference", a);
          put(out, ",\"line\":{},\"now_line\":{},\"field\":\"{}\"", a.line, b.line, name);
        };
        if (d.changes.obj_id) {
          field("obj_id");
          put(out, ",\"file\":\"0x{:08X}\",\"now\":\"0x{:08X}\"}}\n", a.obj_id, b.obj_id);
        }
        for (std::size_t k = 0; k < d.changes.n_floats; ++k) {
          const bakefiles::FloatChange& c = d.changes.floats[k];
          field(bakefiles::kFloatFieldNames[c.field]);
          bakefiles::append_float_change_json(out, c, "file", "now");
          out += "}\n";
        }
        if (d.changes.default_script_id) {
          field("default_script_id");
          put(out, ",\"file\":\"0x{:08X}\",\"now\":\"0x{:08X}\"}}\n", a.default_script_id,
              b.default_script_id);
        }
        break;
      }
      case FirstDifference::What::only_file:
        open("only_in", *d.file_row);
        put(out, ",\"side\":\"file\",\"obj_id\":\"0x{:08X}\",\"line\":{}}}\n", d.file_row->obj_id,
            d.file_row->line);
        break;
      case FirstDifference::What::only_now:
        open("only_in", *d.now_row);
        put(out, ",\"side\":\"now\",\"obj_id\":\"0x{:08X}\",\"line\":{}}}\n", d.now_row->obj_id,
            d.now_row->line);
        break;
      case FirstDifference::What::none:
        put(out, "{{\"type\":\"reordered\",\"landblock\":\"0x{:04X}\",\"line\":{}}}\n", lb,
            first_differing_line());
        break;
    }
  }

  // ------------------------------------------------------------ summary

  void finish() {
    std::string& out = sink_.out();
    // Currency counts as checked only when archives were given and the provenance parsed.
    const bool current_checked = options_.dat_dir.has_value() && provenance_.has_value();
    std::uint64_t currency_problems = 0;
    // These four kinds concern currency; every other kind counts against wholeness.
    for (const Kind k : {Kind::archive_changed, Kind::not_rederived, Kind::stale, Kind::differs})
      currency_problems += totals_.by_kind[static_cast<std::size_t>(k)];
    const std::uint64_t whole_problems = totals_.problems - currency_problems;
    // not_current_ also catches unreadable, malformed and stale files, so current needs both
    // counts at zero.
    const bool current = baker_.has_value() && currency_problems == 0 && not_current_ == 0;

    if (options_.json) {
      put(out,
          "{{\"type\":\"summary\",\"ok\":{},\"whole\":{},\"current\":{},\"placement_files\":{},"
          "\"objects\":{},\"problems\":{},\"kinds\":{{",
          totals_.ok(), whole_problems == 0,
          current_checked ? (current ? "true" : "false") : "null", totals_.placement_files,
          totals_.objects, totals_.problems);
      const char* sep = "";
      for (std::size_t k = 0; k < kKinds; ++k) {
        if (totals_.by_kind[k] == 0) continue;
        put(out, "{}\"{}\":{}", sep, kind_key(static_cast<Kind>(k)), totals_.by_kind[k]);
        sep = ",";
      }
      // Closes the kinds object and then the record.
      out += "}}\n";
      return;
    }
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (hidden_[k] != 0)
        put(out, "... and {} more {}\n", hidden_[k], kind_key(static_cast<Kind>(k)));
    }
    const std::string counts = fmt::format(
        "{} placement file{}, {} object{}", totals_.placement_files,
        totals_.placement_files == 1 ? "" : "s", totals_.objects, totals_.objects == 1 ? "" : "s");
    if (totals_.ok()) {
      // A set baker_ means the files were compared with a bake now, so the mode and region from
      // the provenance file are named.
      if (baker_) {
        put(out, "ok: whole and current: {}; {}, region {}\n", counts, provenance_->values[5],
            provenance_->values[4]);
      } else {
        put(out, "ok: whole: {}; not compared with the archives (no --dat-dir)\n", counts);
      }
      return;
    }
    put(out, "not ok: {} problem{} (", totals_.problems, totals_.problems == 1 ? "" : "s");
    const char* sep = "";
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (totals_.by_kind[k] == 0) continue;
      put(out, "{}{} {}", sep, kind_key(static_cast<Kind>(k)), totals_.by_kind[k]);
      sep = ", ";
    }
    put(out, "); {}\n", counts);
  }

  fs::path dir_;
  const VerifyOptions& options_;
  VerifyTotals& totals_;
  cli::ReportSink& sink_;
  std::array<std::uint64_t, kKinds> hidden_{};

  std::optional<common::Sha256Hasher> hasher_;
  std::optional<bakefiles::Provenance> provenance_;
  // The baker borrows the archives: they are declared first and outlive it.
  std::optional<dat::DatDatabase> portal_, cell_;
  std::optional<bake::Baker> baker_;
  // Meaningful only once baker_ is set; open_archives assigns it before opening the baker.
  engine::BakeMode mode_ = engine::BakeMode::AceCompat;

  // Reused from landblock to landblock.
  CheckedPlacementFile file_;
  PlacementFile parsed_, now_parsed_;
  std::string now_text_;

  // Files that are not byte for byte what a bake now writes, whatever the
  // reason (unreadable, malformed, stale, different).
  std::uint64_t not_current_ = 0;

  // dir_form_lb_ names the file that set the form in mixed_bakes messages.
  FloatForm dir_form_ = FloatForm::none;
  std::uint16_t dir_form_lb_ = 0;
};

}  // namespace

// Gives each kind the key used in reports and JSON; a value outside the enumerators gets
// "unknown".
std::string_view kind_key(Kind kind) {
  switch (kind) {
    case Kind::provenance_missing:
      return "provenance_missing";
    case Kind::provenance_malformed:
      return "provenance_malformed";
    case Kind::mixed_bakes:
      return "mixed_bakes";
    case Kind::unreadable:
      return "unreadable";
    case Kind::digest_missing:
      return "digest_missing";
    case Kind::digest_malformed:
      return "digest_malformed";
    case Kind::digest_mismatch:
      return "digest_mismatch";
    case Kind::digest_orphan:
      return "digest_orphan";
    case Kind::malformed:
      return "malformed";
    case Kind::archive_changed:
      return "archive_changed";
    case Kind::not_rederived:
      return "not_rederived";
    case Kind::stale:
      return "stale";
    case Kind::differs:
      return "differs";
  }
  return "unknown";
}

// Totals are returned only when the run completed; otherwise the run's error is returned in their
// place.
common::ErrorOr<VerifyTotals> verify_bake(const fs::path& dir, const VerifyOptions& options,
                                          cli::ReportSink& sink) {
  VerifyTotals totals;
  Verifier v(dir, options, totals, sink);
  STREWMILL_TRY(v.run());
  return totals;
}

}  // namespace strewmill::verify
