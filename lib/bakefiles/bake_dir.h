// Reading a bake directory back: which landblocks have a placement file
// and a digest file, and a placement file checked against its digest while
// it is read, once, into a reused buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/error.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"

namespace strewmill::bakefiles {

// The landblock of a file name "0xXXYY{suffix}" (upper-case hex, as the
// tool writes it); nothing for any other name.
std::optional<std::uint16_t> landblock_of(std::string_view name, std::string_view suffix);

// Per landblock, what the directory holds under the tool's names.
inline constexpr std::uint8_t kHasPlacement = 1;
inline constexpr std::uint8_t kHasDigest = 2;
// The entry under that name is not a regular file (a directory, a device).
inline constexpr std::uint8_t kPlacementNotFile = 4;
inline constexpr std::uint8_t kDigestNotFile = 8;

struct BakeListing {
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(65536, 0);  // by landblock
  std::uint64_t placement_files = 0;
  bool provenance = false;
};

// Lists `dir`. Error: "list {dir}" over the OS error.
common::ErrorOr<BakeListing> list_bake_dir(const std::filesystem::path& dir);

enum class DigestProblem : std::uint8_t { none, missing, malformed, mismatch, orphan };

// "none", "missing", "malformed", "mismatch", "orphan".
std::string_view digest_problem_key(DigestProblem p);

// A landblock's placement file and digest file. Set the paths and what is
// present, then load_checked; the buffers are reused from file to file.
struct CheckedPlacementFile {
  std::filesystem::path path;
  std::filesystem::path digest_path;
  bool present = false;
  bool digest_present = false;
  bool digest_required = false;  // a bake directory has one per placement file

  DigestProblem problem = DigestProblem::none;
  std::string text;           // the placement file's bytes
  std::string digest_text;    // the digest file's first 66 bytes at most
  std::string actual_digest;  // of `text`, when there is a digest to compare with
  // With load_checked's error: why the file it names was refused unread
  // (a symbolic link, not a regular file), none for an OS error.
  common::FileRefusal refusal = common::FileRefusal::none;

  // The digest the digest file states; empty when it is malformed.
  std::string_view expected_digest() const;
};

// Reads the digest file and the placement file (each once) and checks the
// digest against the bytes read: missing (a required digest file is not
// there), malformed (not 64 lower-case hexadecimal digits and a line feed),
// mismatch, or orphan (a digest file without its placement file). Neither
// file is followed through a symbolic link or read when it is not a
// regular file. Errors: "read {path}" over "is a symbolic link", "is not a
// regular file" (see `refusal`) or the OS error.
common::ErrorOr<void> load_checked(CheckedPlacementFile& f, common::Sha256Hasher& hasher);

}  // namespace strewmill::bakefiles
