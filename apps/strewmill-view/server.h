// The map server: HTTP on one address, GET and HEAD only, answering only
// the routes parse_target knows, with every client's connections, memory
// and idle time bounded. Runs until SIGINT or SIGTERM.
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
// error and serves until a signal stops it. On a loopback address only
// requests whose Host names it (or localhost) are answered; any other
// address gets a warning that the map is reachable from the network.
// Errors: "bind ADDR:PORT" or "listen ADDR:PORT" over the cause, or the
// server cannot start.
common::ErrorOr<void> serve(std::unique_ptr<World> world, const ServeOptions& options);

}  // namespace strewmill::view
