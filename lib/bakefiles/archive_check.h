// Whether an archive directory holds the archives a bake was made from:
// each archive's digest against the one its provenance file records.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/bakefiles/provenance.h"
#include "lib/common/sha256.h"

namespace strewmill::bakefiles {

// An archive that is not the one the bake was made from.
struct ArchiveMismatch {
  std::size_t index = 0;   // into dat::kArchiveNames
  std::string recorded;    // the provenance file's digest
  std::string actual;      // the archive's; empty when it could not be read
  std::string read_error;  // why it could not be read, the causes joined by ": "
};

// Hashes the three archives of `dat_dir` (whole files, so this reads them
// all) and returns those whose digest differs from `provenance`'s, in
// dat::kArchiveNames order; empty when all match.
std::vector<ArchiveMismatch> check_archives(const Provenance& provenance,
                                            const std::filesystem::path& dat_dir,
                                            common::Sha256Hasher& hasher);

}  // namespace strewmill::bakefiles
