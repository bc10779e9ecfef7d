// The error of the archive layer and of the cell-record decoders, and its
// conversion into the tool's error with a cause chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/common/error.h"
#include "lib/common/io_error.h"
#include "lib/common/result.h"
#include "lib/dat/decode_error.h"

namespace strewmill::dat {

// What went wrong, for callers to branch on; the display texts are for
// people and never compared.
enum class DatErrorKind : std::uint8_t {
  Io,          // a read failed or ran past the end of the file
  Decode,      // bytes that do not form the record (header, directory entry, cell records)
  NotFound,    // no record with that id in the directory
  Corruption,  // a directory or block chain that would never end
  PathError,   // the archive file cannot be opened
};

class DatError {
 public:
  static DatError io(common::IoError e);
  static DatError not_found(std::uint32_t id);
  static DatError corruption(std::string text);
  static DatError path_error(std::string path, common::IoError source);

  // A decode error converts implicitly, so record readers can TRY into a
  // Result<T, DatError>.
  DatError(DecodeError e);  // NOLINT(google-explicit-constructor)

  DatErrorKind kind() const { return kind_; }
  // The data id of NotFound.
  std::uint32_t id() const { return id_; }
  // Decode's cause; empty for the other kinds.
  const std::optional<DecodeError>& decode_error() const { return decode_; }
  // Io's error and PathError's source; empty for the other kinds.
  const std::optional<common::IoError>& io_error() const { return io_; }

  // The display text, e.g. "File ID 13000000 not found in provider".
  std::string message() const;
  // The underlying cause's text, when the kind has one (Io, Decode,
  // PathError).
  std::optional<std::string> cause_message() const;

 private:
  explicit DatError(DatErrorKind kind) : kind_(kind) {}

  DatErrorKind kind_;
  std::uint32_t id_ = 0;
  std::string text_;  // path or corruption text
  std::optional<common::IoError> io_;
  std::optional<DecodeError> decode_;
};

template <class T>
using DatResult = common::Result<T, DatError>;

// The archive error's message on top, its underlying cause (if any) below.
common::Error from_dat_error(const DatError& e);

}  // namespace strewmill::dat
