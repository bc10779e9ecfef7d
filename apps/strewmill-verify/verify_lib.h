// strewmill-verify: whether a bake directory is whole (every placement file
// with its digest, well formed, one float form, no more files than the bake
// made) and, given the archives, current (every file what the tool would
// write now). Reads only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/cli/report_sink.h"
#include "lib/common/error.h"

namespace strewmill::verify {

struct VerifyOptions {
  // The archives to re-derive the placements from; none: wholeness only.
  std::optional<std::filesystem::path> dat_dir;
  bool json = false;      // JSON Lines records instead of the human report
  std::size_t show = 10;  // report lines per kind of problem (human report only)
};

// What can be wrong, in the order of the report's summary.
enum class Kind : std::uint8_t {
  provenance_missing,
  provenance_malformed,
  mixed_bakes,
  unreadable,
  digest_missing,
  digest_malformed,
  digest_mismatch,
  digest_orphan,
  malformed,
  archive_changed,
  not_rederived,
  stale,
  differs,
};
inline constexpr std::size_t kKinds = 13;

// "provenance_missing", "digest_mismatch", ...: the JSON `kind` and the
// summary's name.
std::string_view kind_key(Kind kind);

struct VerifyTotals {
  std::uint64_t placement_files = 0;
  std::uint64_t objects = 0;  // placements in the files that could be read
  std::array<std::uint64_t, kKinds> by_kind{};
  std::uint64_t problems = 0;
  // Every placement file was compared with a bake now (--dat-dir and a
  // provenance file that says how).
  bool rederived = false;

  bool ok() const { return problems == 0; }
};

// Checks the bake in `dir` and reports each problem to `sink`, then a
// summary. Errors (exit status 2): `dir` or the archive directory cannot be
// read, an archive cannot be opened.
common::ErrorOr<VerifyTotals> verify_bake(const std::filesystem::path& dir,
                                          const VerifyOptions& options, cli::ReportSink& sink);

}  // namespace strewmill::verify
