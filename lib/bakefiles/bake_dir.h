// The one reader of a bake directory. It opens the directory once, lists it
// once (the file-name rules live here alone), parses the provenance file
// into typed fields, and loads each landblock's placement file and digest
// file once, checking one against the other, with one vocabulary of
// verdicts. strewmill-verify, strewmill-diff, strewmill-view and embedders
// all read bakes through it, so a damaged file means the same everywhere.
//
//   auto dir = bakefiles::BakeDir::open("out");
//   auto hasher = common::Sha256Hasher::create();
//   bakefiles::LoadedLandblock lb;
//   for (std::uint16_t id : dir->landblocks()) {
//     dir->load(id, lb, *hasher);
//     if (lb.verdict == bakefiles::FileVerdict::ok) use(lb.text);
//   }
//
// Nothing is followed through a symbolic link: a link, directory, FIFO or
// device under a bake file's name is a verdict, never opened for reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bakefiles/files.h"
#include "lib/bakefiles/provenance.h"
#include "lib/common/error.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"

namespace strewmill::bakefiles {

// The landblock of a file name "0xXXYY{suffix}" (upper-case hex, as the
// tool writes it); nothing for any other name.
std::optional<std::uint16_t> landblock_of(std::string_view name, std::string_view suffix);

// What the directory holds under one of the tool's names.
enum class EntryType : std::uint8_t { none, regular, symlink, other };

struct LandblockEntry {
  EntryType placement = EntryType::none;
  EntryType digest = EntryType::none;
};

// A landblock's pair of files, checked against each other.
enum class FileVerdict : std::uint8_t {
  ok,           // the placement file matches its digest file
  missing,      // a placement file without its digest file
  malformed,    // the digest file is not 64 lower-case hexadecimal digits and a line feed
  mismatch,     // the placement file does not match its digest
  orphan,       // a digest file without its placement file
  not_regular,  // a symbolic link, directory, FIFO or device under a bake file's name
  unreadable,   // a file that could not be read
};

// "ok", "missing", "malformed", "mismatch", "orphan", "not_regular", "unreadable".
std::string_view verdict_key(FileVerdict v);

// One landblock as loaded; the buffers are reused from landblock to landblock.
struct LoadedLandblock {
  std::uint16_t landblock = 0;
  FileVerdict verdict = FileVerdict::ok;
  std::filesystem::path path;         // the placement file
  std::filesystem::path digest_path;  // its digest file
  // The placement file exists (whatever it is) / its bytes are in `text`.
  bool present = false;
  bool read = false;
  std::string text;           // the placement file's bytes
  std::string digest_text;    // the digest file's first 66 bytes at most
  std::string actual_digest;  // of `text`, when there was a digest to compare with
  // not_regular and unreadable: what is wrong with `subject()`, "is a
  // symbolic link", "is not a regular file" or the OS error of the read.
  std::string detail;

  // The file the verdict is about: the digest file for malformed, orphan
  // and a bad digest file, otherwise the placement file.
  const std::filesystem::path& subject() const { return subject_is_digest ? digest_path : path; }
  // The digest the digest file states; empty when it is malformed.
  std::string_view expected_digest() const;

  bool subject_is_digest = false;
};

// Why a provenance file could not be used (none when it is fine).
struct ProvenanceProblem {
  bool missing = false;      // no file under the name
  std::string message;       // what is wrong, without the file name
  std::uint64_t line = 0;    // where, for a parse error (0: not a parse error)
  std::uint64_t column = 0;
};

class BakeDir {
 public:
  // Opens and lists `dir` and reads its provenance file. Errors (the only
  // ones: every problem inside the directory is a verdict): "`{dir}` is not
  // a directory", or "list {dir}" / "read {dir}" over the OS error.
  static common::ErrorOr<BakeDir> open(const std::filesystem::path& dir);

  const std::filesystem::path& path() const { return path_; }

  // Landblocks with a placement file or a digest file, in increasing order.
  const std::vector<std::uint16_t>& landblocks() const { return landblocks_; }
  const LandblockEntry& entry(std::uint16_t lb) const { return entries_[lb]; }
  bool has_placement(std::uint16_t lb) const { return entries_[lb].placement != EntryType::none; }
  std::uint64_t placement_files() const { return placement_files_; }
  std::uint64_t digest_files() const { return digest_files_; }

  // The provenance file, parsed; nothing when it is missing or unusable,
  // and then `provenance_problem()` says why.
  const std::optional<Provenance>& provenance() const { return provenance_; }
  const ProvenanceProblem& provenance_problem() const { return provenance_problem_; }
  std::filesystem::path provenance_path() const { return path_ / kProvenanceFileName; }

  // Reads landblock `lb`'s files (each once, never through a link) and
  // checks the placement file against its digest file. Problems are
  // verdicts in `out`, never errors. Not thread-safe for one `hasher`.
  void load(std::uint16_t lb, LoadedLandblock& out, common::Sha256Hasher& hasher) const;

  // Reads landblock `lb`'s placement file alone, for a reader that trusts
  // the bake: the digest file is neither read nor hashed, so the verdict is
  // one of what can be told without it: ok, orphan (a digest file without
  // its placement file), not_regular or unreadable (the placement file).
  // `digest_text` and `actual_digest` stay empty. Thread-safe.
  void load_unchecked(std::uint16_t lb, LoadedLandblock& out) const;

  // The 64 digits landblock `lb`'s digest file states, unchecked (a quick
  // comparison of two bakes); empty when it is missing or malformed.
  std::string stated_digest(std::uint16_t lb) const;

  // The placement file's size in bytes (one stat, no link followed); 0
  // when it is not a regular file.
  std::uint64_t placement_size(std::uint16_t lb) const;

 private:
  BakeDir() = default;

  std::filesystem::path path_;
  common::UniqueFd fd_;
  std::vector<LandblockEntry> entries_;
  std::vector<std::uint16_t> landblocks_;
  std::uint64_t placement_files_ = 0;
  std::uint64_t digest_files_ = 0;
  std::optional<Provenance> provenance_;
  ProvenanceProblem provenance_problem_;
};

// A placement file named on its own, outside a bake directory (it may be
// reached through a link; its digest file is not): checked against the
// digest file beside it when there is one, with the same verdicts.
void load_placement_file(const std::filesystem::path& path, LoadedLandblock& out,
                         common::Sha256Hasher& hasher);

}  // namespace strewmill::bakefiles
