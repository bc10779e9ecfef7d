// Every output file of a small generated bake, held by fixed SHA-256
// digests: the promise of bit-for-bit output is checked against constants,
// not by comparing the tool with itself. The digests were captured from this
// implementation (g++ 12 release build); release, sanitizer and clang builds
// must all reproduce them, since the engine's float arithmetic is bit-exact.
//
// After an intended change of the output, a failure prints every digest as
// it is now, to re-pin from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/common/sha256.h"
#include "lib/dat/cursor.h"
#include "lib/dat/region.h"
#include "lib/datwrite/land_records.h"
#include "tests/support/process.h"
#include "tests/support/worlds.h"

namespace strewmill::app {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

constexpr std::array<std::uint16_t, 3> kLandblocks = {0xA9B4, 0xA9B5, 0xA9B6};

// The keys of a placement line, in line order.
constexpr std::array<const char*, 13> kKeys = {
    "obj_id", "x",  "y",     "z",             "qw",            "qx",             "qy",
    "qz",     "scale", "source_cell_x", "source_cell_y", "source_obj_idx", "default_script_id"};

std::string lb_file(std::uint16_t lb) { return fmt::format("0x{:04X}.scenery.jsonl", lb); }

std::string sha256(const std::string& bytes) {
  auto hasher = common::Sha256Hasher::create();
  if (!hasher) return "(no hasher)";
  auto digest = hasher->digest_bytes(bytes);
  return digest ? *digest : "(digest failed)";
}

// The archives the pins below were made from: the generated world with
// fractional heights. When these change, every pin below is void.
const std::map<std::string, std::string> kArchives = {
    {"client_portal.dat", "d86783e89bd441662aff634ee0978f6b78a29ad91a9241adc18204ef188167bc"},
    {"client_cell_1.dat", "56c8c92b733ac073a5cea35ba2c5e41f3d0d7eebbde3d781170ac7f04e0dff6e"},
    {"client_local_English.dat", "6e0899fc3cbd38bd77c02c3431e8bfdbce78bbc642f0ce684221dae20da5b6f9"},
};

struct RunPins {
  const char* name;
  std::vector<std::string> options;
  bool bits;
  std::array<const char*, kLandblocks.size()> placement_files;  // SHA-256 of each file
  const char* provenance;                                        // SHA-256 of bake-source.sha256
  // --bits runs: per landblock, the first 8 hexadecimal digits of the
  // SHA-256 of each key's values in line order (one value and a line feed
  // per line), keys in line order. A failure names landblock and field.
  std::array<const char*, kLandblocks.size()> fields;
};

const std::vector<RunPins>& pins() {
  static const std::vector<RunPins> runs = {
      {"ace-compat",
       {"--mode", "ace-compat"}, false,
       {"e936aaee39634dd764c0e2cc545b70344a79227e3522013efbd60472c39d429b",
        "e95261fd4585e5f64f7a2e36b2b0af90f084fe12ea34bb67b827495d4b937b56",
        "96fefa54a4fa9e69d3f6e441231a7a8f7b43f56678477be07b7fbe7231b82c17"},
       "b527059b5385f5c54b5ad2949bbe0c6e414f02ed98e17d52b35386cb0420ce49",
       {}},
      {"strict",
       {"--mode", "strict"}, false,
       {"ef5721fecd384ff6c7b205ec97bf17d91fb8ad0d0bcc910c3cd32e92afe819cb",
        "9f15894cff33e9ca4a8e2caddb2aed2b308b8c81cc5fd783a3202b21c300934f",
        "a00789e7ac53abdc9ec538317a30c7f687473f7a484bfe48f34190323fa8da57"},
       "f53b6dd88ac0d904b986f802a69ca12cfeb31a804e7f105c3d9a3ed453fea93d",
       {}},
      {"ace-compat --bits",
       {"--mode", "ace-compat", "--bits"}, true,
       {"098033f8e918df070183391c3ab91fd977d91a4ed0e03659cf0b42707074564c",
        "9937af52c70116c6ff43c50230f79fe8179bb7b0656fdfaa0b761ffa1c6102fe",
        "ae64703b9c171942db0d8ac0c3924dd69e959e01f6aa7de9291e6f20f217fd79"},
       "b527059b5385f5c54b5ad2949bbe0c6e414f02ed98e17d52b35386cb0420ce49",
       {"obj_id=07ab2e1c x=beef9bb3 y=e0b15c98 z=fa626821 qw=a6688278 qx=8aab75ec qy=8aab75ec "
         "qz=fbed7dca scale=9ee12ee7 source_cell_x=9cdb9d61 source_cell_y=3da8a63c "
         "source_obj_idx=00ef7fdb default_script_id=90a8054e",
        "obj_id=d490ec38 x=4d7080b5 y=69e08c87 z=1976b613 qw=63666ebe qx=5a02acbf qy=5a02acbf "
         "qz=26b49001 scale=9d398a6f source_cell_x=9aabff5d source_cell_y=9797daab "
         "source_obj_idx=e8dddedb default_script_id=c5568948",
        "obj_id=5ed1f63c x=d65b6859 y=a8f92cd7 z=69277102 qw=bb24eac1 qx=2ba2215d qy=2ba2215d "
         "qz=fdb72c4c scale=4494364a source_cell_x=e0832406 source_cell_y=7743bae2 "
         "source_obj_idx=a60fbecf default_script_id=f994f4a0"}},
      {"strict --bits",
       {"--mode", "strict", "--bits"}, true,
       {"53b56de6d50c23904471713dda07c000a47e29f178cb9d6af14180466f309a35",
        "83f9e999e43f9c89a416e5a8371216bd4ee5f02f39e121139b8ef960580360e3",
        "b2189411f10bbf5787c321e566f4c9743beec1082e149c0d6f77b8cca1ed7e3f"},
       "f53b6dd88ac0d904b986f802a69ca12cfeb31a804e7f105c3d9a3ed453fea93d",
       {"obj_id=b0e736e9 x=f10d3405 y=4676700f z=0b9b5390 qw=593edc82 qx=37392a8d qy=37392a8d "
         "qz=7082730c scale=339b37b0 source_cell_x=4002dc8c source_cell_y=4cd35f13 "
         "source_obj_idx=4fe8a52f default_script_id=a2e18350",
        "obj_id=8d5a8cc8 x=5609446a y=dd1ddb47 z=190306ab qw=220d61d7 qx=d1cb1100 qy=d1cb1100 "
         "qz=5738dc6f scale=de909bdf source_cell_x=7b0f659f source_cell_y=354d4cdd "
         "source_obj_idx=31a479ad default_script_id=37252108",
        "obj_id=9caf207f x=e20e26f1 y=f9412aec z=7ca705d0 qw=3bb577ac qx=3ede35d7 qy=3ede35d7 "
         "qz=0fd313d0 scale=0d09a587 source_cell_x=9d106d9b source_cell_y=4978424c "
         "source_obj_idx=93a4cf34 default_script_id=0ad2cdd0"}},
  };
  return runs;
}

// "key=digest8 ..." for every key of the lines of `text`.
std::string field_digests(const std::string& text) {
  std::map<std::string, std::string> columns;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    // {"key":value,...}: no value holds a comma, a colon or a brace.
    std::size_t p = 1;
    while (p < line.size()) {
      const std::size_t colon = line.find(':', p);
      std::size_t end = line.find(',', colon);
      if (colon == std::string::npos) break;
      if (end == std::string::npos) end = line.size() - 1;
      columns[line.substr(p + 1, colon - p - 2)] += line.substr(colon + 1, end - colon - 1) + "\n";
      p = end + 1;
    }
  }
  std::string out;
  for (const char* key : kKeys) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={}", key, sha256(columns[key]).substr(0, 8));
  }
  return out;
}

// "key=digest" pairs of a field_digests() text.
std::map<std::string, std::string> field_map(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string pair = text.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = end + 1;
  }
  return out;
}

// The keys whose digests differ between two field_digests() texts.
std::string changed_fields(const std::string& want, const std::string& got) {
  const auto w = field_map(want), g = field_map(got);
  std::string out;
  for (const char* key : kKeys) {
    const auto a = w.find(key), b = g.find(key);
    if (a == w.end() || b == g.end() || a->second != b->second)
      out += std::string(out.empty() ? "" : ", ") + key;
  }
  return out;
}

// The generator's land heights are whole numbers, which leave most products
// of the height rules exact, so many regroupings would change no byte.
// Heights with fractions make every rounding count.
void give_fractional_heights(test_support::EditableWorld& world) {
  std::vector<std::uint8_t>& bytes = world.portal.at(worldgen::kWorldRegionId).bytes;
  dat::Cursor cur(bytes);
  auto region = dat::Region::unpack(cur);
  ASSERT_TRUE(region);
  for (std::size_t i = 0; i < region->land_height_table.size(); ++i) {
    const auto k = static_cast<float>(i);
    region->land_height_table[i] = k * 2.37f + static_cast<float>(i % 11) * 0.173f;
  }
  bytes = datwrite::encode_region(*region);
}

TEST(PinnedOutputs, EveryFileOfTheSmallBakeKeepsItsDigest) {
  TempDir tmp;
  const fs::path dats = tmp / "dats";
  auto world = test_support::EditableWorld::generate(
      test_support::tiny_world_spec(kLandblocks.front(), kLandblocks.back()));
  give_fractional_heights(world);
  world.write(dats);
  for (const auto& [name, digest] : kArchives) {
    EXPECT_EQ(sha256(read_file(dats / name)), digest)
        << name << ": the archives changed (the generator or the height edit), so the pins below no longer apply";
  }
  ASSERT_FALSE(HasFailure());

  std::string repin;  // the tables as they are now, for a failure message
  bool failed = false;
  for (const RunPins& run : pins()) {
    SCOPED_TRACE(run.name);
    const fs::path out = tmp / fmt::format("out-{}{}", run.options[1], run.bits ? "-bits" : "");
    std::vector<std::string> args{"--dat-dir", dats.string(), "--out", out.string(),
                                  "--landblocks", "0xA9B4..0xA9B6"};
    args.insert(args.end(), run.options.begin(), run.options.end());
    const auto r = test_support::run_strewmill(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    repin += fmt::format("{}:\n  files {{", run.name);
    for (std::size_t i = 0; i < kLandblocks.size(); ++i) {
      const std::string name = lb_file(kLandblocks[i]);
      const std::string text = read_file(out / name);
      const std::string digest = sha256(text);
      repin += fmt::format("{}\"{}\"", i ? ", " : "", digest);
      EXPECT_EQ(read_file(out / (name + ".sha256")), digest + "\n") << name;
      if (digest != run.placement_files[i]) {
        failed = true;
        ADD_FAILURE() << "landblock " << name << " of the " << run.name
                      << " bake differs from its pinned digest";
      }
      if (run.bits) {
        const std::string fields = field_digests(text);
        if (fields != run.fields[i]) {
          failed = true;
          ADD_FAILURE() << "landblock " << name << " of the " << run.name
                        << " bake: field(s) changed: " << changed_fields(run.fields[i], fields);
        }
      }
    }
    const std::string provenance = sha256(read_file(out / "bake-source.sha256"));
    repin += fmt::format("}}\n  provenance \"{}\"\n", provenance);
    if (provenance != run.provenance) {
      failed = true;
      ADD_FAILURE() << "bake-source.sha256 of the " << run.name
                    << " bake differs from its pinned digest:\n"
                    << read_file(out / "bake-source.sha256");
    }
    if (run.bits) {
      repin += "  fields {";
      for (std::size_t i = 0; i < kLandblocks.size(); ++i)
        repin += fmt::format("{}\n    \"{}\"", i ? "," : "", field_digests(read_file(out / lb_file(kLandblocks[i]))));
      repin += "}\n";
    }
  }
  if (failed) ADD_FAILURE() << "the outputs as they are now:\n" << repin;
}

}  // namespace
}  // namespace strewmill::app
