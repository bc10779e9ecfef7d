// The archives' digests for the provenance file, with the progress line
// showing bytes done of total while they are read.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "apps/strewmill/progress.h"
#include "lib/common/error.h"
#include "lib/common/sha256.h"

namespace strewmill::app {

// The SHA-256 of each file of `paths`, in order, as 64 lower-case
// hexadecimal characters, with the errors of Sha256Hasher::digest_file.
// With an active progress line, the line follows the bytes hashed.
common::ErrorOr<std::vector<std::string>> digest_archives(
    std::span<const std::filesystem::path> paths, common::Sha256Hasher& hasher,
    ProgressLine& progress);

}  // namespace strewmill::app
