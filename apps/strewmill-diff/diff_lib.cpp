/*
 * Turns the stream of events from bakecheck::diff_bakes into either a human report or JSON Lines
 * records, all appended to the sink's buffer. Printer is the callback that receives each event and
 * picks a print overload by the event's pointer type. Object differences are held in a
 * per-landblock buffer and emitted right after their landblock's own line; the buffer and the
 * --show counters then reset. The outer diff_bakes flushes the sink after each landblock record
 * and stops flushing on the first write error. It adds a summary from the returned totals only
 * when the comparison and every flush succeeded.
 */
#include "apps/strewmill-diff/diff_lib.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lib/bakefiles/bake_dir.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/files.h"
#include "lib/bakefiles/float_text.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/json.h"

namespace strewmill::diff {

using bakecheck::FileProblem;
using bakecheck::LandblockDifference;
using bakecheck::ObjectDifference;
using bakecheck::ProvenanceLine;
using bakecheck::ProvenanceMissing;
using bakefiles::FileVerdict;
using bakefiles::float_form_name;
using bakefiles::kFloatFieldNames;
using bakefiles::PlacementRow;

namespace {

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  // Formatting through a back_inserter writes straight onto the end of `out`, with no temporary
  // string per call.
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

void put_json_string(std::string& out, std::string_view s) { common::append_json_string(out, s); }

// A JSON record's opening: {"type":"...","landblock":"..."
void open_record(std::string& out, std::string_view type, std::string_view label) {
  // The record is left unclosed so each caller appends its own fields and the closing brace; an
  // empty label leaves the landblock key out entirely.
  out += "{\"type\":";
  put_json_string(out, type);
  if (!label.empty()) {
    out += ",\"landblock\":";
    put_json_string(out, label);
  }
}

// side_name gives the capital letter used in the human report, side_key the lower-case value used
// in JSON.
std::string_view side_name(bool a) { return a ? "A" : "B"; }
std::string_view side_key(bool a) { return a ? "a" : "b"; }

// Digests are shown by their first 16 characters; substr clamps the count, so a shorter string
// comes back whole.
std::string_view short_digest(std::string_view d) { return d.substr(0, 16); }

// Prints the comparison's findings as they come. Object differences come
// before their landblock's record, which the report shows first, so they
// gather per landblock until it arrives.
class Printer {
 public:
  Printer(const DiffOptions& options, std::string& out) : options_(options), out_(out) {}

  void operator()(const bakecheck::DiffEvent& e) {
    // DiffEvent holds const pointers, so the visitor dereferences and overload resolution on the
    // pointed-to type picks the print below; each alternative needs a matching print or this does
    // not compile.
    std::visit([&](const auto* v) { print(*v); }, e);
  }

 private:
  void print(const ProvenanceMissing& m) {
    // "both" when neither side has the file, otherwise the side that lacks it; for example in_a
    // true and in_b false gives "b".
    const std::string_view where = !m.in_a && !m.in_b ? "both" : (!m.in_a ? "a" : "b");
    if (options_.json) {
      put(out_, "{{\"type\":\"provenance_missing\",\"side\":\"{}\"}}\n", where);
    } else {
      // For a one-sided miss, side_name(where == "a") turns "a" into "A" and "b" into "B"; only
      // "both" gets the note that there is nothing to compare.
      put(out_, "{}: missing in {}{}\n", bakefiles::kProvenanceFileName,
          where == "both" ? "both" : side_name(where == "a"),
          where == "both" ? " (nothing to compare)" : "");
    }
  }

  void print(const ProvenanceLine& p) {
    // p.key indexes kProvenanceKeys directly, so it must lie within that table.
    const std::string_view key = bakefiles::kProvenanceKeys[p.key];
    const std::string_view category = bakefiles::provenance_category(p.key);
    if (options_.json) {
      put(out_, "{{\"type\":\"provenance\",\"key\":\"{}\",\"category\":\"{}\",\"a\":", key,
          category);
      put_json_string(out_, p.a);
      out_ += ",\"b\":";
      put_json_string(out_, p.b);
      out_ += "}\n";
      return;
    }
    // The header is printed once per run, before the first human provenance line, since
    // provenance_header_ is never reset.
    if (!provenance_header_) {
      put(out_, "{} differs:\n", bakefiles::kProvenanceFileName);
      provenance_header_ = true;
    }
    // Values in the "input" category are shortened to 16 characters; every other category prints
    // in full.
    const bool digest = category == "input";
    put(out_, "  {} {}: A {}, B {}\n", category, key,
        digest ? short_digest(p.a) : std::string_view(p.a),
        digest ? short_digest(p.b) : std::string_view(p.b));
  }

  void print(const FileProblem& s) {
    if (options_.json) {
      // File problems go out as records of type "digest", carrying the landblock label when it is
      // non-empty.
      open_record(out_, "digest", s.label);
      put(out_, ",\"side\":\"{}\",\"problem\":\"{}\",\"file\":", side_key(s.side_a),
          bakefiles::verdict_key(s.verdict));
      put_json_string(out_, s.file);
      if (!s.detail.empty()) {
        out_ += ",\"error\":";
        put_json_string(out_, s.detail);
      }
      // Only a mismatch carries both digests; other verdicts add at most the error detail.
      if (s.verdict == FileVerdict::mismatch) {
        out_ += ",\"expected\":";
        put_json_string(out_, s.expected_digest);
        out_ += ",\"actual\":";
        put_json_string(out_, s.actual_digest);
      }
      out_ += "}\n";
      return;
    }
    // The label and side come first; the switch below finishes the line with a sentence chosen by
    // the verdict.
    put(out_, "{}: {}: ", s.label, side_name(s.side_a));
    switch (s.verdict) {
      case FileVerdict::mismatch:
        put(out_,
            "placement file does not match its digest (interrupted bake?): digest file {}, file "
            "{}\n",
            short_digest(s.expected_digest), short_digest(s.actual_digest));
        break;
      case FileVerdict::missing:
        out_ += "placement file has no digest file\n";
        break;
      case FileVerdict::malformed:
        out_ += "digest file is not 64 lower-case hexadecimal digits and a line feed\n";
        break;
      case FileVerdict::orphan:
        out_ += "digest file without a placement file\n";
        break;
      // These two verdicts have no fixed sentence and print the file name and its error detail
      // instead.
      case FileVerdict::not_regular:
      case FileVerdict::unreadable:
        put(out_, "{} {}\n", s.file, s.detail);
        break;
      case FileVerdict::ok:
        break;
    }
  }

  // Whether the next human detail line is within --show.
  bool take_slot() {
    // Example: with show 5, the first five detail lines of a landblock take slots and the sixth
    // and later are only counted in hidden_, which becomes the "... and N more" line; show 0 hides
    // every detail line.
    if (shown_ < options_.show) {
      ++shown_;
      return true;
    }
    ++hidden_;
    return false;
  }

  // Writes into details_ rather than out_, because object records wait for their landblock's
  // record.
  void put_key_json(const PlacementRow& r) {
    put(details_, ",\"source_cell_x\":{},\"source_cell_y\":{},\"source_obj_idx\":{}", r.key.cell_x,
        r.key.cell_y, r.key.obj_idx);
  }

  // Object differences go into details_, never out_, so they are printed after the landblock line
  // that arrives later.
  void print(const ObjectDifference& o) {
    // An unchanged difference is an object present on one side only; side_a picks which row holds
    // it.
    if (!o.changed) {
      const PlacementRow& r = o.side_a ? o.a : o.b;
      if (options_.json) {
        open_record(details_, "only_in", o.label);
        put(details_, ",\"side\":\"{}\"", side_key(o.side_a));
        put_key_json(r);
        // The doubled brace closes the record; obj_id is written as eight upper-case hex digits
        // with leading zeros.
        put(details_, ",\"obj_id\":\"0x{:08X}\",\"line\":{}}}\n", r.obj_id, r.line);
      } else if (take_slot()) {
        put(details_, "  only in {}: cell ({},{}) idx {}, 0x{:08X}, line {}\n", side_name(o.side_a),
            r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id, r.line);
      }
      return;
    }
    const PlacementRow& ra = o.a;
    const PlacementRow& rb = o.b;
    // JSON gets one "changed" record per differing field, each repeating the key and both line
    // numbers, and --show does not limit them.
    if (options_.json) {
      const auto open = [&](std::string_view field) {
        open_record(details_, "changed", o.label);
        put_key_json(ra);
        put(details_, ",\"a_line\":{},\"b_line\":{},\"field\":\"{}\"", ra.line, rb.line, field);
      };
      if (o.changes.obj_id) {
        open("obj_id");
        put(details_, ",\"a\":\"0x{:08X}\",\"b\":\"0x{:08X}\"}}\n", ra.obj_id, rb.obj_id);
      }
      // Only the first n_floats entries of floats hold changes.
      for (std::size_t k = 0; k < o.changes.n_floats; ++k) {
        const bakefiles::FloatChange& c = o.changes.floats[k];
        open(kFloatFieldNames[c.field]);
        bakefiles::append_float_change_json(details_, c, "a", "b");
        details_ += "}\n";
      }
      if (o.changes.default_script_id) {
        open("default_script_id");
        put(details_, ",\"a\":\"0x{:08X}\",\"b\":\"0x{:08X}\"}}\n", ra.default_script_id,
            rb.default_script_id);
      }
      return;
    }
    // A changed object takes a single slot however many of its fields differ.
    if (!take_slot()) return;
    put(details_, "  changed: cell ({},{}) idx {}, 0x{:08X}:", ra.key.cell_x, ra.key.cell_y,
        ra.key.obj_idx, ra.obj_id);
    bakefiles::append_changes_text(details_, ra, rb, o.changes);
    details_ += '\n';
  }

  // Landblock records go to out_ and are followed by whatever details_ gathered for that
  // landblock.
  void print(const LandblockDifference& d) {
    using Status = LandblockDifference::Status;
    switch (d.status) {
      case Status::different: {
        // Tells whether floats were compared as bit patterns or at six decimals.
        const std::string_view compared = d.as_bits ? "bits" : "six-decimal";
        if (options_.json) {
          open_record(out_, "landblock", d.label);
          put(out_,
              ",\"status\":\"different\",\"a_objects\":{},\"b_objects\":{},\"only_a\":{},"
              "\"only_b\":{},\"changed\":{},\"changed_fields\":{},\"compared\":\"{}\"}}\n",
              d.a_objects, d.b_objects, d.only_a, d.only_b, d.changed, d.changed_fields,
              compared);
        } else {
          put(out_, "{}: {} only in A, {} only in B, {} changed (A {} objects, B {})", d.label,
              d.only_a, d.only_b, d.changed, d.a_objects, d.b_objects);
          // The six-decimal note appears only when the two sides' float forms differ.
          if (bakefiles::forms_differ(d.a_form, d.b_form)) {
            put(out_, "; compared at six decimals (A {}, B {})", float_form_name(d.a_form),
                float_form_name(d.b_form));
          }
          out_ += '\n';
        }
        // Only the different case emits the gathered details; the reset after the switch discards
        // them for every status.
        out_ += details_;
        if (hidden_ != 0) put(out_, "  ... and {} more\n", hidden_);
        break;
      }
      case Status::unreadable:
        // Each side with a non-empty reason gets its own record or line, so a landblock damaged on
        // both sides yields two.
        for (const bool side_a : {true, false}) {
          const std::string& why = side_a ? d.unreadable_a : d.unreadable_b;
          if (why.empty()) continue;
          if (options_.json) {
            open_record(out_, "landblock", d.label);
            put(out_, ",\"status\":\"unreadable\",\"side\":\"{}\",\"error\":", side_key(side_a));
            put_json_string(out_, why);
            out_ += "}\n";
          } else {
            put(out_, "{}: cannot compare, {}'s placement file is damaged: {}\n", d.label,
                side_name(side_a), why);
          }
        }
        break;
      case Status::only_a:
      case Status::only_b: {
        const bool in_a = d.status == Status::only_a;
        // n is the object count of the side that has the landblock, used for the singular or
        // plural.
        const std::uint64_t n = in_a ? d.a_objects : d.b_objects;
        if (options_.json) {
          open_record(out_, "landblock", d.label);
          put(out_, ",\"status\":\"only_{}\",\"a_objects\":{},\"b_objects\":{}}}\n",
              side_key(in_a), d.a_objects, d.b_objects);
        } else {
          put(out_, "{}: only in {} ({} object{})\n", d.label, side_name(in_a), n,
              n == 1 ? "" : "s");
        }
        break;
      }
    }
    // Resetting after each landblock record is what makes --show a per-landblock bound rather than
    // a per-run one.
    details_.clear();
    shown_ = 0;
    hidden_ = 0;
  }

  // Both references must outlive the Printer; diff_bakes keeps the options and the sink alive for
  // the whole comparison.
  const DiffOptions& options_;
  std::string& out_;
  bool provenance_header_ = false;
  std::string details_;  // the landblock at hand's object differences
  std::size_t shown_ = 0;
  // Lines refused by take_slot in the current landblock.
  std::uint64_t hidden_ = 0;
};

// "1 landblock", "2 landblocks".
std::string counted(std::uint64_t n, std::string_view noun) {
  // Example: counted(1, "landblock") gives "1 landblock", counted(3, "field") gives "3 fields",
  // and 0 takes the plural.
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

void put_summary(const DiffOptions& options, const DiffTotals& t, std::string& out) {
  // The JSON summary carries every counter whether or not the bakes are identical.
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
  // An identical result prints only the landblock count and side A's object count.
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
  // The six-decimal note is added in both cases, before the one closing newline.
  if (t.landblocks_six_decimal != 0) {
    put(out, "; {} compared at six decimals (one side --bits, the other six-decimal)",
        counted(t.landblocks_six_decimal, "landblock"));
  }
  out += '\n';
}

}  // namespace

common::ErrorOr<DiffTotals> diff_bakes(const std::filesystem::path& a,
                                       const std::filesystem::path& b, const DiffOptions& options,
                                       cli::ReportSink& sink) {
  // The printer writes into the sink's buffer, which the callback flushes whenever it grows large.
  Printer printer(options, sink.out());
  std::optional<common::Error> write_error;
  // The callback receives each event in the order the comparison produces them.
  auto totals = bakecheck::diff_bakes(a, b, [&](const bakecheck::DiffEvent& e) {
    printer(e);
    // Flushed between landblocks, so a long report streams.
    if (std::holds_alternative<const LandblockDifference*>(e) && !write_error) {
      if (auto flushed = sink.flush_if_large(); !flushed) write_error = flushed.error();
    }
  });
  // A comparison error takes precedence over a write error and returns without a summary.
  if (!totals) return totals;
  // A write error fails the run even though the comparison itself finished.
  if (write_error) return common::fail(std::move(*write_error));
  put_summary(options, *totals, sink.out());
  // The final flush writes the summary and anything still buffered; its failure is returned as the
  // run's error.
  STREWMILL_TRY(sink.flush());
  return totals;
}

}  // namespace strewmill::diff
