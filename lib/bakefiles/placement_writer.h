// The per-landblock output: `0xXXYY.scenery.jsonl`, one JSON object per
// placement, and `0xXXYY.scenery.jsonl.sha256` beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "lib/bakefiles/float_text.h"
#include "lib/common/error.h"
#include "lib/common/sha256.h"
#include "lib/engine/placement.h"

namespace strewmill::bakefiles {

// Upper bound of one placement line, line feed included.
inline constexpr std::size_t kPlacementLineMax = 640;

// Writes one placement line (ending in a line feed) at `out`, which must have
// kPlacementLineMax bytes of room, and returns one past its end.
char* append_placement_line(char* out, const engine::Placement& p, std::uint32_t default_script_id,
                            FloatForm form = FloatForm::six_decimal);

// Writes the placement file of landblock `lb` into `out_dir`, the line of
// placements[i] with default_script_ids[i], in float form `form`, then its
// digest file, and returns the placement file's path. An existing file is
// written over in place and then cut to its new length: the same inode,
// never a temporary name.
//
// A failure (or a kill) part way leaves the new bytes so far over the old
// ones, so the digest file no longer matches (unless the bytes are equal).
//
// Errors: "create {path}" with the OS error as cause when a file cannot be
// created; "sha256 {path}" over the digest error; a failed write (or cut
// to length) is the OS error alone. Files written before a failure stay as
// they are.
common::ErrorOr<std::filesystem::path> write_placement_output(
    std::uint16_t lb, const std::filesystem::path& out_dir,
    std::span<const engine::Placement> placements,
    std::span<const std::uint32_t> default_script_ids, FloatForm form,
    common::Sha256Hasher& hasher);

}  // namespace strewmill::bakefiles
