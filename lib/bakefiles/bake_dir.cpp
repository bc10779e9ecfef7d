/*
 * Lists a bake directory once, noting for each landblock what kind of entry its placement and
 * digest files are, and reads and parses the provenance file; landblocks are then loaded on demand
 * through the directory descriptor that BakeDir::open keeps. BakeDir::open fails only when the
 * directory cannot be opened or listed; trouble with the provenance is kept in provenance_problem_
 * for the caller. load, load_unchecked and load_placement_file all go through load_pair, which
 * fills a LoadedLandblock with the file's bytes and a single verdict. Reads go through read_entry,
 * which refuses anything that is not a regular file.
 */
#include "lib/common/grid.h"
#include "lib/bakefiles/bake_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/bakefiles/files.h"

namespace strewmill::bakefiles {

namespace fs = std::filesystem;
using common::Error;
using common::UniqueFd;

// Only "0x", exactly four uppercase hex digits, then the suffix: "0x1A2B" plus the suffix gives
// 0x1A2B = 6699, while "0x1a2b" or "0x1A2" yields nullopt. Four digits never exceed 0xFFFF, so the
// cast keeps the value.
std::optional<std::uint16_t> landblock_of(std::string_view name, std::string_view suffix) {
  if (name.size() != 6 + suffix.size() || name.substr(0, 2) != "0x" || name.substr(6) != suffix) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (const char c : name.substr(2, 4)) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::uint16_t>(v);
}

std::string_view verdict_key(FileVerdict v) {
  switch (v) {
    case FileVerdict::ok:
      return "ok";
    case FileVerdict::missing:
      return "missing";
    case FileVerdict::malformed:
      return "malformed";
    case FileVerdict::mismatch:
      return "mismatch";
    case FileVerdict::orphan:
      return "orphan";
    case FileVerdict::not_regular:
      return "not_regular";
    case FileVerdict::unreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumerators, such as one cast from a bad integer.
  return "unknown";
}

// A view into `digest_text`: its first 64 characters when it passes is_digest_text, else empty. It
// stays valid only while `digest_text` is unchanged.
std::string_view LoadedLandblock::expected_digest() const {
  return is_digest_text(digest_text) ? std::string_view(digest_text).substr(0, 64)
                                     : std::string_view();
}

namespace {

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

std::string_view not_regular_text(EntryType t) {
  return t == EntryType::symlink ? "is a symbolic link" : "is not a regular file";
}

// How reading a file under the directory went.
enum class ReadOutcome : std::uint8_t { ok, not_regular, failed };

// Reads `name` in the directory `dir_fd` into `buf` (its first `limit`
// bytes at most) without following a link or blocking on a FIFO; `detail`
// says what went wrong otherwise.
ReadOutcome read_entry(int dir_fd, const fs::path& name, std::string& buf,
                       std::size_t limit, std::string& detail, bool follow = false) {
  buf.clear();
  // O_NONBLOCK keeps a FIFO from blocking the open. Without `follow`, O_NOFOLLOW makes a symbolic
  // link fail with ELOOP.
  UniqueFd fd(::openat(dir_fd, name.c_str(),
                       O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!fd) {
    const int err = errno;
    // A link (O_NOFOLLOW) or something that is not a file at all.
    if (err == ELOOP || err == ENXIO || err == ENODEV) {
      detail = not_regular_text(err == ELOOP ? EntryType::symlink : EntryType::other);
      return ReadOutcome::not_regular;
    }
    detail = Error::os(err).one_line();
    return ReadOutcome::failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    detail = Error::os(errno).one_line();
    return ReadOutcome::failed;
  }
  // The open can still succeed on a FIFO, a device or a directory; fstat on the open descriptor
  // catches these without a second lookup of the name.
  if (!S_ISREG(st.st_mode)) {
    detail = not_regular_text(type_of(st.st_mode));
    return ReadOutcome::not_regular;
  }
  if (auto read = common::read_open_file(fd.get(), buf, limit); !read) {
    detail = read.error().one_line();
    return ReadOutcome::failed;
  }
  return ReadOutcome::ok;
}

// Seven short lines; anything much longer is not a provenance file.
constexpr std::size_t kProvenanceMax = 4096;

}  // namespace

// Any provenance problem still returns the BakeDir, with provenance_ left empty and
// provenance_problem_ filled.
common::ErrorOr<BakeDir> BakeDir::open(const fs::path& dir) {
  BakeDir d;
  d.path_ = dir;
  d.fd_ = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.fd_) {
    const int err = errno;
    if (err == ENOTDIR || err == ENOENT)
      return common::fail(Error(fmt::format("`{}` is not a directory", common::display_path(dir))));
    return common::fail(Error::os(err).context("read " + common::display_path(dir)));
  }
  // The listing reads through its own descriptor; ours stays for openat.
  const int list_fd = ::dup(d.fd_.get());
  DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (listing == nullptr) {
    const int err = errno;
    if (list_fd >= 0) ::close(list_fd);
    return common::fail(Error::os(err).context("list " + common::display_path(dir)));
  }
  // One slot per landblock, all starting as EntryType::none.
  d.entries_.assign(common::kLandblockCount, LandblockEntry{});
  bool provenance_present = false;
  // readdir returns null both at the end and on an error, so errno is reset before each call and
  // read after the loop to tell the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    const auto placement = landblock_of(name, kPlacementSuffix);
    // A name taken as a placement file is not also tested as a digest file, so each entry is
    // counted once at most.
    const auto digest = placement ? std::nullopt : landblock_of(name, kDigestSuffix);
    const bool provenance = name == kProvenanceFileName;
    if (!placement && !digest && !provenance) continue;
    // The type comes with the listing on most file systems; a stat that
    // does not follow links otherwise.
    EntryType type = EntryType::other;
    if (e->d_type == DT_REG) {
      type = EntryType::regular;
    } else if (e->d_type == DT_LNK) {
      type = EntryType::symlink;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(d.fd_.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = type_of(st.st_mode);
    }
    if (placement) {
      d.entries_[*placement].placement = type;
      // Every placement-named entry counts here, regular or not.
      ++d.placement_files_;
    } else if (digest) {
      d.entries_[*digest].digest = type;
      ++d.digest_files_;
    } else {
      provenance_present = true;
    }
    errno = 0;
  }
  const int list_err = errno;
  ::closedir(listing);
  if (list_err != 0)
    return common::fail(Error::os(list_err).context("list " + common::display_path(dir)));
  // Ascending landblock numbers, each having at least one of its two files.
  for (std::uint32_t lb = 0; lb < common::kLandblockCount; ++lb) {
    const LandblockEntry& e = d.entries_[lb];
    if (e.placement != EntryType::none || e.digest != EntryType::none)
      d.landblocks_.push_back(static_cast<std::uint16_t>(lb));
  }

  ProvenanceProblem& problem = d.provenance_problem_;
  if (!provenance_present) {
    problem.missing = true;
    problem.message = "missing";
    return d;
  }
  std::string buf;
  // The detail from read_entry becomes the problem's message, so a not_regular or failed read
  // needs no further text.
  switch (read_entry(d.fd_.get(), std::string(kProvenanceFileName), buf,
                     kProvenanceMax + 1, problem.message)) {
    case ReadOutcome::ok:
      break;
    case ReadOutcome::not_regular:
    case ReadOutcome::failed:
      return d;
  }
  // Reading one byte past the limit tells a file of exactly 4096 bytes, which is kept, from a
  // longer one: 4097 bytes read means too long.
  if (buf.size() > kProvenanceMax) {
    problem.message = "too long for a provenance file";
    return d;
  }
  auto parsed = parse_provenance(buf);
  if (!parsed) {
    problem.message = parsed.error().message;
    problem.line = parsed.error().line;
    problem.column = parsed.error().column;
    return d;
  }
  d.provenance_ = std::move(parsed).value();
  return d;
}

namespace {

// Loads a pair of files named `name` and `digest_name` under `dir_fd` (or
// full paths under AT_FDCWD), of the types the listing saw. Without a
// `hasher` the digest file is neither read nor compared: only whether it
// exists tells an orphan.
void load_pair(int dir_fd, const fs::path& name, const fs::path& digest_name, LandblockEntry e,
               bool digest_required, bool follow_placement, LoadedLandblock& out,
               common::Sha256Hasher* hasher) {
  // `out` may be reused across landblocks, so every field is reset first.
  out.verdict = FileVerdict::ok;
  out.present = e.placement != EntryType::none;
  out.read = false;
  out.subject_is_digest = false;
  out.text.clear();
  out.digest_text.clear();
  out.actual_digest.clear();
  out.detail.clear();

  const auto bad = [&](FileVerdict v, bool digest_side) {
    out.verdict = v;
    out.subject_is_digest = digest_side;
  };
  // A bad placement file decides the verdict; with a bad digest file the
  // placement file is still read, so it can be compared.
  if (out.present && e.placement != EntryType::regular) {
    out.detail = not_regular_text(e.placement);
    return bad(FileVerdict::not_regular, false);
  }
  // The placement file's bytes into `out.text`; false with the verdict set.
  const auto read_placement = [&] {
    std::string placement_detail;
    switch (read_entry(dir_fd, name, out.text, common::kNoLimit, placement_detail,
                       follow_placement)) {
      case ReadOutcome::ok:
        out.read = true;
        return true;
      case ReadOutcome::not_regular:
        out.detail = std::move(placement_detail);
        bad(FileVerdict::not_regular, false);
        return false;
      case ReadOutcome::failed:
        out.detail = std::move(placement_detail);
        bad(FileVerdict::unreadable, false);
        return false;
    }
    return false;
  };
  // Without a hasher, only whether the digest entry exists matters, and `digest_required` is never
  // consulted.
  if (hasher == nullptr) {
    if (!out.present) {
      if (e.digest != EntryType::none) bad(FileVerdict::orphan, true);
      return;
    }
    read_placement();
    return;
  }
  // A digest entry that is not a regular file sets the verdict. The placement file is still read
  // below, but the function returns right after it.
  bool digest_usable = e.digest == EntryType::regular;
  if (e.digest != EntryType::none && e.digest != EntryType::regular) {
    out.detail = not_regular_text(e.digest);
    bad(FileVerdict::not_regular, true);
  }
  // With no placement file, an orphan is reported only if the digest side has not already been
  // judged bad.
  if (!out.present) {
    if (out.verdict == FileVerdict::ok && e.digest != EntryType::none)
      bad(FileVerdict::orphan, true);
    return;
  }
  if (digest_usable) {
    // 66 bytes tell a digest file (65) from anything longer.
    switch (read_entry(dir_fd, digest_name, out.digest_text, 66, out.detail)) {
      case ReadOutcome::ok:
        break;
      case ReadOutcome::not_regular:
        bad(FileVerdict::not_regular, true);
        digest_usable = false;
        break;
      case ReadOutcome::failed:
        bad(FileVerdict::unreadable, true);
        digest_usable = false;
        break;
    }
  }
  if (!read_placement()) return;
  // The placement text is kept even though the verdict came from the digest file.
  if (out.verdict != FileVerdict::ok) return;  // the digest file was the trouble
  if (e.digest == EntryType::none) {
    if (digest_required) bad(FileVerdict::missing, false);
    return;
  }
  // The bytes already in memory are hashed, so the placement file is read only once.
  auto actual = hasher->digest_bytes(out.text);
  if (!actual) {
    out.detail = actual.error().one_line();
    return bad(FileVerdict::unreadable, false);
  }
  out.actual_digest = std::move(actual).value();
  // Format is checked only after hashing, so `actual_digest` is filled even for a malformed digest
  // file.
  if (!is_digest_text(out.digest_text)) return bad(FileVerdict::malformed, true);
  // A well-formed digest file whose first 64 characters differ from the hash blames the placement
  // file, not the digest file.
  if (out.expected_digest() != out.actual_digest) return bad(FileVerdict::mismatch, false);
}

// Any lstat failure, not only a missing path, reads as EntryType::none.
EntryType lstat_type(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryType::none;
  return type_of(st.st_mode);
}

}  // namespace

void BakeDir::load(std::uint16_t lb, LoadedLandblock& out, common::Sha256Hasher& hasher) const {
  const fs::path name = placement_file_name(lb);
  const fs::path digest_name = digest_file_name(lb);
  out.landblock = lb;
  out.path = path_ / name;
  out.digest_path = path_ / digest_name;
  load_pair(fd_.get(), name, digest_name, entries_[lb], true, false, out, &hasher);
}

// No hasher: the digest file is never read, so a missing or wrong digest cannot change the
// verdict.
void BakeDir::load_unchecked(std::uint16_t lb, LoadedLandblock& out) const {
  const fs::path name = placement_file_name(lb);
  const fs::path digest_name = digest_file_name(lb);
  out.landblock = lb;
  out.path = path_ / name;
  out.digest_path = path_ / digest_name;
  load_pair(fd_.get(), name, digest_name, entries_[lb], true, false, out, nullptr);
}

void load_placement_file(const fs::path& path, LoadedLandblock& out, common::Sha256Hasher& hasher) {
  // A name that is not of the placement form gives landblock 0.
  out.landblock = landblock_of(path.filename().native(), kPlacementSuffix).value_or(0);
  out.path = path;
  out.digest_path = path;
  out.digest_path += ".sha256";
  LandblockEntry e{lstat_type(out.path), lstat_type(out.digest_path)};
  // Named on the command line, the file itself may be reached through a link.
  if (e.placement == EntryType::symlink) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) e.placement = type_of(st.st_mode);
  }
  // Naming a missing file lets the open report the real error, giving `unreadable` with its OS
  // message instead of silence. The digest file is not required here, and a link to the placement
  // file is followed.
  if (e.placement == EntryType::none) e.placement = EntryType::regular;  // the read says why
  load_pair(AT_FDCWD, out.path, out.digest_path, e, false, true, out, &hasher);
}

// Empty when the digest entry is not a regular file, cannot be read, or is not digest text;
// otherwise its first 64 characters, with nothing compared.
std::string BakeDir::stated_digest(std::uint16_t lb) const {
  if (entries_[lb].digest != EntryType::regular) return {};
  std::string buf, detail;
  if (read_entry(fd_.get(), digest_file_name(lb), buf, 66, detail) != ReadOutcome::ok ||
      !is_digest_text(buf))
    return {};
  buf.resize(64);
  return buf;
}

// Zero for a non-regular entry or a failed fstatat, which cannot be told apart from an empty file.
std::uint64_t BakeDir::placement_size(std::uint16_t lb) const {
  if (entries_[lb].placement != EntryType::regular) return 0;
  struct stat st {};
  if (::fstatat(fd_.get(), placement_file_name(lb).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace strewmill::bakefiles
