/*
 * Checks that a bake output directory is whole and, when archives are given, current.
 * Verifier::run opens the directory, checks the provenance against the placement file count, and
 * may compare the archive digests with those recorded. It then opens a Baker with the recorded
 * region and mode. Each landblock goes through digest verdicts, then parsing or re-derivation,
 * then a float form check. A file that differs from a fresh bake is also tried against other mode
 * and region combinations. While every differing file matches the same one, their problems are
 * held and collapsed into one baked_otherwise report. finish derives the whole and current flags
 * and, when a re-bake would mend something, builds its command.
 */
#include "lib/bakecheck/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <system_error>
#include <utility>

#include "lib/bake/baker.h"
#include "lib/bakefiles/archive_check.h"
#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/files.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/bakefiles/placement_writer.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/file.h"
#include "lib/common/json.h"
#include "lib/common/sha256.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/dat_database.h"
#include "lib/dat/dat_error.h"
#include "lib/engine/bake_mode.h"

namespace strewmill::bakecheck {

namespace fs = std::filesystem;
using bakefiles::FileVerdict;
using bakefiles::FloatForm;
using bakefiles::PlacementFile;
using bakefiles::PlacementRow;
using bakefiles::PlacementSide;
using bakefiles::RowChanges;
using common::Error;

namespace {

std::string lb_label(std::uint16_t lb) { return fmt::format("0x{:04X}", lb); }

constexpr std::string_view kMixed = "the directory mixes bakes: bake into an empty directory";
constexpr std::string_view kUnfinished =
    "the bake did not finish: bake again (into an empty directory)";
// Baking one landblock alone would rewrite the provenance for that one
// landblock: only the whole bake again mends a file and keeps the rest.
constexpr std::string_view kRebake = "bake the whole directory again (the command below)";

// check_form never passes none, so only bits and six-decimal reach this.
std::string_view form_words(FloatForm f) {
  return f == FloatForm::bits ? "--bits patterns" : "six-decimal";
}

// The first 16 hex characters are enough to tell digests apart in a message; the full digests go
// in the problem's fields.
std::string_view short_digest(std::string_view d) { return d.substr(0, 16); }

std::string_view mode_name(engine::BakeMode m) { return engine::to_string(m); }

// Another way the files may have been baked than the provenance says.
struct Alternative {
  engine::BakeMode mode;
  std::uint32_t region;
};

class Verifier {
 public:
  Verifier(const fs::path& dir, const VerifyOptions& options, VerifyTotals& totals,
           const ProblemSink& sink)
      : dir_(dir), options_(options), totals_(totals), sink_(sink) {}

  common::ErrorOr<void> run() {
    // The archive directory is checked before the bake directory is opened, so a wrong --dat-dir
    // is an error even when provenance later proves missing.
    if (options_.dat_dir) {
      std::error_code ec;
      if (!fs::is_directory(*options_.dat_dir, ec)) {
        return common::fail(Error(fmt::format("--dat-dir `{}` is not a directory",
                                              common::display_path(*options_.dat_dir))));
      }
    }
    STREWMILL_TRY_ASSIGN(bakefiles::BakeDir bake, bakefiles::BakeDir::open(dir_));
    bake_.emplace(std::move(bake));
    STREWMILL_TRY_ASSIGN(common::Sha256Hasher hasher, common::Sha256Hasher::create());
    hasher_.emplace(std::move(hasher));
    // Provenance problems are findings, not errors, so the run goes on.
    check_provenance();
    // Re-derivation needs both the archives and a usable provenance; without them files are only
    // parsed.
    if (options_.dat_dir && provenance_) STREWMILL_TRY(open_archives());

    // Landblocks are taken in the order of the directory's listing.
    for (const std::uint16_t lb : bake_->landblocks()) check_landblock(lb);
    // Runs before finish because it may send the collapsed problem that finish counts.
    finish_differences();
    finish();
    return {};
  }

 private:
  // ------------------------------------------------------------ reporting

  Problem& start(Kind kind, std::optional<std::uint16_t> lb, std::string file,
                 std::string message, std::string_view action) {
    // pending_ is a single reused slot: a reference from start stays meaningful only until the
    // next start.
    pending_ = Problem{};
    pending_.kind = kind;
    pending_.landblock = lb;
    pending_.file = std::move(file);
    pending_.message = std::move(message);
    pending_.action = std::string(action);
    return pending_;
  }

  void emit(const Problem& p) {
    // The check is a substring search, so formatted advice such as "remove it and ..." also asks
    // finish for a re-bake command.
    if (p.action.find(kRebake) != std::string::npos) rebake_mends_ = true;
    // by_kind is indexed by the enum value.
    ++totals_.by_kind[static_cast<std::size_t>(p.kind)];
    ++totals_.problems;
    sink_(p);
  }

  void problem(Kind kind, std::optional<std::uint16_t> lb, std::string file, std::string message,
               std::string_view action) {
    emit(start(kind, lb, std::move(file), std::move(message), action));
  }

  std::string path_text(const fs::path& p) const { return common::display_path(p); }

  // ------------------------------------------------------------ provenance and archives

  void check_provenance() {
    const std::string path = path_text(bake_->provenance_path());
    const bakefiles::ProvenanceProblem& pp = bake_->provenance_problem();
    // Without provenance, open_archives is skipped, so files are only parsed.
    if (!bake_->provenance()) {
      Problem& p = start(pp.missing ? Kind::provenance_missing : Kind::provenance_malformed,
                         std::nullopt, path, pp.message, kUnfinished);
      // Line and column locate a malformed provenance file's error.
      p.line = pp.line;
      p.column = pp.column;
      emit(p);
      return;
    }
    provenance_ = *bake_->provenance();
    totals_.mode = provenance_->mode_text;
    totals_.region = fmt::format("0x{:08X}", provenance_->region_did);
    const std::uint64_t baked = provenance_->baked;
    const std::uint64_t files = bake_->placement_files();
    // Equal counts leave nothing to report.
    if (files == baked) return;
    // More files than baked means files from another bake, fewer means lost files or repeated list
    // entries; for example, baked 10 with 12 files gives mixed_bakes and with 8 files gives
    // files_missing.
    Problem& p =
        files > baked
            ? start(Kind::mixed_bakes, std::nullopt, path,
                    fmt::format("says {} baked, but the directory holds {} placement files", baked,
                                files),
                    kMixed)
            : start(Kind::files_missing, std::nullopt, path,
                    fmt::format("says {} baked, but the directory holds {} placement files: files "
                                "are missing, or the bake's landblock list file named a landblock "
                                "more than once (each listing counts; a list without repeats "
                                "gives one file per baked landblock)",
                                baked, files),
                    kRebake);
    p.baked = baked;
    p.placement_files = files;
    emit(p);
  }

  // Compares the archives' digests with the provenance file's, then opens
  // them for the re-derivation. Errors: an archive that cannot be read.
  common::ErrorOr<void> open_archives() {
    const fs::path& dat_dir = *options_.dat_dir;
    const std::string prov_path = path_text(bake_->provenance_path());
    for (const bakefiles::ArchiveMismatch& m :
         bakefiles::check_archives(*provenance_, dat_dir, *hasher_)) {
      const fs::path path = dat_dir / dat::kArchiveNames[m.index].file_name;
      // An archive that cannot be read is an error, not a finding.
      if (!m.read_error.empty()) return common::fail(Error(m.read_error));
      Problem& p = start(
          Kind::archive_changed, std::nullopt, path_text(path),
          fmt::format("not the archive the bake was made from ({} says {}, the archive is {})",
                      bakefiles::kProvenanceFileName, short_digest(m.recorded),
                      short_digest(m.actual)),
          "re-bake into an empty directory, or give the archives the bake was made from");
      p.expected_digest = m.recorded;
      p.actual_digest = m.actual;
      emit(p);
    }
    // An unrecognised mode text leaves mode empty: the archives were still digest-checked, but no
    // baker is opened, so files are only parsed.
    if (!provenance_->mode) {
      problem(Kind::not_rederived, std::nullopt, prov_path,
              fmt::format("bake-mode `{}` is not a mode this tool bakes, so the files cannot be "
                          "compared with a bake now",
                          provenance_->mode_text),
              kUnfinished);
      return {};
    }
    mode_ = *provenance_->mode;
    // Index 0 is opened as the portal archive and 1 as the cell archive.
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}}) {
      const fs::path path = dat_dir / dat::kArchiveNames[i].file_name;
      auto db = dat::DatDatabase::open(path);
      if (!db)
        return common::fail(dat::from_dat_error(db.error()).context("open " + path_text(path)));
      (i == 0 ? portal_ : cell_).emplace(std::move(db).value());
    }
    const std::uint32_t region = provenance_->region_did;
    auto baker = bake::Baker::open(*portal_, *cell_, region);
    // A region that fails to load is a finding and leaves baker_ empty, so landblocks fall back to
    // parsing.
    if (!baker) {
      problem(Kind::not_rederived, std::nullopt, prov_path,
              fmt::format("region-did 0x{:08X} cannot be loaded from the archives ({}), so the "
                          "files cannot be compared with a bake now",
                          region, baker.error().one_line()),
              "give the archives the bake was made from");
      return {};
    }
    baker_.emplace(std::move(baker).value());
    // The other ways the same archives bake, tried on a differing file to
    // tell a provenance that names the wrong mode or region.
    const engine::BakeMode other =
        mode_ == engine::BakeMode::AceCompat ? engine::BakeMode::Strict : engine::BakeMode::AceCompat;
    alternatives_.push_back({other, region});
    if (region != bake::kDefaultRegionDid) {
      alternatives_.push_back({mode_, bake::kDefaultRegionDid});
      alternatives_.push_back({other, bake::kDefaultRegionDid});
    }
    return {};
  }

  // ------------------------------------------------------------ one landblock

  void check_landblock(std::uint16_t lb) {
    // file_ is reused, and load overwrites it for this landblock.
    bakefiles::LoadedLandblock& f = file_;
    bake_->load(lb, f, *hasher_);
    if (f.present) ++totals_.placement_files;

    const auto file_problem = [&](Kind kind, const fs::path& file, std::string message,
                                  std::string_view action) -> Problem& {
      Problem& p = start(kind, lb, path_text(file), std::move(message), action);
      p.verdict = f.verdict;
      return p;
    };
    // Each verdict is reported first, and then the case decides whether the file's content can
    // still be checked.
    switch (f.verdict) {
      case FileVerdict::ok:
        break;
      case FileVerdict::not_regular:
        ++not_current_;
        emit(file_problem(Kind::unreadable, f.subject(),
                          f.detail == "is a symbolic link" ? "is a symbolic link"
                                                           : "not a regular file",
                          fmt::format("remove it and {}", kRebake)));
        // A non-regular digest file leaves the placement file checkable; a non-regular placement
        // file ends the check.
        if (!f.subject_is_digest) return;
        break;
      case FileVerdict::unreadable:
        ++not_current_;
        emit(file_problem(Kind::unreadable, f.subject(), "read: " + f.detail,
                          fmt::format("make it readable or {}", kRebake)));
        // Goes on only if the placement file itself was read despite the verdict.
        if (!f.read) return;
        break;
      case FileVerdict::missing:
        emit(file_problem(Kind::digest_missing, f.path, "has no digest file", kRebake));
        break;
      case FileVerdict::malformed:
        emit(file_problem(Kind::digest_malformed, f.digest_path,
                          "is not 64 lower-case hexadecimal digits and a line feed", kRebake));
        break;
      case FileVerdict::orphan:
        emit(file_problem(Kind::digest_orphan, f.digest_path, "has no placement file", kRebake));
        // There is no placement file to check.
        return;
      case FileVerdict::mismatch: {
        Problem& p = file_problem(Kind::digest_mismatch, f.path,
                                  fmt::format("does not match its digest (digest file {}, file {})",
                                              short_digest(f.expected_digest()),
                                              short_digest(f.actual_digest)),
                                  kRebake);
        p.expected_digest = std::string(f.expected_digest());
        p.actual_digest = f.actual_digest;
        emit(p);
        break;
      }
    }
    // Whatever the verdict, nothing that was not read is checked further.
    if (!f.read) return;

    // With a baker, re-derivation takes the place of plain parsing, and the file is parsed only
    // when it differs.
    if (baker_) {
      rederive(lb);
    } else if (parse_file(lb)) {
      check_form(lb, parsed_.form);
      totals_.objects += parsed_.rows.size();
    }
  }

  // Parses the file into parsed_ (rows in key order); reports it when it
  // does not parse.
  bool parse_file(std::uint16_t lb) {
    auto parsed = bakefiles::parse_placement_file(file_.text, parsed_);
    if (!parsed) {
      const bakefiles::ParseError& e = parsed.error();
      // Reported as malformed with its position; parsed_ is then not used for this file.
      Problem& p = start(Kind::malformed, lb, path_text(file_.path), e.message, kRebake);
      p.line = e.line;
      p.column = e.column;
      emit(p);
      return false;
    }
    bakefiles::sort_rows_by_key(parsed_);
    return true;
  }

  // One float form in the whole directory: the first file with floats sets it.
  void check_form(std::uint16_t lb, FloatForm form) {
    // A file without floats neither sets nor breaks the directory's form.
    if (form == FloatForm::none) return;
    // The first landblock with floats is remembered so that a later mismatch can name its file.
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
    // Without a fresh bake the file is not current; it is still parsed to report damage and to
    // count objects.
    if (!result || !result->baked) {
      ++not_current_;
      if (!result) {
        problem(Kind::not_rederived, lb, path_text(file_.path),
                fmt::format("cannot be baked now: {}", result.error().one_line()),
                "check the archives");
      } else {
        // The message shows the terrain id as the landblock in the upper 16 bits and 0xFFFF in the
        // lower, for example 0xA9B4 gives 0xA9B4FFFF.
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
    // The fresh text must use the file's own float form for a byte comparison; a file without
    // floats takes the directory's form, or six-decimal if none is known yet.
    FloatForm form = bakefiles::sniff_float_form(file_.text);
    if (form == FloatForm::none) form = dir_form_;
    if (form == FloatForm::none) form = FloatForm::six_decimal;
    render(now, form, now_text_);
    // Equal bytes mean the file is current and needs no parse; an empty placement list has no
    // floats, so it does not set the directory form.
    if (now_text_ == file_.text) {
      // What the tool writes is well formed: no parse needed.
      if (!now.placements.empty()) check_form(lb, form);
      totals_.objects += now.placements.size();
      return;
    }
    ++not_current_;
    // A differing file that does not parse was just reported as malformed and gets no difference
    // report.
    if (!parse_file(lb)) return;
    check_form(lb, parsed_.form);
    totals_.objects += parsed_.rows.size();
    // The difference is worked out now and then either sent or held back for collapsing.
    Problem p = difference(lb, now.placements.size());
    note_alternative(lb, form);
    // note_alternative may just have flushed held_ and cleared the flag, in which case this
    // problem is sent at once.
    if (collapse_possible_) {
      held_.push_back(std::move(p));
    } else {
      emit(p);
    }
  }

  static void render(const bake::LandblockBake& now, FloatForm form, std::string& out) {
    // Sized for the worst case first, because append_placement_line writes through a raw pointer,
    // then trimmed to what was written; three placements take 3 * kPlacementLineMax bytes before
    // the trim.
    out.resize(now.placements.size() * bakefiles::kPlacementLineMax);
    char* p = out.data();
    for (std::size_t i = 0; i < now.placements.size(); ++i) {
      // Relies on default_script_ids having one entry per placement.
      p = bakefiles::append_placement_line(p, now.placements[i], now.default_script_ids[i], form);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
  }

  // Whether the differing file in file_ is what another mode or region
  // bakes; while every differing file is the same other bake, the report
  // says so once instead of once per file.
  void note_alternative(std::uint16_t lb, FloatForm form) {
    // Once one differing file fails to match, no more alternative bakes are tried.
    if (!collapse_possible_) return;
    const auto matches = [&](std::size_t k) {
      // Alternative bakers are opened only when first needed; a region that fails to load simply
      // does not match.
      if (!alt_bakers_[k]) {
        auto b = bake::Baker::open(*portal_, *cell_, alternatives_[k].region);
        if (!b) return false;
        alt_bakers_[k].emplace(std::move(b).value());
      }
      auto r = alt_bakers_[k]->bake_landblock(lb, alternatives_[k].mode);
      if (!r || !r->baked) return false;
      render(*r, form, alt_text_);
      return alt_text_ == file_.text;
    };
    // On the first differing file the alternatives are tried in order, and the first that
    // reproduces the file exactly is kept; later files are tried only against that one.
    if (!alt_) {
      alt_bakers_.resize(alternatives_.size());
      for (std::size_t k = 0; k < alternatives_.size() && !alt_; ++k) {
        if (matches(k)) alt_ = k;
      }
      if (alt_) return;
    } else if (matches(*alt_)) {
      return;
    }
    // Not one other bake: report every file as it is.
    collapse_possible_ = false;
    // Held problems are sent in their original order once collapsing is given up.
    for (const Problem& p : held_) emit(p);
    held_.clear();
  }

  void finish_differences() {
    // Held problems exist only while alt_ is set, so indexing alternatives_ with it is valid.
    if (held_.empty()) return;
    const Alternative& a = alternatives_[*alt_];
    std::string what;
    // Names only what departs from the provenance: the mode, the region or both.
    if (a.mode != mode_) what = fmt::format("in mode {}", mode_name(a.mode));
    if (a.region != provenance_->region_did) {
      if (!what.empty()) what += " ";
      what += fmt::format("with region 0x{:08X}", a.region);
    }
    std::string says;
    if (a.mode != mode_) says = fmt::format("{}", mode_name(mode_));
    if (a.region != provenance_->region_did) {
      if (!says.empty()) says += " and ";
      says += fmt::format("region 0x{:08X}", provenance_->region_did);
    }
    Problem& p = start(
        Kind::baked_otherwise, std::nullopt, path_text(bake_->provenance_path()),
        fmt::format("the files were baked {}; {} says {} ({} of {} placement files differ, each "
                    "exactly as that bake writes it)",
                    what, bakefiles::kProvenanceFileName, says, held_.size(),
                    bake_->placement_files()),
        fmt::format("bake again with the mode and region you want into an empty directory, or "
                    "{}",
                    kRebake));
    // One problem stands for all held files; files records how many.
    p.files = held_.size();
    emit(p);
    held_.clear();
  }

  Problem difference(std::uint16_t lb, std::size_t now_objects) {
    // The tool's own text always parses.
    (void)bakefiles::parse_placement_file(now_text_, now_parsed_);
    bakefiles::sort_rows_by_key(now_parsed_);
    const PlacementSide file_side{file_.text, &parsed_};
    const PlacementSide now_side{now_text_, &now_parsed_};
    const bool as_bits = bakefiles::compare_as_bits(parsed_.form, now_parsed_.form);
    Difference d;
    FirstDifference& first = d.first;
    using What = FirstDifference::What;
    RowChanges scratch;
    // The first difference reported is the earliest in the file: a row only in the new bake gives
    // way to any row with a file line.
    const auto better_file_line = [&](const PlacementRow& r) {
      return first.what == What::none || first.what == What::only_now ||
             r.line < first.file_row.line;
    };
    bakefiles::match_by_key(
        parsed_, now_parsed_,
        [&](const PlacementRow& r) {
          ++d.only_file;
          if (better_file_line(r)) {
            first.what = What::only_file;
            first.file_row = r;
          }
        },
        [&](const PlacementRow& r) {
          ++d.only_now;
          // A row only in the new bake is chosen only when nothing is chosen yet or it comes
          // earlier than the current such row.
          if (first.what == What::none ||
              (first.what == What::only_now && r.line < first.now_row.line)) {
            first.what = What::only_now;
            first.now_row = r;
          }
        },
        [&](const PlacementRow& a, const PlacementRow& b) {
          if (!bakefiles::compare_rows(file_side, a, now_side, b, as_bits, scratch)) return;
          ++d.changed;
          if (better_file_line(a)) {
            first.what = What::changed;
            first.file_row = a;
            first.now_row = b;
            first.changes = scratch;
          }
        });
    // When no row differs by key or field, the texts differ only in order or layout, so the first
    // differing line of the raw text is given instead.
    if (first.what == What::none) first.reordered_line = first_differing_line();
    d.file_objects = parsed_.rows.size();
    // The new bake's count comes from its placements.
    d.now_objects = now_objects;
    Problem p;
    p.kind = Kind::differs;
    p.landblock = lb;
    p.file = path_text(file_.path);
    p.message = fmt::format(
        "differs from what the tool writes now ({} changed, {} only in the file, {} only now; "
        "file {} objects, now {})",
        d.changed, d.only_file, d.only_now, d.file_objects, d.now_objects);
    p.action = std::string(kRebake);
    p.difference = std::move(d);
    return p;
  }

  // 1-based line of the first byte where the file and the bake now differ.
  std::uint64_t first_differing_line() const {
    const auto [at, unused] =
        std::mismatch(file_.text.begin(), file_.text.end(), now_text_.begin(), now_text_.end());
    // Counts the newlines before the mismatch; a mismatch on the third line has two before it,
    // giving 3.
    return 1 + static_cast<std::uint64_t>(std::count(file_.text.begin(), at, '\n'));
  }

  // ------------------------------------------------------------ summary

  void finish() {
    std::uint64_t currency_problems = 0;
    // Currency kinds concern matching a fresh bake; the others concern whether the directory is
    // whole.
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (is_currency_kind(static_cast<Kind>(k))) currency_problems += totals_.by_kind[k];
    }
    // The directory is whole when every problem was a currency problem.
    totals_.whole = totals_.problems == currency_problems;
    totals_.current_checked = options_.dat_dir.has_value() && provenance_.has_value();
    // Current requires a baker, no currency problem and no file found not current.
    totals_.current = baker_.has_value() && currency_problems == 0 && not_current_ == 0;
    // A command is offered only when some advice points to it and the provenance names a known
    // mode.
    if (rebake_mends_ && provenance_ && provenance_->mode) rebake_command();
  }

  // The original bake as its provenance names it: the landblocks are the
  // rectangle the files span when that accounts for every baked and skipped
  // landblock, otherwise SELECTION stands for the bake's own list.
  void rebake_command() {
    // The bounds start inverted so the first landblock sets each one; x is the high byte and y the
    // low byte.
    unsigned x_lo = 255, x_hi = 0, y_lo = 255, y_hi = 0;
    for (const std::uint16_t lb : bake_->landblocks()) {
      x_lo = std::min(x_lo, unsigned{lb} >> 8);
      x_hi = std::max(x_hi, unsigned{lb} >> 8);
      y_lo = std::min(y_lo, unsigned{lb} & 0xFFu);
      y_hi = std::max(y_hi, unsigned{lb} & 0xFFu);
    }
    std::string selection = "SELECTION";
    const std::uint64_t listed = provenance_->baked + provenance_->skipped;
    // The rectangle is used only if its area equals baked plus skipped and there are no extra
    // files; files spanning 0x0101..0x0203 cover 2 × 3 = 6 landblocks, so baked + skipped must be
    // 6.
    if (!bake_->landblocks().empty() &&
        std::uint64_t{x_hi - x_lo + 1} * (y_hi - y_lo + 1) == listed &&
        bake_->placement_files() <= provenance_->baked) {
      selection = fmt::format("0x{:02X}{:02X}..0x{:02X}{:02X}", x_lo, y_lo, x_hi, y_hi);
      totals_.rebake_exact = true;
    }
    const std::string archives =
        options_.dat_dir ? common::display_path(*options_.dat_dir) : "DAT_DIR";
    // --bits is added only when the directory's floats are bit patterns.
    totals_.rebake = fmt::format("strewmill --dat-dir {} --landblocks {} --out {} --mode {} "
                                 "--region-did 0x{:08X}{}",
                                 archives, selection, path_text(dir_), provenance_->mode_text,
                                 provenance_->region_did,
                                 dir_form_ == FloatForm::bits ? " --bits" : "");
  }

  fs::path dir_;
  const VerifyOptions& options_;
  VerifyTotals& totals_;
  const ProblemSink& sink_;
  Problem pending_;
  bool rebake_mends_ = false;  // a problem's advice is the command below

  std::optional<bakefiles::BakeDir> bake_;
  std::optional<common::Sha256Hasher> hasher_;
  std::optional<bakefiles::Provenance> provenance_;
  // The bakers borrow the archives: they are declared first and outlive them.
  std::optional<dat::DatDatabase> portal_, cell_;
  std::optional<bake::Baker> baker_;
  engine::BakeMode mode_ = engine::BakeMode::AceCompat;

  // Other bakes a differing file may be; the one every differing file so
  // far matched, and those files' problems held back until it is known.
  std::vector<Alternative> alternatives_;
  std::vector<std::optional<bake::Baker>> alt_bakers_;
  std::optional<std::size_t> alt_;
  bool collapse_possible_ = true;
  std::vector<Problem> held_;

  // Reused from landblock to landblock.
  bakefiles::LoadedLandblock file_;
  // Buffers reused for each landblock: the file's rows and the new bake's rows.
  PlacementFile parsed_, now_parsed_;
  std::string now_text_, alt_text_;

  // Files that are not byte for byte what a bake now writes, whatever the
  // reason (unreadable, malformed, stale, different).
  std::uint64_t not_current_ = 0;

  // The directory's float form and the landblock that set it, for mixed-form messages.
  FloatForm dir_form_ = FloatForm::none;
  std::uint16_t dir_form_lb_ = 0;
};

}  // namespace

// Gives the fixed text key of each Kind, with "unknown" for a value outside the enumerators.
std::string_view kind_key(Kind kind) {
  switch (kind) {
    case Kind::provenance_missing:
      return "provenance_missing";
    case Kind::provenance_malformed:
      return "provenance_malformed";
    case Kind::mixed_bakes:
      return "mixed_bakes";
    case Kind::files_missing:
      return "files_missing";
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
    case Kind::baked_otherwise:
      return "baked_otherwise";
    case Kind::not_rederived:
      return "not_rederived";
    case Kind::stale:
      return "stale";
    case Kind::differs:
      return "differs";
  }
  return "unknown";
}

// finish splits the problem totals by this to decide whether the directory is whole and whether it
// is current.
bool is_currency_kind(Kind kind) {
  switch (kind) {
    case Kind::archive_changed:
    case Kind::baked_otherwise:
    case Kind::not_rederived:
    case Kind::stale:
    case Kind::differs:
      return true;
    default:
      return false;
  }
}

common::ErrorOr<VerifyTotals> verify_bake(const fs::path& dir, const VerifyOptions& options,
                                          const ProblemSink& on_problem) {
  VerifyTotals totals;
  Verifier v(dir, options, totals, on_problem);
  // Only errors from run abort; findings reach the caller through the sink and the returned
  // totals.
  STREWMILL_TRY(v.run());
  return totals;
}

}  // namespace strewmill::bakecheck
