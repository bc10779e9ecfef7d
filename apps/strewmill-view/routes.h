// The map server's requests: which routes exist, what their parameters may
// be, and the answers. parse_route is a pure function of the path and the
// query parameters, so it can be checked (and fuzzed) without sockets;
// answer() reads the world and must be called under the server's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/common/result.h"

namespace strewmill::view {

class World;

using QueryParams = std::multimap<std::string, std::string>;

struct AssetRoute {
  std::string name;  // an embedded asset's name: "index.html", "leaflet.js", ...
};
// Comparing: changes under `ignore` ulps count as unchanged (0: none ignored).
struct TileRoute {
  unsigned z = 0, x = 0, y = 0;
  std::uint32_t ignore = 0;
};
struct InfoRoute {};
struct LandblockRoute {
  std::uint16_t lb = 0;
};
// The object nearest to landblock-local (x, y) within `r` units.
struct ObjectRoute {
  std::uint16_t lb = 0;
  float x = 0, y = 0, r = 0;
  std::uint32_t ignore = 0;
};
// Counts over the landblocks x0..x1, y0..y1 (inclusive).
struct CountsRoute {
  unsigned x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t ignore = 0;
};
// `from`: an object-id search goes on from this landblock.
struct SearchRoute {
  std::string query;
  std::uint16_t from = 0;
};

using Route = std::variant<AssetRoute, TileRoute, InfoRoute, LandblockRoute, ObjectRoute,
                           CountsRoute, SearchRoute>;

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// A request the server does not answer: 400 for a malformed one, 404 for
// one that names nothing; `body` says why.
struct RouteError {
  int status = 400;
  std::string body;
};

inline constexpr std::size_t kMaxParams = 8;
inline constexpr std::size_t kMaxParamLength = 64;
inline constexpr std::size_t kMaxTarget = 2048;

// The route of a decoded path and its decoded query parameters.
common::Result<Route, RouteError> parse_route(std::string_view path, const QueryParams& params);

// The route of a raw request target "path?query" as the request line gives
// it: the path and every query name and value percent-decoded ("+" in the
// query is a space), the query split on "&" only. A target longer than
// kMaxTarget is a 414; a malformed escape, a control character, a ";" in
// the query or an empty parameter a 400. A name given twice is left to
// parse_route, which refuses it.
common::Result<Route, RouteError> parse_target(std::string_view target);

// Where the search text points: map coordinates (landblocks, y north) and
// a zoom. Accepts a landblock id ("0xA9B4", "A9B4") or world coordinates
// "X Y" / "X, Y" in units (0 to 49152).
struct SearchHit {
  double x = 0, y = 0;
  unsigned zoom = 0;
};
common::Result<SearchHit, std::string> parse_search(std::string_view query);

// An object id in the search text: hexadecimal ("0x01001038", "01001038")
// above 0xFFFF, which would be a landblock id.
std::optional<std::uint32_t> parse_object_id(std::string_view query);

// An object-id search lists at most this many landblocks per answer and
// reads at most kSearchReads landblocks it had not loaded; `next` goes on.
inline constexpr std::size_t kSearchLandblocks = 32;
inline constexpr unsigned kSearchReads = 256;

// Answers a parsed route (not assets or tiles, which the server handles).
HttpAnswer answer(World& world, const Route& route);

// The Content-Security-Policy of every answer: only the server's own
// scripts, styles, images and API, no framing, plus the hashes of the
// legend's colour swatches, the page's only inline styles.
std::string content_security_policy();

// JSON string literal of `text`: quotes, backslashes and control
// characters escaped, bytes outside ASCII replaced by '?'.
std::string json_string(std::string_view text);

}  // namespace strewmill::view
