/*
 * Turns an archive error into a common::Error: its display text on top, its cause text beneath
 * when the kind has one.
 */
#include "lib/dat/dat_error_report.h"

#include <optional>
#include <string>

namespace strewmill::dat {

common::Error from_dat_error(const dat::DatError& e) {
  common::Error out(e.message());
  if (std::optional<std::string> cause = e.cause_message()) {
    out = std::move(out).with_cause(common::Error(std::move(*cause)));
  }
  return out;
}

}  // namespace strewmill::dat
