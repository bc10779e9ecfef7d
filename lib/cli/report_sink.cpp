/*
 * Writes the gathered report text to its file, clearing the buffer only once every byte is written
 * and flushed; with no file, nothing leaves the buffer.
 */
#include "lib/cli/report_sink.h"

#include <cerrno>
#include <cstddef>

namespace strewmill::cli {

common::ErrorOr<void> ReportSink::flush_if_large() {
  if (file_ == nullptr || buf_.size() < (std::size_t{1} << 20)) return {};
  return flush();
}

common::ErrorOr<void> ReportSink::flush() {
  if (file_ == nullptr || buf_.empty()) return {};
  if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size() || std::fflush(file_) != 0) {
    return common::fail(common::Error::os(errno).context("write the report"));
  }
  buf_.clear();
  return {};
}

}  // namespace strewmill::cli
