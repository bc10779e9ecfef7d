/*
 * Compares the fields of two placement rows that share a key and writes what differs as text or
 * JSON. Rows are first put in key order by sort_rows_by_key; compare_rows then tests each float
 * field with float_equal and only builds FloatChange reports, through describe_change, for the
 * fields that differ. Those reports copy their texts into fixed buffers, so they stay valid after
 * the parsed files are gone, and append_changes_text and append_float_change_json format them.
 */
#include "lib/bakefiles/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <iterator>
#include <system_error>

#include "lib/common/json.h"

namespace strewmill::bakefiles {

namespace {

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// The six-decimal text of a bits-form value, exactly as the tool writes it.
FloatText six_of_bits(std::uint32_t bits) {
  // The returned length is how far append_f32_six_sig advanced past the start of the buffer.
  FloatText t;
  t.len = static_cast<std::size_t>(append_f32_six_sig(t.buf.data(), std::bit_cast<float>(bits)) -
                                   t.buf.data());
  return t;
}

FloatText copy_text(std::string_view s) {
  FloatText t;
  // Text longer than the buffer is cut to the buffer's size rather than overflowing it.
  t.len = std::min(s.size(), t.buf.size());
  std::copy_n(s.data(), t.len, t.buf.data());
  return t;
}

bool is_nan_bits(std::uint32_t b) {
  // All exponent bits set with a nonzero fraction is a NaN; with a zero fraction it is an
  // infinity, which is not counted here.
  return (b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0;
}

// The float nearest to a six-decimal text; nothing when it has none.
std::optional<std::uint32_t> nearest_bits(std::string_view text) {
  // The special spellings the six-decimal writer produces are mapped back by hand, since they are
  // not fixed-format numbers that from_chars could parse.
  if (text == "NaN") return 0x7FC00000u;
  if (text == "inf") return 0x7F800000u;
  if (text == "-inf") return 0xFF800000u;
  float v = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  // Trailing characters count as failure, so "1.0x" gives nothing rather than 1.0.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::bit_cast<std::uint32_t>(v);
}

// Signed distance from a to b in units in the last place, on the ordered
// bit patterns (the two zeros are 0 apart). Nothing when either is NaN.
std::optional<std::int64_t> ulps_between(std::uint32_t a, std::uint32_t b) {
  if (is_nan_bits(a) || is_nan_bits(b)) return std::nullopt;
  const auto ordinal = [](std::uint32_t x) -> std::int64_t {
    // Negative patterns map to minus their magnitude, so 0x80000000 (-0) and 0 both become 0. From
    // the smallest negative subnormal 0x80000001 (-1) to 0x00000001 (+1) is 2 ulps, and from 1.0f
    // 0x3F800000 to 0x3F800001 is +1.
    return (x >> 31) != 0 ? -static_cast<std::int64_t>(x & 0x7FFFFFFFu)
                          : static_cast<std::int64_t>(x);
  };
  return ordinal(b) - ordinal(a);
}

// Whether a float field is equal at the comparison's precision: the bit
// patterns when both sides are bits, otherwise the six-decimal texts.
bool float_equal(const FloatSide& a, const FloatSide& b, bool as_bits) {
  if (as_bits) return a.bits == b.bits;
  if (a.form == b.form) return a.text == b.text;
  const bool a_bits = a.form == FloatForm::bits;
  // With mixed forms, the bits side is rendered as six-decimal text and compared with the other
  // side's text, so two values that differ only below six decimals count as equal.
  return six_of_bits(a_bits ? a.bits : b.bits).view() == (a_bits ? b.text : a.text);
}

// The report of a field that float_equal found different.
FloatChange describe_change(std::size_t field, const FloatSide& a, const FloatSide& b,
                            bool as_bits) {
  FloatChange c;
  c.field = field;
  c.a = FloatValue{a.form, a.bits, copy_text(a.text)};
  c.b = FloatValue{b.form, b.bits, copy_text(b.text)};
  if (as_bits) {
    c.exact = true;
    c.a_six = six_of_bits(a.bits);
    c.b_six = six_of_bits(b.bits);
    c.ulps = ulps_between(a.bits, b.bits);
    return c;
  }
  c.a_six = a.form == FloatForm::bits ? six_of_bits(a.bits) : copy_text(a.text);
  c.b_six = b.form == FloatForm::bits ? six_of_bits(b.bits) : copy_text(b.text);
  // A six-decimal side is turned back into its nearest float, so these ulps are an estimate and
  // `exact` stays false.
  const std::optional<std::uint32_t> fa = a.form == FloatForm::bits ? a.bits : nearest_bits(a.text);
  const std::optional<std::uint32_t> fb = b.form == FloatForm::bits ? b.bits : nearest_bits(b.text);
  if (fa && fb) c.ulps = ulps_between(*fa, *fb);
  return c;
}

FloatSide float_side(const PlacementSide& s, const PlacementRow& r, std::size_t f) {
  return FloatSide{s.file->form, r.bits[f], r.text(s.text, f)};
}

}  // namespace

void sort_rows_by_key(PlacementFile& file) {
  const auto by_key = [](const PlacementRow& x, const PlacementRow& y) {
    // Ties are broken by line, so rows with equal keys keep file order and match_by_key pairs them
    // in line order.
    return x.key != y.key ? x.key < y.key : x.line < y.line;
  };
  // The check skips the sort when the file is already in key order.
  if (!std::is_sorted(file.rows.begin(), file.rows.end(), by_key)) {
    std::sort(file.rows.begin(), file.rows.end(), by_key);
  }
}

bool compare_rows(const PlacementSide& a, const PlacementRow& ra, const PlacementSide& b,
                  const PlacementRow& rb, bool as_bits, RowChanges& out) {
  // Most matched rows are equal: decide that before building any report.
  std::uint32_t differing = 0;
  for (std::size_t f = 0; f < kFloatFields; ++f) {
    // Each differing field sets one bit, so this relies on kFloatFields being at most 32.
    if (!float_equal(float_side(a, ra, f), float_side(b, rb, f), as_bits)) differing |= 1u << f;
  }
  out.obj_id = ra.obj_id != rb.obj_id;
  out.default_script_id = ra.default_script_id != rb.default_script_id;
  // n_floats is reset before the early return, so a reused `out` never keeps floats from an
  // earlier row.
  out.n_floats = 0;
  if (differing == 0 && !out.obj_id && !out.default_script_id) return false;
  for (std::size_t f = 0; f < kFloatFields; ++f) {
    if ((differing >> f) & 1u) {
      out.floats[out.n_floats++] =
          describe_change(f, float_side(a, ra, f), float_side(b, rb, f), as_bits);
    }
  }
  return true;
}

void append_changes_text(std::string& out, const PlacementRow& ra, const PlacementRow& rb,
                         const RowChanges& changes) {
  // The first field is preceded by a space, later ones by "; ", giving " obj_id ...; z ...".
  const char* sep = " ";
  if (changes.obj_id) {
    put(out, "{}obj_id 0x{:08X} -> 0x{:08X}", sep, ra.obj_id, rb.obj_id);
    sep = "; ";
  }
  for (std::size_t k = 0; k < changes.n_floats; ++k) {
    const FloatChange& c = changes.floats[k];
    put(out, "{}{} {} -> {}", sep, kFloatFieldNames[c.field], c.a_six.view(), c.b_six.view());
    sep = "; ";
    // Only +1 and -1 take the singular, so output reads "+1 ulp" but "+2 ulps".
    const auto plural = [](std::int64_t n) { return n == 1 || n == -1 ? "" : "s"; };
    if (c.exact) {
      put(out, " (bits {} -> {}", c.a.bits, c.b.bits);
      // {:+} always prints the sign, for example "+3".
      if (c.ulps) put(out, ", {:+} ulp{}", *c.ulps, plural(*c.ulps));
      out += ')';
    } else if (c.ulps) {
      put(out, " (~{:+} ulp{})", *c.ulps, plural(*c.ulps));
    }
  }
  if (changes.default_script_id) {
    put(out, "{}default_script_id 0x{:08X} -> 0x{:08X}", sep, ra.default_script_id,
        rb.default_script_id);
  }
}

void append_float_change_json(std::string& out, const FloatChange& c, std::string_view a_name,
                              std::string_view b_name) {
  put(out, ",\"{}\":", a_name);
  common::append_json_string(out, c.a.text.view());
  put(out, ",\"{}\":", b_name);
  common::append_json_string(out, c.b.text.view());
  put(out, ",\"{}_six\":", a_name);
  common::append_json_string(out, c.a_six.view());
  put(out, ",\"{}_six\":", b_name);
  common::append_json_string(out, c.b_six.view());
  // A NaN side has no ulp distance, which is written as JSON null.
  if (c.ulps)
    put(out, ",\"ulps\":{}", *c.ulps);
  else
    out += ",\"ulps\":null";
  // fmt writes the bool as true or false, as JSON expects.
  put(out, ",\"exact\":{}", c.exact);
}

}  // namespace strewmill::bakefiles
