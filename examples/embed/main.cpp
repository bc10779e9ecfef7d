// Bakes one landblock in-process with the installed strewmill libraries and
// prints its placements in the tool's placement-file format, one line each,
// so the output can be compared with `strewmill`'s 0xXXYY.scenery.jsonl.
//
//   strewmill-embed DAT_DIR LANDBLOCK [MODE [REGION_DID]]
//
// LANDBLOCK and REGION_DID are hexadecimal (A9B4, 0x13000000); MODE is
// ace-compat (default) or strict. Every rule (scenes, meshes, buildings,
// default scripts, the line format) comes from the libraries: the tool bakes
// through the same calls, so the bytes agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/bake/baker.h"
#include "lib/bakefiles/placement_writer.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/dat_database.h"
#include "lib/engine/bake_mode.h"

namespace bake = strewmill::bake;
namespace bakefiles = strewmill::bakefiles;
namespace dat = strewmill::dat;
namespace engine = strewmill::engine;

namespace {

bool parse_hex(const char* text, std::uint32_t max, std::uint32_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 16);
  if (end == text || *end != '\0' || v > max) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "strewmill-embed: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: strewmill-embed DAT_DIR LANDBLOCK [MODE [REGION_DID]]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::uint32_t lb = 0;
  std::uint32_t region_did = bake::kDefaultRegionDid;
  if (!parse_hex(argv[2], 0xFFFF, lb)) return fail("bad landblock id");
  if (argc >= 5 && !parse_hex(argv[4], 0xFFFFFFFF, region_did)) return fail("bad region id");
  auto mode = engine::bake_mode_from_str(argc >= 4 ? argv[3] : "ace-compat");
  if (!mode) return fail(mode.error());

  auto portal = dat::DatDatabase::open(dir / dat::kPortalArchive.file_name);
  if (!portal) return fail(portal.error().message());
  auto cell = dat::DatDatabase::open(dir / dat::kCellArchive.file_name);
  if (!cell) return fail(cell.error().message());

  auto baker = bake::Baker::open(*portal, *cell, region_did);
  if (!baker) return fail(baker.error().message());
  auto landblock = baker->bake_landblock(static_cast<std::uint16_t>(lb), *mode);
  if (!landblock) return fail(landblock.error().message());
  if (!landblock->baked) return fail("no terrain record for this landblock");

  char line[bakefiles::kPlacementLineMax];
  for (std::size_t i = 0; i < landblock->placements.size(); ++i) {
    const char* end = bakefiles::append_placement_line(line, landblock->placements[i],
                                                       landblock->default_script_ids[i]);
    std::fwrite(line, 1, static_cast<std::size_t>(end - line), stdout);
  }
  return 0;
}
