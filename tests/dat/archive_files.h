// Archive files for the container tests: a scratch directory per test,
// written images opened through DatDatabase, and directory entries.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dat/dat_database.h"
#include "lib/datwrite/archive_writer.h"

namespace strewmill::dat {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline DatFileEntry entry(std::uint32_t id, std::uint32_t offset, std::uint32_t size,
                          std::uint32_t flags = 0) {
  DatFileEntry e;
  e.bit_flags = flags;
  e.id = id;
  e.offset = offset;
  e.size = size;
  return e;
}

// The innermost field context of a failed open, or "" when there is none.
inline std::string innermost_context(const DatError& e) {
  if (!e.decode_error() || e.decode_error()->contexts().empty()) return "";
  return e.decode_error()->contexts()[0].text();
}

// Each test gets its own directory; every written image is a new file.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/strewmill-dat-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const Bytes& image) {
    const auto path = dir_ / ("archive" + std::to_string(files_++) + ".dat");
    auto r = datwrite::write_file(path, image);
    EXPECT_TRUE(r) << r.error();
    return path;
  }
  DatResult<DatDatabase> open(const Bytes& image) { return DatDatabase::open(write(image)); }
  DatResult<DatDatabase> open(const datwrite::RawArchive& raw) { return open(raw.image()); }

  std::filesystem::path dir_;
  int files_ = 0;
};

}  // namespace strewmill::dat
