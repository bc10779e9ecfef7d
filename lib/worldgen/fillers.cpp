/*
 * Produces records that only add bulk. FillerIds hands out cell-style ids landblock by landblock.
 * filler_record builds a small record from a random stream keyed by its number. pad_archive
 * appends random-byte records until an archive stream reaches its target size. Every value comes
 * from rng_for(spec, stream, key), so the same spec gives the same bytes.
 */
#include "lib/worldgen/fillers.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "lib/datwrite/byte_writer.h"
#include "lib/worldgen/landblocks.h"
#include "lib/worldgen/random.h"

namespace strewmill::worldgen::detail {

using datwrite::ByteWriter;

namespace {

// Each archive kind gets its own id range, with k counting the padding records of one pad_archive
// call.
std::uint32_t pad_id(WorldArchive archive, std::uint32_t k) {
  switch (archive) {
    case WorldArchive::portal:
      return 0x0F000000u + k;
    case WorldArchive::cell:
      return 0x00008000u + k;  // landblock 0x0000, above the filler cells
    case WorldArchive::local:
      break;
  }
  return 0x2F000000u + k;
}

// Caps one padding record, so a large target is reached in several records just under 1 MiB each.
constexpr std::size_t kPadRecord = (std::size_t{1} << 20) - 64;

}  // namespace

std::uint32_t FillerIds::next() {
  // Cells run 0x0100 to 0x01FF within a landblock. After the 256th id the landblock advances,
  // skipping every one modder_landblock claims. For example, the 257th call returns 0x00010100
  // unless landblock 1 is skipped.
  if (cell_ == 256) {
    cell_ = 0;
    do {
      ++lb_;
    } while (modder_landblock(lb_));
  }
  return (lb_ << 16) | (0x0100u + cell_++);
}

WorldRecord filler_record(const WorldSpec& spec, std::uint64_t n, std::uint32_t id) {
  Rng r = rng_for(spec, kFillerStream, n);
  WorldRecord rec;
  rec.id = id;
  // Every sixteenth filler is stored compressed.
  rec.compress = n % 16 == 5;
  ByteWriter w;
  w.u32(id).u32(r.below(16));
  for (int i = r.range(1, 12); i > 0; --i) w.u32(r.chance(600) ? r.below(64) : r.u32());
  rec.bytes = w.take();
  return rec;
}

common::Result<void, std::string> pad_archive(const WorldSpec& spec, WorldArchive archive,
                                              datwrite::ArchiveStream& out) {
  const std::uint64_t target = world_pad_mb(spec, archive) << 20;
  Rng r = rng_for(spec, kPadStream, static_cast<std::uint64_t>(archive));
  std::vector<std::uint8_t> filler;
  // Stops as soon as out.size() reaches the target, so a stream already that large gets no
  // padding. The last record shrinks to the bytes still missing.
  for (std::uint32_t k = 0; out.size() < target; ++k) {
    filler.resize(std::min<std::uint64_t>(kPadRecord, target - out.size()));
    r.fill(filler.data(), filler.size());
    STREWMILL_TRY(out.add(pad_id(archive, k), filler, false));
  }
  return {};
}

}  // namespace strewmill::worldgen::detail
