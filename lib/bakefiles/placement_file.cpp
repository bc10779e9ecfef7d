#include "lib/bakefiles/placement_file.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace strewmill::bakefiles {

namespace {

// The literal text between the values of a line, in order.
constexpr std::string_view kOpen = "{\"obj_id\":\"0x";
constexpr std::array<std::string_view, kFloatFields> kBeforeFloat = {
    "\",\"x\":", ",\"y\":",  ",\"z\":",  ",\"qw\":",
    ",\"qx\":",  ",\"qy\":", ",\"qz\":", ",\"scale\":"};
constexpr std::string_view kBeforeCellX = ",\"source_cell_x\":";
constexpr std::string_view kBeforeCellY = ",\"source_cell_y\":";
constexpr std::string_view kBeforeObjIdx = ",\"source_obj_idx\":";
constexpr std::string_view kBeforeScript = ",\"default_script_id\":\"0x";
constexpr std::string_view kClose = "\"}\n";

// FLT_MAX has 39 integer digits; the writer never writes more.
constexpr std::size_t kMaxSixIntegerDigits = 39;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One pass over the file; `pos` only moves forward.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }
  std::uint64_t line() const { return line_; }

  // Each step returns false with `error()` set when the text is not what
  // the tool writes: no result object per token on the way that succeeds.
  bool literal(std::string_view lit) {
    if (text_.size() - pos_ < lit.size() ||
        std::memcmp(text_.data() + pos_, lit.data(), lit.size()) != 0) [[unlikely]]
      return literal_differs(lit);
    pos_ += lit.size();
    if (lit.back() == '\n') {
      ++line_;
      line_start_ = pos_;
    }
    return true;
  }

  [[gnu::cold, gnu::noinline]] bool literal_differs(std::string_view lit) {
    // Point at the first byte that differs.
    while (pos_ < text_.size() && text_[pos_] == lit.front()) {
      ++pos_;
      lit.remove_prefix(1);
    }
    return error_here(fmt::format("expected `{}`, found {}", printable(lit), found()));
  }

  bool hex8(std::string_view field, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 8; ++i) {
      const char c = peek();
      int d = -1;
      if (is_digit(c))
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      if (d < 0) {
        return error_here(
            fmt::format("\"{}\": expected 8 upper-case hexadecimal digits after `0x`, found {}",
                        field, found()));
      }
      v = (v << 4) | static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return true;
  }

  // Unsigned decimal: `0` or a digit run without a leading zero, at most
  // 2^32 - 1.
  bool u32(std::string_view field, std::uint32_t& out) {
    const std::size_t start = pos_;
    if (!is_digit(peek())) {
      return error_here(
          fmt::format("\"{}\": expected an unsigned decimal, found {}", field, found()));
    }
    std::uint64_t v = 0;
    while (is_digit(peek())) {
      v = v * 10 + static_cast<std::uint64_t>(peek() - '0');
      ++pos_;
      if (v > std::numeric_limits<std::uint32_t>::max()) {
        pos_ = start;
        return error_here(fmt::format("\"{}\": value exceeds 4294967295", field));
      }
    }
    if (text_[start] == '0' && pos_ - start > 1) {
      pos_ = start;
      return error_here(fmt::format("\"{}\": leading zero", field));
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  // One float field: its text span, its form and (bits form) its pattern.
  struct FloatToken {
    FloatForm form = FloatForm::none;
    std::uint32_t bits = 0;
    std::size_t at = 0;
    std::size_t len = 0;
  };

  bool float_value(std::string_view field, FloatToken& t) {
    t = FloatToken{};
    t.at = pos_;
    const char first = peek();
    if (first == 'N' || first == 'i' ||
        (first == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == 'i')) {
      const std::string_view rest = text_.substr(pos_);
      for (const std::string_view word :
           {std::string_view("NaN"), std::string_view("inf"), std::string_view("-inf")}) {
        if (rest.substr(0, word.size()) == word) {
          pos_ += word.size();
          t.form = FloatForm::six_decimal;
          t.len = word.size();
          return true;
        }
      }
    }
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    const std::size_t digits_at = pos_;
    while (is_digit(peek())) ++pos_;
    const std::size_t digits = pos_ - digits_at;
    if (digits == 0) {
      return error_here(
          fmt::format("\"{}\": expected a float (six decimals, NaN, inf, -inf, or a --bits bit "
                      "pattern), found {}",
                      field, found()));
    }
    if (text_[digits_at] == '0' && digits > 1) {
      pos_ = digits_at;
      return error_here(fmt::format("\"{}\": leading zero", field));
    }

    if (peek() == '.') {
      if (digits > kMaxSixIntegerDigits) {
        pos_ = digits_at;
        return error_here(fmt::format("\"{}\": value out of float range", field));
      }
      ++pos_;
      for (int i = 0; i < 6; ++i) {
        if (!is_digit(peek())) {
          return error_here(fmt::format("\"{}\": expected six decimals, found {}", field, found()));
        }
        ++pos_;
      }
      if (is_digit(peek())) {
        return error_here(fmt::format("\"{}\": more than six decimals", field));
      }
      t.form = FloatForm::six_decimal;
      t.len = pos_ - t.at;
      return true;
    }

    // A bare integer: the --bits form.
    if (negative) {
      pos_ = t.at;
      return error_here(fmt::format("\"{}\": a bit pattern cannot be negative", field));
    }
    std::uint64_t v = 0;
    for (std::size_t i = digits_at; i < pos_; ++i) {
      v = v * 10 + static_cast<std::uint64_t>(text_[i] - '0');
      if (v > std::numeric_limits<std::uint32_t>::max()) {
        pos_ = digits_at;
        return error_here(fmt::format("\"{}\": bit pattern exceeds 4294967295", field));
      }
    }
    t.form = FloatForm::bits;
    t.bits = static_cast<std::uint32_t>(v);
    t.len = pos_ - t.at;
    return true;
  }

  ParseError error_at(std::size_t pos, std::string message) const {
    return ParseError{line_, pos - line_start_ + 1, std::move(message)};
  }
  // Records the error at the current position; false, for `return`.
  [[gnu::cold]] bool error_here(std::string message) {
    error_ = error_at(pos_, std::move(message));
    return false;
  }
  common::Unexpected<ParseError> error() { return common::fail(std::move(error_)); }

 private:
  // A NUL past the end, which no check accepts.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // The byte at the current position, for messages.
  std::string found() const {
    if (at_end()) return "end of file";
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '\n') return "end of line";
    if (c >= 0x20 && c < 0x7F) return fmt::format("`{}`", static_cast<char>(c));
    return fmt::format("byte 0x{:02X}", c);
  }

  // A literal for messages: the line feed shown as \n.
  static std::string printable(std::string_view lit) {
    std::string s;
    for (const char c : lit) {
      if (c == '\n')
        s += "\\n";
      else
        s += c;
    }
    return s;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::uint64_t line_ = 1;
  ParseError error_;
};

}  // namespace

std::string_view float_form_name(FloatForm form) {
  switch (form) {
    case FloatForm::six_decimal:
      return "six-decimal";
    case FloatForm::bits:
      return "bits";
    case FloatForm::none:
      break;
  }
  return "none";
}

std::string ParseError::located(std::string_view file) const {
  return fmt::format("{}:{}:{}: {}", file, line, column, message);
}

common::Result<void, ParseError> parse_placement_file(std::string_view text, PlacementFile& out) {
  out.form = FloatForm::none;
  out.rows.clear();
  // Rows hold 32-bit offsets and line numbers.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return common::fail(ParseError{1, 1, "file too large for a placement file (4 GiB or more)"});
  }
  Reader r(text);
  std::uint64_t form_line = 0;  // the line that set the file's form
  while (!r.at_end()) {
    PlacementRow row;
    row.line = static_cast<std::uint32_t>(r.line());
    if (!r.literal(kOpen) || !r.hex8("obj_id", row.obj_id)) return r.error();
    Reader::FloatToken t;
    for (std::size_t f = 0; f < kFloatFields; ++f) {
      if (!r.literal(kBeforeFloat[f]) || !r.float_value(kFloatFieldNames[f], t)) return r.error();
      if (out.form == FloatForm::none) {
        out.form = t.form;
        form_line = r.line();
      } else if (t.form != out.form &&
                 !r.at_end()) {  // at the end, a cut-off value: say that instead
        return common::fail(r.error_at(
            t.at, fmt::format(
                      "\"{}\": {} float in a file whose floats are {} (since line {})",
                      kFloatFieldNames[f], t.form == FloatForm::bits ? "a --bits" : "a six-decimal",
                      out.form == FloatForm::bits ? "--bits patterns" : "six-decimal", form_line)));
      }
      row.bits[f] = t.bits;
      row.text_at[f] = static_cast<std::uint32_t>(t.at);
      row.text_len[f] = static_cast<std::uint8_t>(t.len);
    }
    if (!r.literal(kBeforeCellX) || !r.u32("source_cell_x", row.key.cell_x) ||
        !r.literal(kBeforeCellY) || !r.u32("source_cell_y", row.key.cell_y) ||
        !r.literal(kBeforeObjIdx) || !r.u32("source_obj_idx", row.key.obj_idx) ||
        !r.literal(kBeforeScript) || !r.hex8("default_script_id", row.default_script_id) ||
        !r.literal(kClose))
      return r.error();
    try {
      out.rows.push_back(row);
    } catch (const std::bad_alloc&) {
      return common::fail(ParseError{row.line, 1, "out of memory holding the file's rows"});
    }
  }
  return {};
}

FloatForm sniff_float_form(std::string_view text) {
  // `{"obj_id":"0x` + 8 digits + `","x":`
  const std::size_t at = kOpen.size() + 8 + kBeforeFloat[0].size();
  if (text.size() <= at || text.substr(0, kOpen.size()) != kOpen) return FloatForm::none;
  std::string_view v = text.substr(at);
  if (v.front() == '-') v.remove_prefix(1);
  if (v.empty()) return FloatForm::none;
  if (v.front() == 'N' || v.front() == 'i') return FloatForm::six_decimal;
  std::size_t digits = 0;
  while (digits < v.size() && is_digit(v[digits])) ++digits;
  if (digits == 0) return FloatForm::none;
  return digits < v.size() && v[digits] == '.' ? FloatForm::six_decimal : FloatForm::bits;
}

float row_float(const PlacementFile& file, const PlacementRow& row, std::string_view text,
                std::size_t field) {
  if (file.form == FloatForm::bits) return std::bit_cast<float>(row.bits[field]);
  const std::string_view t = row.text(text, field);
  if (t == "NaN") return std::numeric_limits<float>::quiet_NaN();
  if (t == "inf") return std::numeric_limits<float>::infinity();
  if (t == "-inf") return -std::numeric_limits<float>::infinity();
  // Below 1e9 the text's digits m fit a double exactly, and m / 1e6 is the
  // correctly rounded double of the text. Rounding that to float is the
  // float nearest the text unless the double is a midpoint between two
  // floats (the only place two roundings can disagree): those go to
  // from_chars, as do larger values. A quarter of the cost of from_chars.
  const bool negative = t.front() == '-';
  const std::size_t dot = t.size() - 7;  // six decimals
  const std::size_t start = negative ? 1 : 0;
  if (dot - start <= 9) {
    // The integer digits one after another (a short chain), the six
    // decimals side by side.
    std::uint64_t m = 0;
    for (std::size_t i = start; i < dot; ++i) m = m * 10 + static_cast<std::uint64_t>(t[i] - '0');
    const auto digit = [&](std::size_t i) { return static_cast<std::uint64_t>(t[dot + 1 + i] - '0'); };
    m = m * 1000000 + (digit(0) * 100000 + digit(1) * 10000 + digit(2) * 1000) +
        (digit(3) * 100 + digit(4) * 10 + digit(5));
    const double d = static_cast<double>(m) / 1e6;
    if ((std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFu) != 0x10000000u) {
      const float f = static_cast<float>(d);
      return negative ? -f : f;
    }
  }
  float v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  return v;
}

}  // namespace strewmill::bakefiles
