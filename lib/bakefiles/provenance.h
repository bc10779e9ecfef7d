// The provenance file `bake-source.sha256`: seven "key\tvalue\n" lines with
// fixed keys in a fixed order, written by the tool and read back strictly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/common/error.h"
#include "lib/bakefiles/placement_file.h"
#include "lib/common/version.h"
#include "lib/dat/archive_names.h"
#include "lib/engine/bake_mode.h"

namespace strewmill::bakefiles {

inline constexpr std::string_view kEngineId = "vellgrim-strewmill/" STREWMILL_VERSION;
inline constexpr std::string_view kToolId = "strewmill-cli/" STREWMILL_VERSION;

// Seven "key\tvalue\n" lines: the three archive digests, the tool version,
// the region id, the mode's canonical name and the baked/skipped counts.
std::string format_manifest(std::string_view portal_hash, std::string_view cell_hash,
                            std::string_view local_hash, std::uint32_t region_did,
                            std::uint64_t baked, std::uint64_t skipped, engine::BakeMode mode);

// Creates or rewrites `out_dir`/bake-source.sha256 to hold `text`, never
// through a symbolic link or into anything but a regular file. Error:
// "write {path}" over "is a symbolic link", "is not a regular file" or the
// OS error.
common::ErrorOr<void> write_provenance(const std::filesystem::path& out_dir, std::string_view text);

inline constexpr std::size_t kProvenanceLines = 7;
inline constexpr std::array<std::string_view, kProvenanceLines> kProvenanceKeys = {
    dat::kPortalArchive.file_name, dat::kCellArchive.file_name, dat::kLocalArchive.file_name,
    "bake-tool-version",           "region-did",                "bake-mode",
    "landblocks"};

// What a line says about a bake: "input" (an archive digest), "version",
// "region", "mode" or "landblocks".
std::string_view provenance_category(std::size_t key_index);

// What a provenance file says, as typed fields.
struct Provenance {
  std::array<std::string, 3> archive_digests;  // in dat::kArchiveNames order
  std::string tool_version;
  std::uint32_t region_did = 0;
  std::string mode_text;                 // as written
  std::optional<engine::BakeMode> mode;  // nothing: not a mode this tool bakes
  std::uint64_t baked = 0;
  std::uint64_t skipped = 0;

  // Line `key_index`'s value as the file writes it.
  std::string value_text(std::size_t key_index) const;
};

// Checks each value's form: archive digests are 64 lower-case hexadecimal
// digits, the region "0x" and 8 upper-case hexadecimal digits, the mode a
// lower-case word, the landblocks line "N baked, M skipped"; the version is
// any text without control characters (a newer tool writes other ids).
common::Result<Provenance, ParseError> parse_provenance(std::string_view text);

// Removes `out_dir`/bake-source.sha256 if there is one, so that only a run
// that finishes leaves a provenance file beside its placement files.
// Error: "remove {path}" with the OS error as cause.
common::ErrorOr<void> remove_provenance(const std::filesystem::path& out_dir);

}  // namespace strewmill::bakefiles
