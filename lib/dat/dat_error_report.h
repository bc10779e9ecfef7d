// Archive-layer errors as tool errors.
#pragma once

#include "lib/common/error.h"
#include "lib/dat/dat_error.h"

namespace strewmill::dat {

// The archive error's message on top, its underlying cause (if any) below.
common::Error from_dat_error(const dat::DatError& e);

}  // namespace strewmill::dat
