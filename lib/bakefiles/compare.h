// Comparing two parsed placement files by placement key: rows matched by
// (source_cell_x, source_cell_y, source_obj_idx), the fields of matched rows
// compared at the precision both float forms allow, float differences in
// units in the last place. The diff and verify programs both report through
// it, so the two never disagree about what "different" means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bakefiles/float_text.h"
#include "lib/bakefiles/placement_file.h"

namespace strewmill::bakefiles {

// A parsed file with the text its rows point into.
struct PlacementSide {
  std::string_view text;
  const PlacementFile* file = nullptr;
};

// Sorts the rows by key, equal keys in line order; a file as the tool
// writes it usually is in that order already and is left alone.
void sort_rows_by_key(PlacementFile& file);

// Floats are compared bit for bit unless a side is six-decimal.
inline bool compare_as_bits(FloatForm a, FloatForm b) {
  return a != FloatForm::six_decimal && b != FloatForm::six_decimal;
}

// Both sides have floats and their forms differ: compared at six decimals.
inline bool forms_differ(FloatForm a, FloatForm b) {
  return a != FloatForm::none && b != FloatForm::none && a != b;
}

// A float's text in a fixed buffer, so a change report allocates nothing.
struct FloatText {
  std::array<char, kF32TextMax> buf{};
  std::size_t len = 0;
  std::string_view view() const { return {buf.data(), len}; }
};

// One side of a float field.
struct FloatSide {
  FloatForm form = FloatForm::none;
  std::uint32_t bits = 0;  // bits form
  std::string_view text;   // as written in the file
};

// One side of a changed float field, self-contained (it outlives the file).
struct FloatValue {
  FloatForm form = FloatForm::none;
  std::uint32_t bits = 0;  // bits form
  FloatText text;          // as written in the file
};

struct FloatChange {
  std::size_t field = 0;
  FloatValue a, b;
  FloatText a_six, b_six;  // both sides as six-decimal text
  // From a to b on the ordered bit patterns; nothing when a side is NaN.
  std::optional<std::int64_t> ulps;
  bool exact = false;  // both sides bit patterns: the ulps are exact, not estimated
};

// What differs between two matched rows.
struct RowChanges {
  bool obj_id = false;
  bool default_script_id = false;
  std::array<FloatChange, kFloatFields> floats;
  std::size_t n_floats = 0;

  std::size_t count() const { return n_floats + (obj_id ? 1 : 0) + (default_script_id ? 1 : 0); }
};

// Compares two rows with the same key; true when a field differs, with the
// differences in `out`. Floats are compared bit for bit when `as_bits`,
// otherwise as the six-decimal text the tool writes.
bool compare_rows(const PlacementSide& a, const PlacementRow& ra, const PlacementSide& b,
                  const PlacementRow& rb, bool as_bits, RowChanges& out);

// Walks the rows of two files sorted by key (sort_rows_by_key) in key
// order: only_a(row) and only_b(row) for rows without a partner,
// matched(row_a, row_b) for pairs. Repeated keys pair up in line order.
template <class OnlyA, class OnlyB, class Matched>
void match_by_key(const PlacementFile& a, const PlacementFile& b, OnlyA&& only_a, OnlyB&& only_b,
                  Matched&& matched) {
  const auto& ra = a.rows;
  const auto& rb = b.rows;
  std::size_t i = 0, j = 0;
  while (i < ra.size() || j < rb.size()) {
    if (j == rb.size() || (i < ra.size() && ra[i].key < rb[j].key)) {
      only_a(ra[i++]);
    } else if (i == ra.size() || rb[j].key < ra[i].key) {
      only_b(rb[j++]);
    } else {
      matched(ra[i], rb[j]);
      ++i;
      ++j;
    }
  }
}

// " obj_id 0x.. -> 0x..; z 1.000000 -> 1.000001 (bits .. -> .., +1 ulp);
// default_script_id ..": the changes of a row, each field "a -> b", floats
// as six-decimal text with exact ("bits ...") or estimated ("~") ulps.
void append_changes_text(std::string& out, const PlacementRow& ra, const PlacementRow& rb,
                         const RowChanges& changes);

// The value part of a float change's JSON record:
// ,"{a}":"..","{b}":"..","{a}_six":"..","{b}_six":"..","ulps":N|null,"exact":B
// with the side names given (for example "a" and "b").
void append_float_change_json(std::string& out, const FloatChange& c, std::string_view a_name,
                              std::string_view b_name);

}  // namespace strewmill::bakefiles
