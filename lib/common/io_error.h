// An I/O failure as the tool reports it: an operating-system error number,
// or data that ended before a read was satisfied.
#pragma once

#include <cstdint>
#include <string>

namespace strewmill::common {

enum class IoErrorKind : std::uint8_t {
  Os,             // the system refused; `errnum` says why
  UnexpectedEof,  // the file or record ended before the bytes a read needed
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Os;
  int errnum = 0;  // OS error number; 0 for UnexpectedEof

  static IoError os(int e) { return IoError{IoErrorKind::Os, e}; }
  static IoError unexpected_eof() { return IoError{IoErrorKind::UnexpectedEof, 0}; }

  // "No such file or directory (os error 2)", or "failed to fill whole
  // buffer" for the end of data.
  std::string message() const;
};

// The system's description of an error number, without the number.
std::string os_error_description(int errnum);

}  // namespace strewmill::common
