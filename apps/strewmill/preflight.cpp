/*
 * Checks the archive directory before any baking, in a fixed order, and returns the first failure.
 * The steps are: the path is a directory, each archive is a regular file, no entry name looks like
 * an editing tool's leftover, every archive opens, and none holds a modder-allocated id. It then
 * digests all three files. DirStream wraps opendir and readdir so every return path closes the
 * stream. The result takes portal and cell from the first two opened archives and the three hashes
 * by index, so it depends on kArchiveNames listing portal, cell and local in that order.
 */
#include "apps/strewmill/preflight.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "apps/strewmill/archive_digest.h"
#include "apps/strewmill/logging.h"
#include "lib/common/file.h"
#include "lib/common/utf8.h"
#include "lib/dat/dat_error.h"

namespace strewmill::app {

using common::display_path;
using common::Error;
using common::lossy_utf8;
using common::Sha256Hasher;
using dat::from_dat_error;

namespace {

constexpr std::string_view kRefusal = " — bake refuses to run against custom DATs";

// Closes the directory stream on scope exit.
class DirStream {
 public:
  explicit DirStream(DIR* d) : d_(d) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (d_ != nullptr) ::closedir(d_);
  }
  explicit operator bool() const { return d_ != nullptr; }

  // The next entry other than "." and "..", nullopt at the end; errno on a
  // failed read.
  common::Result<std::optional<std::string>, int> next() {
    while (true) {
      // readdir returns null both at the end and on error; only a reset errno tells the two apart.
      errno = 0;
      const dirent* e = ::readdir(d_);
      if (e == nullptr) {
        if (errno != 0) return common::fail(errno);
        return std::optional<std::string>();
      }
      const std::string_view name = e->d_name;
      // These entries exist in every directory and are skipped so that callers see only real
      // names.
      if (name == "." || name == "..") continue;
      return std::optional<std::string>(std::string(name));
    }
  }

 private:
  DIR* d_;
};

// The kind of an entry as seen through a status call that follows links,
// in the form the refusal message shows it.
std::string describe_file_type(mode_t mode) {
  // The doubled braces are fmt escapes for literal { and }.
  return fmt::format("FileType {{ is_file: {}, is_dir: {}, is_symlink: {}, .. }}",
                     S_ISREG(mode) != 0, S_ISDIR(mode) != 0, S_ISLNK(mode) != 0);
}

common::ErrorOr<void> check_archive_files(const std::filesystem::path& dat_dir) {
  for (const dat::ArchiveName& f : dat::kArchiveNames) {
    const std::filesystem::path path = dat_dir / f.file_name;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes this check.
    if (::stat(path.c_str(), &st) != 0) {
      // errno is saved before the formatting calls, which could overwrite it.
      const int err = errno;
      return common::fail(
          Error::os(err).context(fmt::format("stat {} at `{}`", f.file_name, display_path(path))));
    }
    if (!S_ISREG(st.st_mode)) {
      return common::fail(
          Error(fmt::format("--dat-dir: `{}` is not a regular file (got file_type={})",
                            display_path(path), describe_file_type(st.st_mode))));
    }
  }
  return {};
}

// True when the directory at `path` holds at least one entry.
common::ErrorOr<bool> directory_has_entries(const std::filesystem::path& path) {
  DirStream dir(::opendir(path.c_str()));
  // Only the bare OS error is returned; the caller at the custom_textures check passes it on
  // without context.
  if (!dir) return common::fail(Error::os(errno));
  auto entry = dir.next();
  if (!entry) return common::fail(Error::os(entry.error()));
  // The first entry other than "." and ".." is enough to call the directory non-empty.
  return entry->has_value();
}

// Names only: world-editing tools leave these beside the archives.
common::ErrorOr<void> check_directory_entries(const std::filesystem::path& dat_dir) {
  DirStream dir(::opendir(dat_dir.c_str()));
  if (!dir) {
    const int err = errno;
    return common::fail(
        Error::os(err).context(fmt::format("read --dat-dir `{}`", display_path(dat_dir))));
  }
  while (true) {
    auto entry = dir.next();
    if (!entry) return common::fail(Error::os(entry.error()));
    if (!entry->has_value()) return {};
    const std::string& raw = **entry;
    // Names are compared after lossy UTF-8 conversion, but the raw bytes build the path, so a name
    // that is not valid UTF-8 can still be opened.
    const std::string name = lossy_utf8(raw);
    // An empty custom_textures is allowed. An entry of that name that is not a directory makes
    // opendir fail, which ends the pre-flight with that OS error.
    if (name == "custom_textures") {
      STREWMILL_TRY_ASSIGN(const bool non_empty, directory_has_entries(dat_dir / raw));
      if (non_empty) {
        return common::fail(
            Error(fmt::format("--dat-dir contains non-empty `custom_textures/`{}", kRefusal)));
      }
    } else if (name.starts_with("iter-")) {
      return common::fail(
          Error(fmt::format("--dat-dir contains modder-iteration marker `{}`{}", name, kRefusal)));
    } else if (name.ends_with(".lwproj")) {
      return common::fail(
          Error(fmt::format("--dat-dir contains Landwright project file `{}`{}", name, kRefusal)));
    }
  }
}

std::optional<std::uint32_t> smallest_modder_id(const dat::DatDatabase& db) {
  std::optional<std::uint32_t> smallest;
  for (const auto& [id, entry] : db.directory()) {
    // The whole directory is scanned and the smallest id is kept, so the refusal names the same
    // record on every run.
    if (is_modder_allocated(id) && (!smallest || id < *smallest)) smallest = id;
  }
  return smallest;
}

}  // namespace

common::ErrorOr<DatDirCheck> run_preflight(const std::filesystem::path& dat_dir,
                                           Sha256Hasher& hasher, ProgressLine& progress) {
  struct stat st {};
  // A failed stat and a non-directory produce the same message, and the OS error is not reported.
  if (::stat(dat_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return common::fail(
        Error(fmt::format("--dat-dir `{}` is not a directory", display_path(dat_dir))));
  }
  STREWMILL_TRY(check_archive_files(dat_dir));
  STREWMILL_TRY(check_directory_entries(dat_dir));

  std::vector<dat::DatDatabase> archives;
  archives.reserve(dat::kArchiveNames.size());
  for (const dat::ArchiveName& f : dat::kArchiveNames) {
    const std::filesystem::path path = dat_dir / f.file_name;
    auto db = dat::DatDatabase::open(path);
    if (!db) {
      return common::fail(from_dat_error(db.error()).context("open " + display_path(path)));
    }
    archives.push_back(std::move(*db));
  }

  // Archives are checked in list order, and the first one holding any modder id decides the
  // message.
  for (std::size_t i = 0; i < dat::kArchiveNames.size(); ++i) {
    if (std::optional<std::uint32_t> id = smallest_modder_id(archives[i])) {
      return common::fail(
          Error(fmt::format("--dat-dir contains modder-allocated record 0x{:08X} in {}{}", *id,
                            dat::kArchiveNames[i].short_name, kRefusal)));
    }
  }

  std::vector<std::filesystem::path> paths;
  for (const dat::ArchiveName& f : dat::kArchiveNames) paths.push_back(dat_dir / f.file_name);
  // The hashes are computed over the files on disk after all the checks; `progress` follows this
  // step.
  STREWMILL_TRY_ASSIGN(std::vector<std::string> hashes, digest_archives(paths, hasher, progress));

  // After the pop, the vector holds only the first two archives, which move into the result.
  archives.pop_back();  // the local archive was needed only for the checks
  DatDirCheck check{std::move(archives[0]), std::move(archives[1]), std::move(hashes[0]),
                    std::move(hashes[1]), std::move(hashes[2])};

  // Only the first 16 hex characters of each digest are logged, and the substrings are built only
  // when INFO is enabled.
  if (log_enabled(spdlog::level::info)) {
    log_at(spdlog::level::info, "pre-flight ok: portal_hash={} cell_hash={} local_hash={}",
           std::string_view(check.portal_hash).substr(0, 16),
           std::string_view(check.cell_hash).substr(0, 16),
           std::string_view(check.local_hash).substr(0, 16));
  }
  return check;
}

}  // namespace strewmill::app
