/*
 * Builds text record k of the local archive from its own Rng stream. Its bytes are the record id,
 * a text count, then for each text a random 32-bit word followed by a phrase written by
 * TextEncoder. The phrases mix several scripts and accented Latin.
 */
#include "lib/worldgen/local_texts.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "lib/datwrite/byte_writer.h"
#include "lib/worldgen/random.h"
#include "lib/worldgen/text_encoding.h"

namespace strewmill::worldgen::detail {

using datwrite::ByteWriter;

namespace {

constexpr std::array<std::string_view, 12> kPhrases = {"You feel a strange tingle.",
                                                       "Übung macht den Meister",
                                                       "The mill turns slowly.",
                                                       "Señales del camino",
                                                       "Дорога домой",
                                                       "A gust scatters seeds.",
                                                       "Ça ne fait rien",
                                                       "北の森",
                                                       "Press on, traveller.",
                                                       "Smörgåsbord",
                                                       "Nothing happens.",
                                                       "Ελπίδα"};

}  // namespace

WorldRecord local_record(const WorldSpec& spec, int k) {
  Rng r = rng_for(spec, kLocalStream, static_cast<std::uint64_t>(k));
  WorldRecord rec;
  // Record 0 keeps id 0x31000000 and returns before any bytes are written.
  if (k == 0) {  // an empty record: no blocks at all
    rec.id = 0x31000000u;
    return rec;
  }
  // k below 64 gives 0x23000000 + k; from 64 up it gives 0x31000000 + k, so k 70 gives 0x31000046.
  rec.id = k < 64 ? 0x23000000u + static_cast<std::uint32_t>(k)
                  : 0x31000000u + static_cast<std::uint32_t>(k);
  // Compresses k = 6, 12, 18, and so on; record 0 has already returned.
  rec.compress = k % 6 == 0;
  ByteWriter w;
  TextEncoder te;
  const int texts = k == 5 ? 900 : r.range(1, 30);  // one spans many blocks
  w.u32(rec.id).u32(static_cast<std::uint32_t>(texts));
  for (int i = 0; i < texts; ++i) {
    w.u32(r.u32());
    // The phrase index is drawn after the word, for each text.
    te.write(w, kPhrases[r.below(kPhrases.size())]);
  }
  rec.bytes = w.take();
  return rec;
}

}  // namespace strewmill::worldgen::detail
