/*
 * Opens an archive and serves its records. open reads the 80-byte header with ordinary reads at
 * offset 320, then loads the whole directory through block chains. The descriptor, the length
 * measured at open and the header's block size are kept and bundled into a BlockFile for every
 * later chain read. get_file looks an id up in the in-memory directory, reads that entry's chain
 * and expands it when the entry is marked compressed.
 */
#include "lib/dat/dat_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "lib/dat/decompress.h"

namespace strewmill::dat {

namespace {

constexpr const char* kHeader = "DatHeader";

// Reads up to `n` bytes from the current file position; stops early at the
// end of the file or at an OS error, which is returned alongside.
std::size_t read_some(int fd, std::uint8_t* dst, std::size_t n,
                      std::optional<common::IoError>& error) {
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated. A zero return means the end of
  // the file, and a call interrupted by a signal is retried instead of being reported.
  while (got < n) {
    const ssize_t r = ::read(fd, dst + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = common::IoError::os(errno);
      break;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

DecodeResult<DatHeader> DatHeader::read(Cursor& cur) {
  const std::uint64_t start = cur.position();
  DatHeader h;
  STREWMILL_DAT_FIELD(h.magic, cur, start, cur.u32(), "magic", kHeader);
  STREWMILL_DAT_FIELD(h.block_size, cur, start, cur.u32(), "block_size", kHeader);
  STREWMILL_DAT_FIELD(h.file_size, cur, start, cur.u32(), "file_size", kHeader);
  STREWMILL_DAT_FIELD(h.dataset, cur, start, cur.u32(), "dataset", kHeader);
  STREWMILL_DAT_FIELD(h.subset, cur, start, cur.u32(), "subset", kHeader);
  STREWMILL_DAT_FIELD(h.free_head, cur, start, cur.u32(), "free_head", kHeader);
  STREWMILL_DAT_FIELD(h.free_tail, cur, start, cur.u32(), "free_tail", kHeader);
  STREWMILL_DAT_FIELD(h.free_count, cur, start, cur.u32(), "free_count", kHeader);
  STREWMILL_DAT_FIELD(h.root_offset, cur, start, cur.u32(), "root_offset", kHeader);
  STREWMILL_DAT_FIELD(h.new_lru, cur, start, cur.u32(), "new_lru", kHeader);
  STREWMILL_DAT_FIELD(h.old_lru, cur, start, cur.u32(), "old_lru", kHeader);
  STREWMILL_DAT_FIELD(h.use_lru, cur, start, cur.u32(), "use_lru", kHeader);
  STREWMILL_DAT_FIELD(h.master_map_id, cur, start, cur.u32(), "master_map_id", kHeader);
  STREWMILL_DAT_FIELD(h.engine_version, cur, start, cur.u32(), "engine_version", kHeader);
  STREWMILL_DAT_FIELD(h.game_version, cur, start, cur.u32(), "game_version", kHeader);
  // The 16 version bytes are read as one field and then copied into the fixed array.
  STREWMILL_DAT_FIELD(const auto version, cur, start, cur.bytes(16), "version_string", kHeader);
  std::copy(version.begin(), version.end(), h.version_string.begin());
  STREWMILL_DAT_FIELD(h.version_minor, cur, start, cur.u32(), "version_minor", kHeader);
  return h;
}

DatDatabase::DatDatabase(common::UniqueFd fd, std::uint64_t file_length, DatHeader header,
                         Directory directory)
    : fd_(std::move(fd)), file_length_(file_length), header_(header), directory_(std::move(directory)) {}

DatResult<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  int fd;
  // The open call is retried while a signal interrupts it; any other failure is reported together
  // with the path.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return common::fail(DatError::path_error(path.string(), common::IoError::os(errno)));
  // From here on, every early return closes the descriptor through the guard.
  common::UniqueFd guard(fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return common::fail(DatError::path_error(path.string(), common::IoError::os(errno)));
  // open() accepts a directory for reading; it is still not an archive.
  if (S_ISDIR(st.st_mode))
    return common::fail(DatError::path_error(path.string(), common::IoError::os(EISDIR)));
  // Devices and pipes report no useful length; leave sizes unbounded there.
  const std::uint64_t file_length = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                        : std::numeric_limits<std::uint64_t>::max();

  // The header lies at a fixed offset, so the position is set before the sequential reads below.
  if (::lseek(fd, static_cast<off_t>(DatHeader::kFileOffset), SEEK_SET) < 0)
    return common::fail(DatError::io(common::IoError::os(errno)));
  std::array<std::uint8_t, DatHeader::kSize> raw{};
  std::optional<common::IoError> read_error;
  const std::size_t got = read_some(fd, raw.data(), raw.size(), read_error);
  // The cursor covers only the bytes actually read. A file shorter than 400 bytes then fails on
  // its first incomplete field instead of being decoded from the zero-filled rest of `raw`.
  Cursor cur(std::span<const std::uint8_t>(raw.data(), got));
  auto header = DatHeader::read(cur);
  if (!header) {
    DecodeError err = std::move(header).error();
    // The field that came up short did so because the OS failed the read.
    if (read_error && err.kind() == DecodeErrorKind::EndOfData) {
      DecodeError io = DecodeError::io(*read_error);
      // The field contexts are carried over, so the I/O error still names the field that came up
      // short.
      for (const FieldContext& c : err.contexts()) io.add_context(c);
      err = std::move(io);
    }
    return common::fail(DatError(std::move(err)));
  }

  const BlockFile blocks{fd, file_length, header->block_size};
  // The directory is read through the same descriptor and bounded by the same measured length that
  // later chain reads use.
  STREWMILL_TRY_ASSIGN(Directory directory, read_directory(blocks, header->root_offset));
  // Ownership of the descriptor moves into the database, which keeps it open for later get_file
  // calls.
  return DatDatabase(std::move(guard), file_length, *header, std::move(directory));
}

DatResult<std::vector<std::uint8_t>> DatDatabase::get_file(std::uint32_t id) const {
  const DatFileEntry* entry = directory_.find(id);
  if (entry == nullptr) return common::fail(DatError::not_found(id));
  STREWMILL_TRY_ASSIGN(std::vector<std::uint8_t> bytes,
                       read_chain(blocks(), entry->offset, entry->size));
  if (!entry->compressed()) return bytes;
  // Expanding the data allocates its output. Running out of memory is reported as an ENOMEM I/O
  // error instead of leaving as an exception.
  try {
    return decompress_lrs(bytes);
  } catch (const std::bad_alloc&) {
    return common::fail(DatError::io(common::IoError::os(ENOMEM)));
  }
}

}  // namespace strewmill::dat
