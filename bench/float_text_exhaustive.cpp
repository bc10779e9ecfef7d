// float_text_exhaustive: checks the float text of placement lines against
// the C library for every 32-bit pattern. Not part of the test suite (it
// runs for many minutes); run it once after a change to the float text.
//
//   float_text_exhaustive [first-bits last-bits]   # hexadecimal, inclusive
//
// For every pattern in the range (all 2^32 by default): the six-decimal
// text must equal snprintf's "%.6f" of the value, except that zero of either
// sign is "0.000000" and that NaNs are "NaN" and infinities "inf" / "-inf";
// the bits form must equal "%u" of the pattern, except that -0 is "0".
// Prints the first mismatches and one summary line; exits 1 on any mismatch.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/bakefiles/float_text.h"

namespace {

using strewmill::bakefiles::append_f32_six_sig;
using strewmill::bakefiles::FloatForm;
using strewmill::bakefiles::kF32TextMax;

// What the text must be, from the C library.
void expected(std::uint32_t bits, FloatForm form, char* out) {
  const float v = std::bit_cast<float>(bits);
  if (form == FloatForm::bits) {
    std::snprintf(out, kF32TextMax, "%" PRIu32, v == 0.0f ? 0u : bits);
  } else if (std::isnan(v)) {
    std::strcpy(out, "NaN");
  } else if (std::isinf(v)) {
    std::strcpy(out, v > 0 ? "inf" : "-inf");
  } else {
    std::snprintf(out, kF32TextMax, "%.6f", v == 0.0f ? 0.0 : static_cast<double>(v));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t first = 0, last = 0xFFFFFFFFu;
  if (argc == 3) {
    first = std::strtoull(argv[1], nullptr, 16);
    last = std::strtoull(argv[2], nullptr, 16);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: float_text_exhaustive [first-bits last-bits]\n");
    return 2;
  }
  std::uint64_t checked = 0, mismatches = 0;
  for (std::uint64_t b = first; b <= last; ++b) {
    const auto bits = static_cast<std::uint32_t>(b);
    for (const FloatForm form : {FloatForm::six_decimal, FloatForm::bits}) {
      char want[kF32TextMax + 16];
      char got[kF32TextMax + 1];
      expected(bits, form, want);
      *append_f32_six_sig(got, std::bit_cast<float>(bits), form) = '\0';
      ++checked;
      if (std::strcmp(want, got) != 0 && ++mismatches <= 20) {
        std::printf("mismatch: bits 0x%08" PRIX32 " (%s): want %s, got %s\n", bits,
                    form == FloatForm::bits ? "bits" : "six decimals", want, got);
      }
    }
    if ((b & 0x0FFFFFFFu) == 0x0FFFFFFFu) {
      std::fprintf(stderr, "float_text_exhaustive: up to 0x%08" PRIX32 "\n", bits);
    }
  }
  std::printf("float_text_exhaustive: 0x%08" PRIX64 "..0x%08" PRIX64 ": %" PRIu64
              " texts checked, %" PRIu64 " mismatches\n",
              first, last, checked, mismatches);
  return mismatches == 0 ? 0 : 1;
}
