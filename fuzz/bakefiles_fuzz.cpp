// Fuzzes the readers of a bake's files: the input is read as a placement
// file and as a provenance file. Both readers accept exactly one spelling of
// each value, so whatever they accept must print back to the same bytes;
// a parsed file compared with itself has no difference; the float form told
// from the first value agrees with the parser's.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/bakefiles/provenance.h"

using namespace strewmill;

namespace {

void placement_file(std::string_view text) {
  static bakefiles::PlacementFile parsed;  // reused, as the programs reuse theirs
  auto r = bakefiles::parse_placement_file(text, parsed);
  if (!r) {
    FUZZ_CHECK(r.error().line >= 1 && r.error().column >= 1);
    (void)r.error().located("0xA9B4.scenery.jsonl");
    return;
  }
  std::string again;
  for (const bakefiles::PlacementRow& row : parsed.rows) {
    fmt::format_to(std::back_inserter(again), "{{\"obj_id\":\"0x{:08X}\"", row.obj_id);
    for (std::size_t f = 0; f < bakefiles::kFloatFields; ++f) {
      FUZZ_CHECK(row.text_at[f] + row.text_len[f] <= text.size());
      fmt::format_to(std::back_inserter(again), ",\"{}\":{}", bakefiles::kFloatFieldNames[f],
                     row.text(text, f));
      if (parsed.form == bakefiles::FloatForm::bits)
        FUZZ_CHECK(row.text(text, f) == std::to_string(row.bits[f]));
    }
    fmt::format_to(std::back_inserter(again),
                   ",\"source_cell_x\":{},\"source_cell_y\":{},\"source_obj_idx\":{},"
                   "\"default_script_id\":\"0x{:08X}\"}}\n",
                   row.key.cell_x, row.key.cell_y, row.key.obj_idx, row.default_script_id);
  }
  FUZZ_CHECK(again == text);
  FUZZ_CHECK(bakefiles::sniff_float_form(text) == parsed.form);

  bakefiles::sort_rows_by_key(parsed);
  const bakefiles::PlacementSide side{text, &parsed};
  const bool as_bits = bakefiles::compare_as_bits(parsed.form, parsed.form);
  bakefiles::RowChanges changes;
  bakefiles::match_by_key(
      parsed, parsed, [](const bakefiles::PlacementRow&) { FUZZ_CHECK(false); },
      [](const bakefiles::PlacementRow&) { FUZZ_CHECK(false); },
      [&](const bakefiles::PlacementRow& a, const bakefiles::PlacementRow& b) {
        FUZZ_CHECK(!bakefiles::compare_rows(side, a, side, b, as_bits, changes));
      });
}

void provenance_file(std::string_view text) {
  auto p = bakefiles::parse_provenance(text);
  if (!p) {
    FUZZ_CHECK(p.error().line >= 1 && p.error().line <= bakefiles::kProvenanceLines + 1);
    return;
  }
  std::string again;
  for (std::size_t i = 0; i < bakefiles::kProvenanceLines; ++i)
    again += fmt::format("{}\t{}\n", bakefiles::kProvenanceKeys[i], p->value_text(i));
  FUZZ_CHECK(again == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  placement_file(text);
  provenance_file(text);
  return 0;
}
