// The text of one float field in a placement line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace strewmill::bakefiles {

// How a file writes its floats: six decimals, or (the diagnostic form) each
// value's raw bit pattern. A file read back has its form set by its first
// float; an empty file has none and matches either.
enum class FloatForm : std::uint8_t { none, six_decimal, bits };

std::string_view float_form_name(FloatForm form);  // "none", "six-decimal", "bits"

// Room for the longest text: "-", 39 integer digits (FLT_MAX), ".", six
// decimals; the raw-bits form needs at most 10 digits.
inline constexpr std::size_t kF32TextMax = 48;

// Writes the text of `v` at `out`, which must have kF32TextMax bytes of room,
// and returns one past the last byte written. No allocation.
//
// Zero of either sign is written as positive zero. In the bits form the
// text is the value's IEEE-754 bit pattern as an unsigned decimal; otherwise
// it is the exact binary value rounded to six decimals (ties to even), in
// fixed notation with no exponent, or "NaN", "inf", "-inf". Negative values
// that round to zero keep their sign ("-0.000000").
char* append_f32_six_sig(char* out, float v, FloatForm form = FloatForm::six_decimal);

std::string format_f32_six_sig(float v, FloatForm form = FloatForm::six_decimal);

}  // namespace strewmill::bakefiles
