// The map server: HTTP on one address, GET only, answering only the routes
// parse_route knows. Runs until SIGINT or SIGTERM.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "apps/strewmill-view/world_index.h"
#include "lib/common/error.h"

namespace strewmill::view {

struct ServeOptions {
  std::string bind = "127.0.0.1";
  unsigned port = 8765;                      // 0 picks a free one
  std::size_t tile_cache_bytes = 64u << 20;  // rendered tiles kept
};

// Binds, prints "strewmill-view: serving http://ADDR:PORT/ ..." on standard
// error and serves until a signal stops it. Error: the address cannot be bound.
common::ErrorOr<void> serve(std::unique_ptr<World> world, const ServeOptions& options);

}  // namespace strewmill::view
