// Editing a bake's output the way a complete bake would have written it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "lib/common/sha256.h"
#include "tests/support/process.h"

namespace strewmill::test_support {

// Rewrites a placement file and its digest.
inline void rewrite_with_digest(const std::filesystem::path& file, const std::string& text) {
  test_support::write_file(file, text);
  const auto digest = common::sha256_file(file);
  ASSERT_TRUE(digest);
  test_support::write_file(std::filesystem::path(file.string() + ".sha256"), *digest + "\n");
}

// A placement line of `obj` at (x, y, z), unturned, scale 1, from descriptor
// `idx` of vertex (0, 0).
inline std::string placement_line(std::uint32_t obj, float x, float y, float z, unsigned idx) {
  return fmt::format(
      "{{\"obj_id\":\"0x{:08X}\",\"x\":{:.6f},\"y\":{:.6f},\"z\":{:.6f},\"qw\":1.000000,"
      "\"qx\":0.000000,\"qy\":0.000000,\"qz\":0.000000,\"scale\":1.000000,\"source_cell_x\":0,"
      "\"source_cell_y\":0,\"source_obj_idx\":{},\"default_script_id\":\"0x00000000\"}}\n",
      obj, x, y, z, idx);
}

// The four-object compare: rewrites landblock `lb` of the bake in `a` to
// three objects `obj` at (48, 48), (96, 96) and (144, 144), then copies `a`
// to `b` and there moves the first up (changed), drops the second (only in
// A), keeps the third (the same) and adds a fourth at (144, 48) (only in B).
// Every other landblock is the same in both.
inline void write_four_object_compare(const std::filesystem::path& a,
                                      const std::filesystem::path& b, std::uint16_t lb,
                                      std::uint32_t obj) {
  const std::string name = fmt::format("0x{:04X}.scenery.jsonl", lb);
  rewrite_with_digest(a / name, placement_line(obj, 48, 48, 1, 0) +
                                    placement_line(obj, 96, 96, 1, 1) +
                                    placement_line(obj, 144, 144, 1, 2));
  std::filesystem::copy(a, b, std::filesystem::copy_options::recursive);
  rewrite_with_digest(b / name, placement_line(obj, 48, 48, 2, 0) +
                                    placement_line(obj, 144, 144, 1, 2) +
                                    placement_line(obj, 144, 48, 1, 3));
}

}  // namespace strewmill::test_support
