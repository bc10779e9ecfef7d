/*
 * Builds the archive layer's error through one named factory per kind, each filling only the
 * fields its kind reads, and turns it into display text. message and cause_message branch on kind_
 * and dereference io_ or decode_ without checking, so they rely on every constructor having set
 * the optional its kind uses. from_dat_error stacks the two texts into a common::Error.
 */
#include "lib/dat/dat_error.h"

#include <fmt/format.h>

#include <utility>

namespace strewmill::dat {

DatError DatError::io(common::IoError e) {
  DatError d(DatErrorKind::Io);
  d.io_ = std::move(e);
  return d;
}

DatError DatError::not_found(std::uint32_t id) {
  DatError d(DatErrorKind::NotFound);
  d.id_ = id;
  return d;
}

DatError DatError::corruption(std::string text) {
  DatError d(DatErrorKind::Corruption);
  d.text_ = std::move(text);
  return d;
}

DatError DatError::path_error(std::string path, common::IoError source) {
  DatError d(DatErrorKind::PathError);
  d.text_ = std::move(path);
  d.io_ = std::move(source);
  return d;
}

DatError::DatError(DecodeError e) : kind_(DatErrorKind::Decode), decode_(std::move(e)) {}

std::string DatError::message() const {
  switch (kind_) {
    case DatErrorKind::Io:
      return fmt::format("IO error: {}", io_->message());
    case DatErrorKind::Decode:
      return fmt::format("Binary read error: {}", decode_->render());
    case DatErrorKind::NotFound:
      // The id is printed as eight upper-case hex digits, zero-padded: id 5 gives 00000005.
      return fmt::format("File ID {:08X} not found in provider", id_);
    case DatErrorKind::Corruption:
      return fmt::format("Corruption detected: {}", text_);
    case DatErrorKind::PathError:
      return fmt::format("Failed to open file at {}: {}", text_, io_->message());
  }
  return {};
}

std::optional<std::string> DatError::cause_message() const {
  switch (kind_) {
    case DatErrorKind::Io:
    case DatErrorKind::PathError:
      // PathError's message already contains this text, so after from_dat_error it appears twice:
      // once after the path, once as the cause.
      return io_->message();
    case DatErrorKind::Decode:
      return decode_->render();
    case DatErrorKind::NotFound:
    case DatErrorKind::Corruption:
      break;
  }
  return std::nullopt;
}

common::Error from_dat_error(const DatError& e) {
  common::Error out(e.message());
  if (std::optional<std::string> cause = e.cause_message()) {
    out = std::move(out).with_cause(common::Error(std::move(*cause)));
  }
  return out;
}

}  // namespace strewmill::dat
