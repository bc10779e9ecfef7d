// The tool's one error type: a message plus a chain of causes, and the
// report that the process prints when a run fails.
#pragma once

#include <string>
#include <vector>

#include "lib/common/io_error.h"
#include "lib/common/result.h"

namespace strewmill::common {

class Error {  // a message plus an optional chain of causes, nearest first
 public:
  explicit Error(std::string message);

  // "{description} (os error {n})".
  static Error os(int errnum);
  static Error from_io(const IoError& e);

  // A new top message; the current error becomes its cause.
  Error context(std::string message) &&;
  // Appends `cause` (and its own causes) below the deepest cause of this one.
  Error with_cause(Error cause) &&;

  const std::string& message() const { return chain_.front(); }
  // [top, cause0, cause1, ...]
  const std::vector<std::string>& chain() const { return chain_; }
  // The message and its causes on one line, joined by ": ".
  std::string one_line() const;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using ErrorOr = Result<T, Error>;

}  // namespace strewmill::common
