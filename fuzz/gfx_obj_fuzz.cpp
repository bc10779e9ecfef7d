// Fuzzes GfxObj::unpack: any bytes end in a value or a decode error, and a
// decoded value survives encoding and decoding again unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "lib/dat/gfx_obj.h"
#include "lib/datwrite/object_records.h"

using namespace strewmill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::fuzz_record<dat::GfxObj>(
      data, size, [](const dat::GfxObj& v) { return datwrite::encode_gfx_obj(v); });
}
