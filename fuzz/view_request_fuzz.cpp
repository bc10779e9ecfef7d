// Fuzzes the map server's request handling without sockets: the input is a
// request target "path?k=v&k=v", split as the server's HTTP library would
// (without percent-decoding), and handed to parse_route. An accepted route
// must be in range; a refused one is a 400 or 404 with a reason. The search
// text parser and the JSON string writer get the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "apps/strewmill-view/routes.h"
#include "apps/strewmill-view/tile_draw.h"

using namespace strewmill::view;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

QueryParams split_query(std::string_view q) {
  QueryParams params;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const std::size_t eq = pair.find('=');
    params.emplace(std::string(pair.substr(0, eq)),
                   eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t question = input.find('?');
  const std::string_view path = input.substr(0, question);
  const QueryParams params = split_query(
      question == std::string_view::npos ? std::string_view() : input.substr(question + 1));

  const auto route = parse_route(path, params);
  if (!route) {
    check(route.error().status == 400 || route.error().status == 404);
    check(!route.error().body.empty());
  } else if (const auto* t = std::get_if<TileRoute>(&*route)) {
    check(t->z <= kMaxZoom && t->x < (1u << t->z) && t->y < (1u << t->z));
  } else if (const auto* o = std::get_if<ObjectRoute>(&*route)) {
    check(std::isfinite(o->x) && std::isfinite(o->y) && o->r >= 0 && o->r <= 192);
  } else if (const auto* c = std::get_if<CountsRoute>(&*route)) {
    check(c->x0 <= c->x1 && c->x1 < 256 && c->y0 <= c->y1 && c->y1 < 256);
  }

  if (const auto hit = parse_search(input)) {
    check(hit->x >= 0 && hit->x <= 256 && hit->y >= 0 && hit->y <= 256 && hit->zoom <= kMaxZoom);
  }
  const std::string json = json_string(input);
  check(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  for (const char ch : json)
    check(static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x80);
  return 0;
}
