// from_dat_error now lives beside DatError; include lib/dat/dat_error.h.
// This header only keeps code written before the move compiling.
#pragma once

#include "lib/dat/dat_error.h"
