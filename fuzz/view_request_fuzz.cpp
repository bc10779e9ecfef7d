// Fuzzes the map server's request handling without sockets: the input is
// a raw request target "path?k=v&k=v" as a request line carries it, handed
// to parse_target, which percent-decodes the path and each parameter and
// splits the query itself before parse_route. An accepted route must be in
// range; a refused one is a 400, 404 or 414 with a reason. The search text
// parser and the JSON string writer get the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "apps/strewmill-view/routes.h"
#include "apps/strewmill-view/tile_draw.h"
#include "lib/common/utf8.h"

using namespace strewmill::view;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto route = parse_target(input);
  if (!route) {
    const int status = route.error().status;
    check(status == 400 || status == 404 || status == 414);
    check(status != 414 || input.size() > kMaxTarget);
    check(!route.error().body.empty());
  } else if (const auto* t = std::get_if<TileRoute>(&*route)) {
    check(t->z <= kMaxZoom && t->x < (1u << t->z) && t->y < (1u << t->z));
    // A threshold only from a query's "ignore" parameter.
    check(t->ignore == 0 || input.find('?') != std::string_view::npos);
  } else if (const auto* o = std::get_if<ObjectRoute>(&*route)) {
    check(std::isfinite(o->x) && std::isfinite(o->y) && o->r >= 0 && o->r <= 192);
    check(o->ignore == 0 || input.find('?') != std::string_view::npos);
  } else if (const auto* s = std::get_if<SearchRoute>(&*route)) {
    // Decoded: no control characters survive.
    for (const char ch : s->query) check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
  } else if (const auto* c = std::get_if<CountsRoute>(&*route)) {
    check(c->x0 <= c->x1 && c->x1 < 256 && c->y0 <= c->y1 && c->y1 < 256);
  }

  if (const auto id = parse_object_id(input)) check(*id > 0xFFFF);
  if (const auto hit = parse_search(input)) {
    check(hit->x >= 0 && hit->x <= 256 && hit->y >= 0 && hit->y <= 256 && hit->zoom <= kMaxZoom);
  }
  const std::string json = json_string(input);
  check(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  // Valid UTF-8 (ill-formed bytes replaced) with every control character escaped.
  check(strewmill::common::lossy_utf8(json) == json);
  for (const char ch : json) check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
  return 0;
}
