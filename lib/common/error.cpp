/*
 * Stores an error as a vector of messages, top first. context puts a new message at the front,
 * with_cause appends another error's whole chain at the back, and one_line joins the messages with
 * ": ".
 */
#include "lib/common/error.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

namespace strewmill::common {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::os(int errnum) { return Error(IoError::os(errnum).message()); }

Error Error::from_io(const IoError& e) { return Error(e.message()); }

Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::with_cause(Error cause) && {
  chain_.insert(chain_.end(), std::make_move_iterator(cause.chain_.begin()),
                std::make_move_iterator(cause.chain_.end()));
  return std::move(*this);
}

std::string Error::one_line() const {
  std::string s;
  for (const std::string& m : chain_) {
    // The separator goes only between messages, so a one-message chain prints bare: ["read a",
    // "denied"] gives "read a: denied".
    if (!s.empty()) s += ": ";
    s += m;
  }
  return s;
}

}  // namespace strewmill::common
