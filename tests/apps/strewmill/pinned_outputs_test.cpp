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

// The archives the pins below were made from. When these change, the
// generator changed and every pin below is void.
const std::map<std::string, std::string> kArchives = {
    {"client_portal.dat", "db3e73ee2baf1242561cd2b64376e2c63d9cf3a4ea15e7c87da0e39f5482b2df"},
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
       {"cf64bce5690dca34fcd824b44305b2bbd4c0bd582f701e5c1e468c2877db75bf",
        "594f1ab33ca68e0db41f95c42aa90ab32d5f179d6a176290b5bb96d60299125e",
        "c327ec40ef1c75d5044130ab3f8d932c69d55f41d9817b42d0502089efab713a"},
       "345ab9dd78ad29561a58f1a96b23a4b2ca7886cb63255624400a173bb361a9d4",
       {}},
      {"strict",
       {"--mode", "strict"}, false,
       {"75956bdd9378e7b8bc16506ab7a491f8c24cc881893eb78bd473db2e3afc6a82",
        "2b5f2a750f262a2cdd35c27a9edfcd6eddd23239d3813df1953dd25aed297f3b",
        "66ea597af554af6de6b6b964b033dca82beb3e5302ad31a8e45af7188a5a8d57"},
       "e68fe8892eee1bb9a4da167986b98f589767d19485843362e2e9a35da24bd91f",
       {}},
      {"ace-compat --bits",
       {"--mode", "ace-compat", "--bits"}, true,
       {"916c466f12fe148619731197aa6d3b46769e7f95c8ef4d43d1e72e3982917701",
        "a15f1f04488ae359b0303b7a21748f9fda4bafbcef1e702df35e38d78fb3d1be",
        "6d8dd9922201b13f89697070628c3d3fb02a47d64a0fccf7149e4cf2f02e21a9"},
       "345ab9dd78ad29561a58f1a96b23a4b2ca7886cb63255624400a173bb361a9d4",
       {"obj_id=07ab2e1c x=beef9bb3 y=e0b15c98 z=d9ae8f12 qw=a6688278 qx=8aab75ec qy=8aab75ec "
         "qz=fbed7dca scale=9ee12ee7 source_cell_x=9cdb9d61 source_cell_y=3da8a63c "
         "source_obj_idx=00ef7fdb default_script_id=90a8054e",
        "obj_id=d490ec38 x=4d7080b5 y=69e08c87 z=4e39c5e8 qw=63666ebe qx=5a02acbf qy=5a02acbf "
         "qz=26b49001 scale=9d398a6f source_cell_x=9aabff5d source_cell_y=9797daab "
         "source_obj_idx=e8dddedb default_script_id=c5568948",
        "obj_id=5ed1f63c x=d65b6859 y=a8f92cd7 z=20dfea87 qw=bb24eac1 qx=2ba2215d qy=2ba2215d "
         "qz=fdb72c4c scale=4494364a source_cell_x=e0832406 source_cell_y=7743bae2 "
         "source_obj_idx=a60fbecf default_script_id=f994f4a0"}},
      {"strict --bits",
       {"--mode", "strict", "--bits"}, true,
       {"d457d76bc29588da2c5d6cd2bc928e43ef68069bc29ac64e9e8a5fc24625e60f",
        "a9727ae3fb5d113ec78996d2466d44595ccf27cdd9cf7e914aa9dea0f5dc806c",
        "3fbe0894aafaa55585f2c731502b60d055d48ecf6ae03dc0e378c863cb182fc1"},
       "e68fe8892eee1bb9a4da167986b98f589767d19485843362e2e9a35da24bd91f",
       {"obj_id=f01ec171 x=3e95bea8 y=83bf573c z=5b980d25 qw=e4418657 qx=4ab69c1d qy=4ab69c1d "
         "qz=a6663c50 scale=e52f2718 source_cell_x=7a99ac21 source_cell_y=472db53f "
         "source_obj_idx=a142db2e default_script_id=210c415e",
        "obj_id=0c9b5777 x=6f67b255 y=1b6e7e9f z=2ad70a62 qw=aa70aac3 qx=042786e7 qy=042786e7 "
         "qz=1c678a4e scale=336a6d3b source_cell_x=ca99afb5 source_cell_y=32ed2ca5 "
         "source_obj_idx=de74ece5 default_script_id=1a4276e9",
        "obj_id=30fefbd5 x=63024c26 y=fd243e78 z=0a58b165 qw=3029bef8 qx=783460a9 qy=783460a9 "
         "qz=e732aa6b scale=05e7b987 source_cell_x=4e34a4c8 source_cell_y=08226076 "
         "source_obj_idx=f916e2da default_script_id=0862ac25"}},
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

TEST(PinnedOutputs, EveryFileOfTheSmallBakeKeepsItsDigest) {
  TempDir tmp;
  const fs::path dats = tmp / "dats";
  test_support::EditableWorld::generate(test_support::tiny_world_spec(kLandblocks.front(),
                                                                      kLandblocks.back()))
      .write(dats);
  for (const auto& [name, digest] : kArchives) {
    EXPECT_EQ(sha256(read_file(dats / name)), digest)
        << name << ": the generated world changed, so the pins below no longer apply";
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
