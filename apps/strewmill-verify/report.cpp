/*
 * Formats the verifier's problems and final totals for strewmill-verify, as human lines or JSON
 * Lines appended to a caller's string. problem() is called once per problem. In human mode it
 * counts each kind in seen_, prints only the first `show` of a kind and counts the rest in
 * hidden_. summary() then prints those hidden counts, so both calls must go to the same
 * ReportPrinter, problems first. A problem that carries a Difference also gets its first differing
 * object, as an indented line or as JSON records after the problem's own record.
 */
#include "apps/strewmill-verify/report.h"

#include <fmt/format.h>

#include <iterator>

#include "lib/bakefiles/compare.h"
#include "lib/common/json.h"

namespace strewmill::verify {

using bakecheck::FirstDifference;
using bakecheck::Kind;
using bakecheck::kind_key;
using bakecheck::kKinds;
using bakecheck::Problem;
using bakefiles::PlacementRow;
using common::append_json_string;

namespace {

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

}  // namespace

void ReportPrinter::problem(const Problem& p, std::string& out) {
  // The kind indexes seen_ and hidden_, so it must be below kKinds.
  const auto k = static_cast<std::size_t>(p.kind);
  if (json_) {
    out += "{\"type\":\"problem\",\"kind\":";
    append_json_string(out, kind_key(p.kind));
    // Optional fields appear only when set; the landblock is four upper-case hex digits, so 171
    // becomes 0x00AB.
    if (p.landblock) put(out, ",\"landblock\":\"0x{:04X}\"", *p.landblock);
    if (p.verdict) put(out, ",\"verdict\":\"{}\"", bakefiles::verdict_key(*p.verdict));
    out += ",\"file\":";
    append_json_string(out, p.file);
    out += ",\"problem\":";
    append_json_string(out, p.message);
    out += ",\"action\":";
    append_json_string(out, p.action);
    if (p.line != 0) put(out, ",\"line\":{},\"column\":{}", p.line, p.column);
    if (!p.expected_digest.empty()) {
      // For a changed archive the first digest is the one recorded for the bake, so it is keyed
      // "recorded" rather than "expected".
      out += p.kind == Kind::archive_changed ? ",\"recorded\":" : ",\"expected\":";
      append_json_string(out, p.expected_digest);
      out += ",\"actual\":";
      append_json_string(out, p.actual_digest);
    }
    // placement_files is dereferenced whenever baked is set, so a problem carrying one must carry
    // the other.
    if (p.baked) put(out, ",\"baked\":{},\"placement_files\":{}", *p.baked, *p.placement_files);
    if (p.kind == Kind::baked_otherwise) put(out, ",\"files\":{}", p.files);
    if (p.difference) {
      const bakecheck::Difference& d = *p.difference;
      put(out,
          ",\"file_objects\":{},\"now_objects\":{},\"only_file\":{},\"only_now\":{},"
          "\"changed\":{}",
          d.file_objects, d.now_objects, d.only_file, d.only_now, d.changed);
    }
    out += "}\n";
    // The difference's detail records follow the problem's own record.
    if (p.difference) difference_json(p, out);
    return;
  }
  // Example: with show 10, the eleventh problem of a kind and every later one is only counted;
  // JSON mode returns above, so it writes every problem.
  if (++seen_[k] > show_) {
    ++hidden_[k];
    return;
  }
  std::string at;
  // Without a line, `at` stays empty and the colon follows the file name directly.
  if (p.line != 0) at = fmt::format(":{}:{}", p.line, p.column);
  put(out, "{}{}: {}: {}\n", p.file, at, p.message, p.action);
  if (p.difference) difference_text(*p.difference, out);
}

void ReportPrinter::difference_text(const bakecheck::Difference& d, std::string& out) const {
  const FirstDifference& f = d.first;
  // One line per outcome; a changed object lists each differing field through append_changes_text.
  switch (f.what) {
    case FirstDifference::What::changed: {
      const PlacementRow& r = f.file_row;
      put(out, "  first difference, line {} (file -> now): cell ({},{}) idx {}, 0x{:08X}:",
          r.line, r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id);
      bakefiles::append_changes_text(out, r, f.now_row, f.changes);
      out += '\n';
      break;
    }
    case FirstDifference::What::only_file: {
      const PlacementRow& r = f.file_row;
      put(out, "  first difference, line {}: cell ({},{}) idx {}, 0x{:08X}: only in the file\n",
          r.line, r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id);
      break;
    }
    case FirstDifference::What::only_now: {
      const PlacementRow& r = f.now_row;
      put(out,
          "  first difference: cell ({},{}) idx {}, 0x{:08X}: missing from the file (line {} "
          "now)\n",
          r.key.cell_x, r.key.cell_y, r.key.obj_idx, r.obj_id, r.line);
      break;
    }
    // none means the same objects sit in another order, so only the first differing line can be
    // named.
    case FirstDifference::What::none:
      put(out, "  first difference, line {}: the same objects in another order\n",
          f.reordered_line);
      break;
  }
}

void ReportPrinter::difference_json(const Problem& p, std::string& out) const {
  const FirstDifference& d = p.difference->first;
  // A problem without a landblock gets 0x0000 in these records.
  const std::uint16_t lb = p.landblock.value_or(0);
  const auto open = [&](std::string_view type, const PlacementRow& r) {
    put(out,
        "{{\"type\":\"{}\",\"landblock\":\"0x{:04X}\",\"source_cell_x\":{},\"source_cell_y\":{},"
        "\"source_obj_idx\":{}",
        type, lb, r.key.cell_x, r.key.cell_y, r.key.obj_idx);
  };
  // Follows difference_text case by case, but writes one record per changed field, with values
  // keyed "file" and "now".
  switch (d.what) {
    case FirstDifference::What::changed: {
      const PlacementRow& a = d.file_row;
      const PlacementRow& b = d.now_row;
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
      open("only_in", d.file_row);
      put(out, ",\"side\":\"file\",\"obj_id\":\"0x{:08X}\",\"line\":{}}}\n", d.file_row.obj_id,
          d.file_row.line);
      break;
    case FirstDifference::What::only_now:
      open("only_in", d.now_row);
      put(out, ",\"side\":\"now\",\"obj_id\":\"0x{:08X}\",\"line\":{}}}\n", d.now_row.obj_id,
          d.now_row.line);
      break;
    case FirstDifference::What::none:
      put(out, "{{\"type\":\"reordered\",\"landblock\":\"0x{:04X}\",\"line\":{}}}\n", lb,
          d.reordered_line);
      break;
  }
}

void ReportPrinter::summary(const bakecheck::VerifyTotals& t, bool dat_dir_given,
                            std::string& out) {
  if (json_) {
    put(out,
        "{{\"type\":\"summary\",\"ok\":{},\"whole\":{},\"current\":{},\"placement_files\":{},"
        "\"objects\":{},\"problems\":{},\"kinds\":{{",
        t.ok(), t.whole, t.current_checked ? (t.current ? "true" : "false") : "null",
        t.placement_files, t.objects, t.problems);
    const char* sep = "";
    // Only kinds with a non-zero count appear, joined by commas; sep is empty before the first.
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (t.by_kind[k] == 0) continue;
      put(out, "{}\"{}\":{}", sep, kind_key(static_cast<Kind>(k)), t.by_kind[k]);
      sep = ",";
    }
    out += "}";
    // The re-bake command is included only when the verdict is not ok and a command exists.
    if (!t.ok() && !t.rebake.empty()) {
      out += ",\"rebake\":";
      append_json_string(out, t.rebake);
    }
    out += "}\n";
    return;
  }
  // These counts come from problem() calls on this same printer, so they are zero in JSON mode.
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (hidden_[k] != 0)
      put(out, "... and {} more {}\n", hidden_[k], kind_key(static_cast<Kind>(k)));
  }
  const std::string counts = fmt::format(
      "{} placement file{}, {} object{}", t.placement_files, t.placement_files == 1 ? "" : "s",
      t.objects, t.objects == 1 ? "" : "s");
  if (t.ok()) {
    if (t.current) {
      put(out,
          "ok: whole and current: {}; {}, region {}: every file matches its digest and is what "
          "the tool writes from these archives now\n",
          counts, t.mode, t.region);
    } else {
      put(out,
          "ok: whole: {}; each matches its digest, as many as bake-source.sha256 says were baked, "
          "one float form; not compared with the archives (no --dat-dir), so a file swapped for "
          "the same landblock's file of another bake of the same archives goes unseen\n",
          counts);
    }
    return;
  }
  // Example: one digest_missing and two differs give "not ok: 3 problems (digest_missing 1,
  // differs 2); ..." with kinds in enumeration order.
  put(out, "not ok: {} problem{} (", t.problems, t.problems == 1 ? "" : "s");
  const char* sep = "";
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (t.by_kind[k] == 0) continue;
    put(out, "{}{} {}", sep, kind_key(static_cast<Kind>(k)), t.by_kind[k]);
    sep = ", ";
  }
  put(out, "); {}\n", counts);
  if (!t.rebake.empty()) {
    put(out, "to bake the directory again as bake-source.sha256 says:\n  {}\n", t.rebake);
    // The placeholder notes explain the parts of the command the files cannot supply.
    if (!t.rebake_exact)
      out += "  (SELECTION: the bake's own --landblocks, which the files do not tell)\n";
    if (!dat_dir_given) out += "  (DAT_DIR: the archives the bake was made from)\n";
  }
}

}  // namespace strewmill::verify
