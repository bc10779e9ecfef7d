// Where a program's report goes: text gathers in a buffer that is written to
// `file` whenever it grows large, so a long report streams; with no file all
// of it stays in the buffer (for tests).
#pragma once

#include <cstdio>
#include <string>

#include "lib/common/error.h"

namespace strewmill::cli {

class ReportSink {
 public:
  explicit ReportSink(std::FILE* file = nullptr) : file_(file) {}

  std::string& out() { return buf_; }
  const std::string& text() const { return buf_; }

  // Writes the buffer out once it holds a megabyte or more.
  common::ErrorOr<void> flush_if_large();
  // Error: "write the report" over the OS error.
  common::ErrorOr<void> flush();

 private:
  std::FILE* file_;
  std::string buf_;
};

}  // namespace strewmill::cli
