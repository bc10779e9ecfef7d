// Writes the seed corpora of every fuzz harness into <out>/<harness>/:
// records of a small generated world, archives built by the archive writer
// (well-formed ones and the hostile shapes the reader must survive),
// primitive-reader programs, selection texts and the files of a real bake.
// Everything is generated here from the encoders; nothing is copied in.
//
//   make_fuzz_seeds <out-dir>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/bake/baker.h"
#include "lib/bakefiles/placement_writer.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/sha256.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/dat_database.h"
#include "lib/datwrite/archive_writer.h"
#include "lib/datwrite/byte_writer.h"
#include "lib/datwrite/land_records.h"
#include "lib/datwrite/object_records.h"
#include "lib/worldgen/worldgen.h"

using namespace strewmill;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs above this size slow every mutation down; the records of the
// small world all fit.
constexpr std::size_t kMaxSeedSize = 64 * 1024;

// Counts seeds per harness name; the count both names the next file and enforces each call's cap,
// and report() prints the final counts.
class Corpora {
 public:
  explicit Corpora(fs::path root) : root_(std::move(root)) {}

  // Adds a seed unless the harness already has `cap` seeds or it is too big.
  void add(const std::string& harness, std::span<const std::uint8_t> bytes, std::size_t cap = 64) {
    // operator[] inserts a zero count on first use, so a harness whose seeds were all too big
    // still appears in report() with 0. The cap is compared against the whole count, so once that
    // many seeds exist, a call with a lower cap than earlier calls adds nothing.
    std::size_t& n = counts_[harness];
    if (n >= cap || bytes.size() > kMaxSeedSize) return;
    const fs::path dir = root_ / harness;
    fs::create_directories(dir);
    char name[32];
    // Names come from the count before it is incremented: the first seed of a harness is seed-0000
    // and the third is seed-0002. A rejected seed uses no number.
    std::snprintf(name, sizeof name, "seed-%04zu", n++);
    // Any write failure ends the whole run with status 1.
    auto r = datwrite::write_file(dir / name, bytes);
    if (!r) {
      std::fprintf(stderr, "make_fuzz_seeds: %s\n", r.error().c_str());
      std::exit(1);
    }
  }
  // Passes the text's bytes as they are, with no terminator, under the default cap of 64.
  void add_text(const std::string& harness, std::string_view text) {
    add(harness, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  void report() const {
    for (const auto& [harness, n] : counts_)
      std::fprintf(stderr, "%-16s %zu seeds\n", harness.c_str(), n);
  }

 private:
  fs::path root_;
  std::map<std::string, std::size_t> counts_;
};

// Returns a new vector of `first` followed by `rest`; for example, first 2 and rest {9, 9} give
// {2, 9, 9}.
Bytes prefixed(std::uint8_t first, std::span<const std::uint8_t> rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A BSP seed is the tree-type byte followed by the node encoded for that type, so one tree yields
// different seeds under different types.
Bytes bsp_seed(const dat::BspNode& tree, dat::BspTreeType type) {
  datwrite::ByteWriter w;
  datwrite::encode_bsp_node(w, tree, type);
  return prefixed(static_cast<std::uint8_t>(type), w.bytes());
}

// Small records of the world, kept to build archives from.
struct Sample {
  // Record id, reused as the archive entry id when add_archives builds archives from samples.
  std::uint32_t id;
  Bytes bytes;
};

// The world's region holds one text of 70000 bytes; without it, the record
// makes a seed, as do variants with each optional part alone.
void add_region_seeds(Corpora& c, const dat::Region& world_region) {
  // Works on a copy, so the caller's region is left as is; only names longer than 256 bytes are
  // dropped from it.
  dat::Region region = world_region;
  std::erase_if(region.game_time.names, [](const std::string& s) { return s.size() > 256; });
  c.add("region", datwrite::encode_region(region));
  // Each mask is stored in parts_mask, and every optional part whose bit is clear (sky 0x10, sound
  // 0x01, scene 0x02, misc 0x200) is reset. Both 0x0 and 0x104 leave none of the four, while 0x104
  // still carries bits that none of these checks test.
  for (const std::uint32_t mask : {0x0u, 0x10u, 0x01u, 0x02u, 0x200u, 0x104u}) {
    dat::Region part = region;
    part.parts_mask = mask;
    if (!(mask & 0x10)) part.sky.reset();
    if (!(mask & 0x01)) part.sound.reset();
    if (!(mask & 0x02)) part.scene.reset();
    if (!(mask & 0x200)) part.misc.reset();
    c.add("region", datwrite::encode_region(part));
  }
}

// Generates a small world from fixed seed 11 over landblocks 0xA9B4 to 0xAAB5 and visits every
// portal and cell record. Each record goes by its decoded type to that type's harness with a
// per-type cap, and every record may also feed the decompress harness and the sample list that
// add_archives builds on.
void add_world_records(Corpora& c, std::vector<Sample>& samples) {
  worldgen::WorldSpec spec;
  spec.seed = 11;
  spec.lb_lo = 0xA9B4;
  spec.lb_hi = 0xAAB5;
  spec.scenes = 24;
  spec.objects_per_scene = 6;
  for (const worldgen::WorldArchive archive :
       {worldgen::WorldArchive::portal, worldgen::WorldArchive::cell}) {
    auto r = worldgen::for_each_world_record(
        spec, archive, [&](worldgen::WorldRecord& rec) -> common::Result<void, std::string> {
          // if constexpr picks one branch per variant alternative at compile time; types with no
          // branch get only the decompress seed and the sample step below.
          std::visit(
              [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, dat::Region>) {
                  add_region_seeds(c, v);
                } else if constexpr (std::is_same_v<T, dat::Scene>) {
                  c.add("scene", rec.bytes, 16);
                } else if constexpr (std::is_same_v<T, dat::GfxObj>) {
                  c.add("gfx_obj", rec.bytes, 32);
                  // Each tree that is present gives BSP seeds; the drawing tree is written twice,
                  // the second time under the cell type, so that type gets seeds from the same
                  // tree.
                  if (v.physics_bsp)
                    c.add("bsp", bsp_seed(*v.physics_bsp, dat::BspTreeType::physics), 48);
                  if (v.drawing_bsp) {
                    c.add("bsp", bsp_seed(*v.drawing_bsp, dat::BspTreeType::drawing), 48);
                    c.add("bsp", bsp_seed(*v.drawing_bsp, dat::BspTreeType::cell), 48);
                  }
                } else if constexpr (std::is_same_v<T, dat::SetupModel>) {
                  c.add("setup_model", rec.bytes, 32);
                } else if constexpr (std::is_same_v<T, dat::CellLandblock>) {
                  c.add("cell_landblock", rec.bytes, 8);
                } else if constexpr (std::is_same_v<T, dat::LandblockInfo>) {
                  c.add("landblock_info", rec.bytes, 16);
                }
              },
              rec.value);
          // Records of up to 8 KiB are compressed with compress_lrs for the decompress harness;
          // this covers every record type, not only the routed ones.
          if (rec.bytes.size() <= 8 * 1024) c.add("decompress", datwrite::compress_lrs(rec.bytes), 48);
          // Only records of at most 2048 bytes become samples, at most 48 of them, in visit order.
          if (rec.bytes.size() <= 2048 && samples.size() < 48)
            samples.push_back({rec.id, rec.bytes});
          return {};
        });
    // A generator failure ends the run with status 1.
    if (!r) {
      std::fprintf(stderr, "make_fuzz_seeds: %s\n", r.error().c_str());
      std::exit(1);
    }
  }
}

// Builds the writer's image and adds it as one archive seed; an image that cannot be built ends
// the run.
void add_archive(Corpora& c, const datwrite::ArchiveWriter& w) {
  auto image = w.image();
  if (!image) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", image.error().c_str());
    std::exit(1);
  }
  c.add("archive", *image);
}

void add_archives(Corpora& c, const std::vector<Sample>& samples) {
  // Well-formed archives of a few records, plain and compressed, over
  // several block sizes.
  for (const std::uint32_t block_size : {64u, 256u, 1024u}) {
    for (const bool compress : {false, true}) {
      datwrite::ArchiveWriter w(block_size);
      // Takes at most the first 8 samples. With compression on, only even indices are compressed
      // (samples 0, 2, 4 and 6), so each compressed archive mixes both kinds.
      for (std::size_t i = 0; i < samples.size() && i < 8; ++i)
        w.add(samples[i].id, samples[i].bytes, compress && i % 2 == 0);
      add_archive(c, w);
    }
  }
  // Enough tiny records for a directory of two levels.
  {
    datwrite::ArchiveWriter w(128);
    // Ids run from 0x01000000 to 0x01000081, and each record is 4 + i % 8 bytes filled with the
    // value i; for example, i = 10 gives 6 bytes of 10.
    for (std::uint32_t i = 0; i < 130; ++i)
      w.add(0x01000000u + i, Bytes(4 + i % 8, static_cast<std::uint8_t>(i)));
    add_archive(c, w);
  }
  add_archive(c, datwrite::ArchiveWriter(64));  // empty directory

  // The record behind the hostile archives: the first sample, or 16 bytes of 1 when no world
  // record was small enough.
  const Bytes small = samples.empty() ? Bytes(16, 1) : samples.front().bytes;
  // A directory node that is its own child.
  {
    datwrite::RawArchive a(64);
    const std::uint32_t rec = a.append_chain(small);
    const std::uint32_t root = a.append_node(datwrite::DirectoryNode::with_entries(
        {dat::DatFileEntry{0, 0x0A0B0C0D, rec, static_cast<std::uint32_t>(small.size()), 0, 0}}));
    // Branch 0 of the root points back at the root, so following that branch from the root returns
    // to it without end.
    a.set_branch(root, 0, root);
    a.header().root_offset = root;
    c.add("archive", a.image());
  }
  // Block sizes 0 to 4: a cyclic chain, an oversized record and a
  // compressed record that declares 4 GiB.
  for (std::uint32_t block_size = 0; block_size <= 4; ++block_size) {
    datwrite::RawArchive a(block_size);
    const std::uint32_t plain = a.append_chain(small);
    // The two words appended at the end point at each other: the word at loop holds loop + 4 and
    // the word at loop + 4 holds loop, so following them as links goes round forever.
    const std::uint32_t loop = a.end();
    a.put_u32(loop, loop + 4);
    a.put_u32(loop + 4, loop);
    datwrite::ByteWriter packed;
    packed.u32(0xFFFFFFFFu).u8(0x40).u8('A').u8(0x01).u8(0x0F);
    const std::uint32_t comp = a.append_chain(packed.bytes());
    // Four entries: the plain record with its true size, the cycle with size 64, the same plain
    // record claiming 0xFFFFFFFF bytes, and the packed bytes. Only the packed entry has 1 in its
    // first field.
    const std::uint32_t root = a.append_node(datwrite::DirectoryNode::with_entries({
        {0, 0x01000001, plain, static_cast<std::uint32_t>(small.size()), 0, 0},
        {0, 0x01000002, loop, 64, 0, 0},
        {0, 0x01000003, plain, 0xFFFFFFFFu, 0, 0},
        {1, 0x01000004, comp, static_cast<std::uint32_t>(packed.size()), 0, 0},
    }));
    // Without root_offset pointing at this node, no entry would be reachable from the header.
    a.header().root_offset = root;
    c.add("archive", a.image());
  }
}

void add_primitive_programs(Corpora& c) {
  // Opcodes: 0 packed count, 1 smart vector, 2 text, 3 Vector3,
  // 4 Quaternion, 5 Plane, 6 Sphere, 7 Frame, 8 raw text bytes.
  {
    datwrite::ByteWriter w;
    // Values on either side of 0x80 and of 0x4000, plus 0 and 0x3FFFFFFF, the largest value the
    // primitives harness accepts from this reader.
    for (const std::uint32_t v : {0u, 0x7Fu, 0x80u, 0x3FFFu, 0x4000u, 0x3FFFFFFFu})
      w.u8(0).compressed_u32(v);
    c.add("primitives", w.bytes());
  }
  {
    datwrite::ByteWriter w;
    // A smart vector of count 3 with three u32 elements, then an empty one with count 0.
    w.u8(1).compressed_u32(3).u32(1).u32(2).u32(3);
    w.u8(1).compressed_u32(0);
    c.add("primitives", w.bytes());
  }
  // Each text goes into one program twice: through opcode 2 as a length-prefixed string and
  // through opcode 8 as raw bytes.
  for (const std::string_view text :
       {std::string_view("abc"), std::string_view(""),
        std::string_view("\xEF\xBB\xBF"
                         "A"),
        std::string_view("\xFF\xFE"
                         "A\0",
                         4),
        std::string_view("\xFE\xFF\xD8\x00", 4), std::string_view("caf\xE9\x80")}) {
    datwrite::ByteWriter w;
    w.u8(2).pstring(text);
    w.u8(8).append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    c.add("primitives", w.bytes());
  }
  {
    datwrite::ByteWriter w;
    // A text whose prefix is written by hand rather than by pstring, followed by one value of each
    // geometry type.
    w.u8(2).u16(0xFFFF).u32(2).u8('h').u8('i');
    w.u8(3).vector3({1, 2, 3});
    w.u8(4).quaternion({1, 0, 0, 0});
    w.u8(5).plane({{0, 0, 1}, -2});
    w.u8(6).sphere({{1, 1, 1}, 4});
    w.u8(7).frame({{5, 6, 7}, {0.5f, 0.5f, 0.5f, 0.5f}});
    c.add("primitives", w.bytes());
  }
}

void add_selection_texts(Corpora& c) {
  // Covers prefixed and bare ids, repeated prefixes, ranges including a reversed one, values past
  // 16 and 32 bits, non-ASCII bytes around an id, and multi-line lists with comments and blank
  // lines.
  for (const std::string_view text :
       {"0xA9B4", "A9B4", " +a9b4\t", "0x0x1F", "0X0x1F", "0xA3AE..0xA4AF", "0xA9B4..0xA9B3",
        "0xA3B4..0xA4AF", "..A9B4", "0x1A9B4", "FFFFFFFF", "100000000",
        "\xC2\xA0"
        "A9B4\xE3\x80\x80",
        "0xA9B4\r\n# comment\n\n  A9B5  \nA9B4\n", "0xA9B4..0xA9B5\n", "zz\n", "#only\n\n"}) {
    c.add_text("selection", text);
  }
}

// One request target per route of the map server, plain and escaped, and
// the forms it refuses.
void add_view_requests(Corpora& c) {
  for (const std::string_view target :
       {"/", "/index.html", "/page.js", "/leaflet.css", "/images/layers-2x.png",
        "/tiles/0/0/0.png", "/tiles/8/169/75.png", "/tiles/11/1357/601.png", "/tiles/%31/0/1.png",
        "/api/info", "/api/landblock?id=0xA9B4", "/api/landblock?id=A9B4",
        "/api/landblock?%69d=%30x%41%39B4", "/api/landblock?id=0xA6B1;x=1",
        "/api/landblock?id=1&id=1", "/api/landblock?id=0xA9B4&", "/api/landblock?id=%zz",
        "/api/object?lb=0xA9B4&x=96.250&y=13.000&r=4.500", "/api/object?lb=0xA9B4&x=-1e3&y=0&r=1",
        "/api/counts?x0=169&y0=180&x1=170&y1=181", "/api/counts?x0=0&y0=0&x1=255&y1=255",
        "/api/search?q=0xA9B4", "/api/search?q=32500+34600", "/api/search?q=32500%2C%2034600",
        "/api/search?q=%C2%A0A9B4", "/api/search?q=", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd",
        "http://127.0.0.1/api/info", "*", "/tiles/10/680/303.png?ignore=16",
        "/tiles/0/0/0.png?ignore=4294967296", "/api/counts?x0=169&y0=180&x1=170&y1=181&ignore=0",
        "/api/object?lb=0xAAB4&x=48&y=48&r=1&ignore=8388609", "/tiles/0/0/0.png?ignore=1&ignore=2",
        "/api/search?q=0x01001038", "/api/search?q=01001038&from=0xA9B5",
        "/api/search?q=0x100000000", "/api/search?q=0x01001038&from=0x10000"}) {
    c.add_text("view_request", target);
  }
}

// Real bake files: a small world baked in both modes and both float forms
// through the bake library (the tool's own line writer), plus its
// provenance text. The world is written under `scratch` and removed.
void add_bake_files(Corpora& c, const fs::path& scratch) {
  // Generates and bakes only two landblocks, 0xA9B4 and 0xA9B5; any failure along the way ends the
  // run through fail.
  worldgen::WorldSpec spec;
  spec.seed = 5;
  spec.lb_lo = 0xA9B4;
  spec.lb_hi = 0xA9B5;
  spec.scenes = 24;
  const auto fail = [](const std::string& what) {
    std::fprintf(stderr, "make_fuzz_seeds: bake seeds: %s\n", what.c_str());
    std::exit(1);
  };
  // The world is written to scratch and then reopened through DatDatabase, so the bake reads it
  // like any archive pair.
  if (auto r = worldgen::generate_world(spec, scratch); !r) fail(r.error());
  auto portal = dat::DatDatabase::open(scratch / "client_portal.dat");
  auto cell = dat::DatDatabase::open(scratch / "client_cell_1.dat");
  if (!portal || !cell) fail("open the archives");
  auto baker = bake::Baker::open(*portal, *cell, worldgen::kWorldRegionId);
  if (!baker) fail(baker.error().message());
  std::string text;
  for (const engine::BakeMode mode : {engine::BakeMode::AceCompat, engine::BakeMode::Strict}) {
    for (std::uint16_t lb = spec.lb_lo; lb <= spec.lb_hi; ++lb) {
      auto baked = baker->bake_landblock(lb, mode);
      if (!baked || !baked->baked) fail("bake a landblock");
      // Each bake is written in both float forms. Each form gives one full text, plus its first
      // three lines as a separate seed when there are at least three placements.
      for (const auto form : {bakefiles::FloatForm::six_decimal, bakefiles::FloatForm::bits}) {
        // The buffer is sized for kPlacementLineMax bytes per placement and filled with zeros.
        // append_placement_line returns the new end, and seeds are taken only up to p, never
        // including the zero fill behind it.
        text.assign(baked->placements.size() * bakefiles::kPlacementLineMax, '\0');
        char* p = text.data();
        for (std::size_t i = 0; i < baked->placements.size(); ++i) {
          p = bakefiles::append_placement_line(p, baked->placements[i],
                                               baked->default_script_ids[i], form);
          // The first lines alone: small seeds mutate faster.
          if (i == 2) c.add_text("bakefiles", std::string_view(text.data(), p - text.data()));
        }
        c.add_text("bakefiles", std::string_view(text.data(), p - text.data()));
      }
    }
    // The manifest seed carries SHA-256 digests of the three files named in kArchiveNames, read
    // from scratch; it is written once per mode.
    std::string digests[3];
    for (int i = 0; i < 3; ++i) {
      auto d = common::sha256_file(scratch / dat::kArchiveNames[i].file_name);
      if (!d) fail(d.error().message());
      digests[i] = *d;
    }
    c.add_text("bakefiles", bakefiles::format_manifest(digests[0], digests[1], digests[2],
                                                       worldgen::kWorldRegionId, 2, 0, mode));
  }
  // An empty text is a seed as well.
  c.add_text("bakefiles", "");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing; any leftover scratch files are
  // left in place.
  fs::remove_all(scratch, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <out-dir>\n");
    return 2;
  }
  // add_world_records must run first, because it fills samples, which add_archives reads.
  Corpora corpora{fs::path(argv[1])};
  std::vector<Sample> samples;
  add_world_records(corpora, samples);
  add_archives(corpora, samples);
  add_primitive_programs(corpora);
  add_selection_texts(corpora);
  add_view_requests(corpora);
  // The bake world is written inside the output directory under .bake-world and removed once its
  // seeds are taken.
  add_bake_files(corpora, fs::path(argv[1]) / ".bake-world");
  corpora.report();
  return 0;
}
