/*
 * Holds a decoder failure as one heap-held payload: a kind, a message, a stream position for
 * Custom, and the field contexts appended as the error travels outwards. The factories fix each
 * kind's text, the two context methods push contexts, and cause_text and render turn the payload
 * into text.
 */
#include "lib/dat/decode_error.h"

#include <fmt/format.h>

namespace strewmill::dat {

std::string FieldContext::text() const {
  return fmt::format("While parsing field '{}' in {}", field, record);
}

DecodeError::DecodeError(Payload p) : p_(std::make_unique<Payload>(std::move(p))) {}

// Copies deep-copy the payload; a moved-from error holds no payload, so it may only be assigned to
// or destroyed.
DecodeError::DecodeError(const DecodeError& other) : p_(std::make_unique<Payload>(*other.p_)) {}

DecodeError& DecodeError::operator=(const DecodeError& other) {
  if (this != &other) p_ = std::make_unique<Payload>(*other.p_);
  return *this;
}

DecodeError DecodeError::end_of_data() {
  return DecodeError(Payload{DecodeErrorKind::EndOfData, "failed to fill whole buffer", 0, {}});
}
DecodeError DecodeError::short_array() {
  return DecodeError(Payload{DecodeErrorKind::ShortArray, "not enough bytes in reader", 0, {}});
}
DecodeError DecodeError::seek() {
  return DecodeError(
      Payload{DecodeErrorKind::Seek, "invalid seek to a negative or overflowing position", 0, {}});
}
DecodeError DecodeError::custom(std::string message, std::uint64_t position) {
  return DecodeError(Payload{DecodeErrorKind::Custom, std::move(message), position, {}});
}
DecodeError DecodeError::io(common::IoError error) {
  // A short read from the I/O layer becomes EndOfData, so it reads the same as running off the end
  // of a buffer.
  if (error.kind == common::IoErrorKind::UnexpectedEof) return end_of_data();
  return DecodeError(Payload{DecodeErrorKind::Io, error.message(), 0, {}});
}

DecodeError&& DecodeError::with_context(FieldContext ctx) && {
  p_->contexts.push_back(ctx);
  return std::move(*this);
}

DecodeError& DecodeError::add_context(FieldContext ctx) & {
  p_->contexts.push_back(ctx);
  return *this;
}

std::string DecodeError::cause_text() const {
  // Only Custom shows its position, in lower-case hex: message "bad tag" at position 31 gives "bad
  // tag at 0x1f".
  if (p_->kind == DecodeErrorKind::Custom)
    return fmt::format("{} at 0x{:x}", p_->message, p_->position);
  return p_->message;
}

std::string DecodeError::render() const {
  if (p_->contexts.empty()) return cause_text();
  static constexpr std::string_view kTop =
      "─────────────────────── Backtrace ───────────────────────";
  static constexpr std::string_view kBottom =
      "─────────────────────────────────────────────────────────";
  std::string out;
  out += kTop;
  out += '\n';
  for (std::size_t i = 0; i < p_->contexts.size(); ++i) {
    const FieldContext& c = p_->contexts[i];
    // The cause goes on entry 0, the innermost context; e.g. a float missing inside Plane's normal
    // gives 0 for field 'x' in Vector3 and 1 for field 'normal' in Plane.
    if (i == 0)
      out += fmt::format(" {}: Error: {}\n    {}\n", i, cause_text(), c.text());
    else
      out += fmt::format(" {}: {}\n", i, c.text());
    out += fmt::format("     at {}:{}\n", c.file, c.line);
  }
  // The closing rule gets no newline after it.
  out += kBottom;
  return out;
}

}  // namespace strewmill::dat
