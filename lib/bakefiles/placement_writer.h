// The per-landblock output: `0xXXYY.scenery.jsonl`, one JSON object per
// placement, and `0xXXYY.scenery.jsonl.sha256` beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The steps of writing one landblock's files that can fail on a working
// file system, so a test can make each one fail.
enum class WriteStep : std::uint8_t { write, cut, hash, digest_write, digest_cut };

// Consulted before each step: an errno fails the step with that error, 0
// lets it run. Tests only; the bake passes none.
using WriteFault = std::function<int(WriteStep)>;

// Writes the placement file of landblock `lb` into `out_dir`, the line of
// placements[i] with default_script_ids[i], in float form `form`, then its
// digest file, and returns the placement file's path. An existing file is
// written over in place and then cut to its new length: the same inode,
// never a temporary name. Neither file is opened through a symbolic link,
// and an entry under either name that is not a regular file (a FIFO, a
// device) is refused without blocking.
//
// A failure (or a kill) part way leaves the new bytes so far over the old
// ones, so the digest file no longer matches (unless the bytes are equal).
//
// Errors name the file: "create {path}" with the OS error as cause when a
// file cannot be created; "write {path}" over "is a symbolic link" or "is
// not a regular file" for a refused one, and over the OS error for a failed
// write, flush or cut to length; "sha256 {path}" over the error of reading
// it back. Files written before a failure stay as they are.
common::ErrorOr<std::filesystem::path> write_placement_output(
    std::uint16_t lb, const std::filesystem::path& out_dir,
    std::span<const engine::Placement> placements,
    std::span<const std::uint32_t> default_script_ids, FloatForm form,
    common::Sha256Hasher& hasher, const WriteFault& fault = nullptr);

}  // namespace strewmill::bakefiles
