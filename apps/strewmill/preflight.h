// The archive directory check that runs before anything is baked: the
// three retail archives must be present, unmodified as far as the directory
// can tell, and are fingerprinted for the provenance file.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/strewmill/progress.h"
#include "lib/common/error.h"
#include "lib/common/sha256.h"
#include "lib/dat/archive_names.h"
#include "lib/dat/dat_database.h"

namespace strewmill::app {

struct DatDirCheck {
  dat::DatDatabase portal;
  dat::DatDatabase cell;
  std::string portal_hash;
  std::string cell_hash;
  std::string local_hash;
};

// 0xTTFFxxxx with TT from 0x01 to 0x78: the ids world-editing tools allocate.
constexpr bool is_modder_allocated(std::uint32_t id) {
  const std::uint32_t kind = id >> 24;
  return kind >= 0x01 && kind <= 0x78 && ((id >> 16) & 0xFF) == 0xFF;
}

// Checks `dat_dir` in order, stopping at the first failure: it is a
// directory; the three archives are regular files (links followed); no
// entry is a non-empty `custom_textures`, an `iter-*` marker or a
// `*.lwproj` project; the archives open; none holds a modder-allocated id;
// then digests all three, keeps portal and cell open and logs the INFO
// line. Nothing is written anywhere.
// `progress` follows the hashing.
common::ErrorOr<DatDirCheck> run_preflight(const std::filesystem::path& dat_dir,
                                           common::Sha256Hasher& hasher, ProgressLine& progress);

inline common::ErrorOr<DatDirCheck> run_preflight(const std::filesystem::path& dat_dir,
                                                  common::Sha256Hasher& hasher) {
  ProgressLine none;
  return run_preflight(dat_dir, hasher, none);
}

}  // namespace strewmill::app
