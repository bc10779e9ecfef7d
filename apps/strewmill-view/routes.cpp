// Route parsing accepts only what the page generates: fixed paths, known
// parameters at most once each, short values in plain forms, ranges checked.
#include "apps/strewmill-view/routes.h"

#include <fmt/format.h>

#include "lib/common/grid.h"
#include "lib/common/json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "apps/strewmill-view/assets.h"
#include "apps/strewmill-view/tile_draw.h"
#include "apps/strewmill-view/world_index.h"
#include "lib/bakefiles/compare.h"
#include "lib/bakefiles/float_text.h"
#include "lib/cli/selection.h"
#include "lib/common/sha256.h"

namespace strewmill::view {

namespace {

RouteError bad(std::string why) { return RouteError{400, std::move(why)}; }
RouteError not_found(std::string why) { return RouteError{404, std::move(why)}; }

// Plain decimal digits, no sign, no leading zero, at most `max`.
std::optional<unsigned> parse_unsigned(std::string_view s, unsigned max) {
  // Ten digits at most keeps the 64-bit accumulator from overflowing before the `max` check. A
  // leading zero is refused, so "0" parses but "07" does not. The widest accepted text is
  // "4294967295", reached with `max` 0xFFFFFFFF.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<unsigned>(v);
}

// from_chars must consume the whole text, so surrounding spaces or trailing junk fail. It also
// rejects a leading '+'. Texts such as "inf" or "nan" are stopped by the isfinite test. The range
// test runs on the double before narrowing to float.
std::optional<float> parse_number(std::string_view s, float lo, float hi) {
  if (s.empty() || s.size() > 32) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < lo || v > hi) {
    return std::nullopt;
  }
  return static_cast<float>(v);
}

// The character filter lets through only hexadecimal digits and the letter x. cli::parse_hex_u32
// then decides the form, and the result must fit sixteen bits.
std::optional<std::uint16_t> parse_landblock(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  for (const char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != 'x' && c != 'X') return std::nullopt;
  }
  auto v = cli::parse_hex_u32(s);
  if (!v || *v > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// Read-only view over the decoded query used by parse_route. A name may occur several times, so
// each accessor checks the count itself.
class Params {
 public:
  explicit Params(const QueryParams& p) : p_(p) {}
  // The value of a required parameter given once.
  common::Result<std::string_view, RouteError> get(const std::string& name) const {
    // A count other than one covers both a missing parameter and a repeated one, and both get the
    // same 400.
    if (p_.count(name) != 1)
      return common::fail(bad(fmt::format("parameter {} expected once", name)));
    return std::string_view(p_.find(name)->second);
  }
  // The optional "ignore" parameter: changes under this many ulps are
  // shown as unchanged; 0 when absent.
  common::Result<std::uint32_t, RouteError> ignore() const {
    const std::size_t n = p_.count("ignore");
    if (n == 0) return std::uint32_t{0};
    if (n > 1) return common::fail(bad("parameter ignore expected once"));
    const auto v = parse_unsigned(p_.find("ignore")->second, 0xFFFFFFFFu);
    if (!v) return common::fail(bad("ignore: ulps, a plain decimal number from 0 to 4294967295"));
    return std::uint32_t{*v};
  }
  bool has(const std::string& name) const { return p_.count(name) != 0; }
  // Every parameter must be one of `names`.
  std::optional<RouteError> only(std::initializer_list<std::string_view> names) const {
    for (const auto& [k, v] : p_) {
      if (std::find(names.begin(), names.end(), k) == names.end()) {
        return bad("unexpected parameter " + json_string(k));
      }
    }
    return std::nullopt;
  }

 private:
  // Held by reference, so a Params must not outlive the QueryParams it was built from.
  const QueryParams& p_;
};

// Receives what follows "/tiles/". A wrong shape gives 404, while numbers that are not plain
// decimal give 400.
common::Result<Route, RouteError> parse_tile(std::string_view rest) {
  // z/x/y.png
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".png")
    return common::fail(not_found("no such tile"));
  rest.remove_suffix(4);
  unsigned v[3];
  for (int i = 0; i < 3; ++i) {
    // The first two numbers end at a slash and the third runs to the end. Extra slashes in
    // "3/5/2/1.png" leave "2/1" as the third number, which then fails to parse.
    const std::size_t slash = i < 2 ? rest.find('/') : rest.size();
    if (slash == std::string_view::npos) return common::fail(not_found("no such tile"));
    const auto n = parse_unsigned(rest.substr(0, slash), 0xFFFFFFFFu);
    if (!n) return common::fail(bad("tile numbers are plain decimal"));
    v[i] = *n;
    // Clamped because the last number has no slash after it. Trace "3/5/2": removing 2, then 2,
    // then min(1, 2) = 1 leaves the view empty.
    rest.remove_prefix(std::min(rest.size(), slash + 1));
  }
  // Zoom z has 2^z tiles per axis, so at zoom 2 x and y must be 0 to 3. The zoom is compared
  // first, so the shift only runs for zooms up to kMaxZoom.
  if (v[0] > kMaxZoom || v[1] >= (1u << v[0]) || v[2] >= (1u << v[0])) {
    return common::fail(not_found("tile outside the world"));
  }
  return Route{TileRoute{v[0], v[1], v[2]}};
}

}  // namespace

std::string json_string(std::string_view text) { return common::json_string(text); }

common::Result<Route, RouteError> parse_route(std::string_view path, const QueryParams& params) {
  // Size limits are enforced before any parameter is inspected, whichever route the path names.
  if (path.size() > 256) return common::fail(bad("path too long"));
  if (params.size() > kMaxParams) return common::fail(bad("too many parameters"));
  for (const auto& [k, v] : params) {
    if (k.size() > kMaxParamLength || v.size() > kMaxParamLength) {
      return common::fail(bad("parameter too long"));
    }
  }
  const Params p(params);
  constexpr std::string_view kTiles = "/tiles/";
  if (path.substr(0, kTiles.size()) == kTiles) {
    // The ignore value is read before the tile path, so a bad ignore parameter is reported first.
    if (auto e = p.only({"ignore"})) return common::fail(*e);
    STREWMILL_TRY_ASSIGN(const std::uint32_t ignore, p.ignore());
    STREWMILL_TRY_ASSIGN(Route tile, parse_tile(path.substr(kTiles.size())));
    // parse_tile only ever returns a TileRoute, so this std::get cannot throw. It fills in the
    // ignore field that parse_tile leaves at its default.
    std::get<TileRoute>(tile).ignore = ignore;
    return tile;
  }
  if (path == "/api/info") {
    if (auto e = p.only({})) return common::fail(*e);
    return Route{InfoRoute{}};
  }
  if (path == "/api/landblock") {
    if (auto e = p.only({"id"})) return common::fail(*e);
    STREWMILL_TRY_ASSIGN(const std::string_view id, p.get("id"));
    const auto lb = parse_landblock(id);
    if (!lb) return common::fail(bad("id: a landblock id 0xXXYY"));
    return Route{LandblockRoute{*lb}};
  }
  if (path == "/api/object") {
    if (auto e = p.only({"lb", "x", "y", "r", "ignore"})) return common::fail(*e);
    STREWMILL_TRY_ASSIGN(const std::uint32_t ignore, p.ignore());
    STREWMILL_TRY_ASSIGN(const std::string_view lb_text, p.get("lb"));
    STREWMILL_TRY_ASSIGN(const std::string_view x_text, p.get("x"));
    STREWMILL_TRY_ASSIGN(const std::string_view y_text, p.get("y"));
    STREWMILL_TRY_ASSIGN(const std::string_view r_text, p.get("r"));
    // All four values are parsed before a single combined message is returned. The position window
    // extends 192 past each side of the 0 to 192 search radius range.
    const auto lb = parse_landblock(lb_text);
    const auto x = parse_number(x_text, -192, 384);
    const auto y = parse_number(y_text, -192, 384);
    const auto r = parse_number(r_text, 0, 192);
    if (!lb || !x || !y || !r)
      return common::fail(bad("lb: 0xXXYY; x, y: -192 to 384; r: 0 to 192"));
    return Route{ObjectRoute{*lb, *x, *y, *r, ignore}};
  }
  if (path == "/api/counts") {
    if (auto e = p.only({"x0", "y0", "x1", "y1", "ignore"})) return common::fail(*e);
    STREWMILL_TRY_ASSIGN(const std::uint32_t ignore, p.ignore());
    unsigned v[4];
    const char* names[] = {"x0", "y0", "x1", "y1"};
    // Each corner must be given exactly once and lie in 0 to 255, the landblock column and row
    // range.
    for (int i = 0; i < 4; ++i) {
      STREWMILL_TRY_ASSIGN(const std::string_view t, p.get(names[i]));
      const auto n = parse_unsigned(t, 255);
      if (!n) return common::fail(bad("x0, y0, x1, y1: landblock columns and rows 0 to 255"));
      v[i] = *n;
    }
    // Equal corners are allowed, so x0 = x1 and y0 = y1 selects a single landblock.
    if (v[0] > v[2] || v[1] > v[3]) return common::fail(bad("x0 > x1 or y0 > y1"));
    return Route{CountsRoute{v[0], v[1], v[2], v[3], ignore}};
  }
  if (path == "/api/search") {
    if (auto e = p.only({"q", "from"})) return common::fail(*e);
    STREWMILL_TRY_ASSIGN(const std::string_view q, p.get("q"));
    // Without "from" the search starts at landblock 0. The query text itself is only limited by
    // kMaxParamLength.
    std::uint16_t from = 0;
    if (p.has("from")) {
      STREWMILL_TRY_ASSIGN(const std::string_view f, p.get("from"));
      const auto lb = parse_landblock(f);
      if (!lb) return common::fail(bad("from: a landblock id 0xXXYY"));
      from = *lb;
    }
    return Route{SearchRoute{std::string(q), from}};
  }
  // Embedded page files; the path is only looked up, never opened.
  if (!path.empty() && path[0] == '/') {
    // The path is already percent-decoded here, so "/%69ndex.html" names the same asset as
    // "/index.html". Parameters are only checked once an asset matches, so an unknown page is a
    // 404 even when it has parameters.
    const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
    if (find_asset(name) != nullptr) {
      if (auto e = p.only({})) return common::fail(*e);
      return Route{AssetRoute{std::string(name)}};
    }
  }
  return common::fail(not_found("no such page"));
}

namespace {

// Returns -1 for anything that is not a hexadecimal digit. Callers use the negative value as their
// reject signal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `s`; in a query "+" is a space. Nothing for a malformed
// escape or a control character, raw or escaped.
std::optional<std::string> percent_decode(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The escape needs two more characters. A "%" or "%4" at the end of the text is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The decoded byte falls through to the control check below, so "%0A" is refused just like a
      // raw newline. Decoding happens in one pass, so "%2541" yields "%41" and is not decoded
      // again.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      c = ' ';
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace

common::Result<Route, RouteError> parse_target(std::string_view target) {
  // An over-long target gets 414 rather than 400, and this is checked before anything is decoded.
  if (target.size() > kMaxTarget) return common::fail(RouteError{414, "request target too long"});
  // Only origin-form targets are accepted, which rules out absolute URLs and "*".
  if (target.empty() || target[0] != '/') return common::fail(bad("the target is not a path"));
  const std::size_t question = target.find('?');
  // Everything before the first "?" is the path, decoded without the "+" rule. Later "?"
  // characters stay part of the query.
  const auto path = percent_decode(target.substr(0, question), false);
  if (!path) return common::fail(bad("malformed path"));
  QueryParams params;
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    // Only "&" separates pairs. A ";" anywhere in the query rejects the whole request.
    if (query.find(';') != std::string_view::npos) {
      return common::fail(bad("parameters are separated by & only"));
    }
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::size_t eq = pair.find('=');
      const auto name = percent_decode(pair.substr(0, eq), true);
      // A pair with no "=" gets an empty value, so "?a" becomes a = "". A pair "=1" gets an empty
      // name, which every route's only() check then refuses.
      const auto value =
          percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
      // An empty pair, as in "a=1&&b=2", or a bad escape in either half, rejects the whole
      // request.
      if (pair.empty() || !name || !value) return common::fail(bad("malformed parameter"));
      // Checked before inserting, so at most kMaxParams pairs are stored and the next one fails.
      // This stops a long query from building a large map before parse_route repeats the check.
      if (params.size() == kMaxParams) return common::fail(bad("too many parameters"));
      params.emplace(*name, *value);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
      // A trailing "&" is refused. A bare "?" with nothing after it simply gives no parameters.
      if (query.empty()) return common::fail(bad("malformed parameter"));
    }
  }
  return parse_route(*path, params);
}

// A landblock id wins over coordinates. 0xA9B4 gives x = 0xA9 + 0.5 = 169.5 and y = 0xB4 + 0.5 =
// 180.5, the landblock's centre in landblock units, at zoom 8.
common::Result<SearchHit, std::string> parse_search(std::string_view query) {
  const std::string_view q = cli::trim_white_space(query);
  if (const auto lb = parse_landblock(q)) {
    return SearchHit{(*lb >> 8) + 0.5, (*lb & 0xFF) + 0.5, 8};
  }
  // The first comma or space splits the text, and any run of commas and spaces after it is
  // skipped. "32500, 34600" therefore gives a = "32500" and b = "34600", each in 0 to 49152 units,
  // converted to landblocks with zoom 10.
  std::size_t split = q.find_first_of(", ");
  if (split != std::string_view::npos) {
    const std::string_view a = q.substr(0, split);
    std::string_view b = q.substr(split);
    while (!b.empty() && (b.front() == ',' || b.front() == ' ')) b.remove_prefix(1);
    const auto x = parse_number(a, 0, 49152);
    const auto y = parse_number(b, 0, 49152);
    if (x && y) return SearchHit{*x / common::kLandblockUnits, *y / common::kLandblockUnits, 10};
  }
  return common::fail(std::string(
      "a landblock id (0xA9B4), an object id (0x01001038) or world coordinates in units (\"32500 "
      "34600\")"));
}

// A "0x" prefix is dropped only when digits follow it, so "0x" alone fails on the "x". Up to eight
// hexadecimal digits are read.
std::optional<std::uint32_t> parse_object_id(std::string_view query) {
  std::string_view q = cli::trim_white_space(query);
  if (q.size() > 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) q.remove_prefix(2);
  if (q.empty() || q.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : q) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  // Values that fit in sixteen bits are refused. This lets answer() pass "A9B4" on to parse_search
  // as a landblock, while "0x01001038" is treated as an object id.
  if (v <= 0xFFFF) return std::nullopt;
  return v;
}

namespace {

HttpAnswer json(std::string body) { return HttpAnswer{200, "application/json", std::move(body)}; }

// Ids are sent as quoted strings, for example 0x01001038 as "0x01001038", padded to eight or four
// uppercase digits.
std::string hex8(std::uint32_t v) { return fmt::format("\"0x{:08X}\"", v); }
std::string hex4(std::uint16_t v) { return fmt::format("\"0x{:04X}\"", v); }
// Floats are sent as JSON strings of six-significant-digit text rather than as JSON numbers.
std::string num(float v) { return json_string(bakefiles::format_f32_six_sig(v)); }

std::string box_json(const std::optional<engine::Box>& b) {
  if (!b) return "null";
  return fmt::format("[{},{},{},{}]", num(b->min_x), num(b->min_y), num(b->max_x), num(b->max_y));
}

std::string counts_json(const CompareCounts& c) {
  return fmt::format("{{\"only_a\":{},\"only_b\":{},\"changed\":{},\"same\":{}}}", c.only_a,
                     c.only_b, c.changed, c.same);
}

std::string_view file_compare_name(FileCompare c) {
  switch (c) {
    case FileCompare::neither:
      return "neither";
    case FileCompare::identical:
      return "identical";
    case FileCompare::different:
      return "different";
    case FileCompare::only_a:
      return "only_a";
    case FileCompare::only_b:
      return "only_b";
    default:
      return "unknown";
  }
}

// Without provenance the text fields become empty strings and the region becomes null.
std::string listing_json(const BakeListing& b) {
  const auto& p = b.provenance();
  return fmt::format(
      "{{\"dir\":{},\"files\":{},\"mode\":{},\"landblocks\":{},\"tool_version\":{},\"region\":{}}}",
      json_string(b.dir().string()), b.files(), json_string(p ? p->mode_text : ""),
      json_string(p ? p->value_text(6) : ""), json_string(p ? p->tool_version : ""),
      p ? hex8(p->region_did) : "null");
}

// Produces a quoted lowercase "#rrggbb". content_security_policy relies on this exact shape when
// it cuts out characters 1 to 7.
std::string colour(Rgb c) { return fmt::format("\"#{:02x}{:02x}{:02x}\"", c.r, c.g, c.b); }

// A legend entry and the zooms whose tiles draw it.
struct LegendEntry {
  Rgb colour;
  std::string label;
  // The zooms from min_zoom to max_zoom are sent to the page with the entry. The default covers
  // every page zoom.
  unsigned min_zoom = 0, max_zoom = kPageMaxZoom;
};

// The legend of every zoom: a single bake's density scale or the
// comparison's landblock colours at world zooms, the terrain from
// kCellZoom, roads, buildings and objects from kDetailZoom.
std::vector<LegendEntry> legend_entries(bool compare, std::uint64_t max_count) {
  // kWorldMax ends the world-zoom entries one zoom before kCellZoom, where the terrain entries
  // start. The entries are sent in the order they are built here.
  constexpr unsigned kWorldMax = kCellZoom - 1, kEnd = kPageMaxZoom;
  std::vector<LegendEntry> legend;
  if (compare) {
    legend = {{kChangedColour, "changed landblock", 0, kEnd},
              {kOnlyAColour, "only in A", 0, kEnd},
              {kOnlyBColour, "only in B", 0, kEnd},
              {kIdenticalColour, "identical landblock", 0, kWorldMax}};
  } else {
    // max_count appears only in the label text. content_security_policy passes 0 because it hashes
    // only the colours.
    legend = {{density_colour(0), "few objects", 0, kWorldMax},
              {density_colour(0.5), "more objects", 0, kWorldMax},
              {density_colour(1), fmt::format("most ({} per landblock)", max_count), 0, kWorldMax}};
  }
  legend.insert(legend.end(),
                {{kSkippedColour, "skipped (terrain, no file)", 0, kWorldMax},
                 {terrain_colour(0), "low ground", kCellZoom, kEnd},
                 {terrain_colour(0.5), "middle ground", kCellZoom, kEnd},
                 {terrain_colour(1), "high ground", kCellZoom, kEnd},
                 {grey_of(terrain_colour(0.5)), "terrain not baked (no file)", kCellZoom, kEnd},
                 {kAbsentColour, "absent (no terrain)", 0, kEnd},
                 {kRoadColour, "road vertex (diamond) and road cell", kDetailZoom, kEnd},
                 {kBuildingColour, "building footprint; a cross without one", kDetailZoom, kEnd}});
  if (compare) {
    legend.insert(
        legend.end(),
        {{change_colour(ChangeSize::ulps), "object changed under 16 ulps", kDetailZoom, kEnd},
         {change_colour(ChangeSize::under_unit), "object changed under a unit", kDetailZoom, kEnd},
         {change_colour(ChangeSize::more), "object changed a unit or more", kDetailZoom, kEnd},
         {kSameObjectColour, "unchanged object", kDetailZoom, kEnd}});
  } else {
    legend.insert(
        legend.end(),
        {{object_colour(0x01001038), "object, coloured by its id", kDetailZoom, kFootprintZoom - 1},
         {object_colour(0x01001038), "object with its footprint box, coloured by its id",
          kFootprintZoom, kEnd}});
  }
  return legend;
}

HttpAnswer info(World& w) {
  std::string legend;
  // The page is in comparison mode exactly when a second bake is loaded.
  for (const LegendEntry& e : legend_entries(w.compare() != nullptr, w.bake().max_count())) {
    if (!legend.empty()) legend += ',';
    legend += fmt::format("[{},{},{},{}]", colour(e.colour), json_string(e.label), e.min_zoom,
                          e.max_zoom);
  }
  // null until the archive check has run, then its warnings.
  std::string archives = "null";
  // A check that found nothing gives "[]". Two warnings give ["w1","w2"]. "null" means the check
  // has not run yet.
  if (const auto& check = w.archive_check()) {
    archives.clear();
    for (const std::string& warning : *check) {
      archives += archives.empty() ? "[" : ",";
      archives += json_string(warning);
    }
    archives += archives.empty() ? "[]" : "]";
  }
  return json(
      fmt::format("{{\"bake\":{},\"compare\":{},\"region\":{},\"max_zoom\":{},\"detail_zoom\":{},"
                  "\"label_zoom\":{},\"world_ready\":{},\"archive_warnings\":{},\"legend\":[{}]}}",
                  listing_json(w.bake()), w.compare() ? listing_json(*w.compare()) : "null",
                  hex8(w.region_did()), kMaxZoom, kDetailZoom, kLabelZoom,
                  w.warm_progress() == kLandblocks ? "true" : "false", archives, legend));
}

HttpAnswer landblock(World& w, std::uint16_t lb) {
  const LandblockTerrain* t = w.terrain(lb);
  std::string buildings;
  if (t != nullptr) {
    for (const MapBuilding& b : t->buildings) {
      if (!buildings.empty()) buildings += ',';
      buildings += fmt::format("{{\"model_id\":{},\"x\":{},\"y\":{},\"box\":{}}}", hex8(b.model_id),
                               num(b.frame.origin.x), num(b.frame.origin.y), box_json(b.box));
    }
  }
  // Builds the summary for bake A, or for B when `second` is true. It gives null when there is no
  // B, or when the landblock has neither a file nor a digest entry.
  const auto side = [&](bool second) -> std::string {
    const BakeListing* l = second ? w.compare() : &w.bake();
    if (l == nullptr) return "null";
    if (!l->has(lb)) {
      // A digest file alone is what an interrupted or damaged bake leaves.
      if (l->reader().entry(lb).digest == bakefiles::EntryType::none) return "null";
      // An orphan has a digest entry but no listed file, so it reports no placements and an empty
      // digest.
      return R"({"placements":null,"digest":"","verifies":"orphan","error":""})";
    }
    // When loading returns nothing, placements is null and verifies reads "unreadable". When
    // loading recorded an error, the count is null but the error text is passed on.
    const LandblockPlacements* p = w.placements(lb, second);
    return fmt::format("{{\"placements\":{},\"digest\":{},\"verifies\":{},\"error\":{}}}",
                       p && p->error.empty() ? std::to_string(p->objects.size()) : "null",
                       json_string(p ? p->digest : ""),
                       json_string(p ? bakefiles::verdict_key(p->verdict) : "unreadable"),
                       json_string(p ? p->error : ""));
  };
  std::string compare = "null";
  if (w.compare() != nullptr) {
    const LandblockDiff* d = w.diff(lb);
    // This is filled only in comparison mode. It holds the file-level verdict and the object
    // counts from the landblock's diff.
    compare =
        fmt::format("{{\"files\":{},\"counts\":{}}}",
                    json_string(file_compare_name(w.file_compare(lb))), counts_json(d->counts));
  }
  return json(fmt::format(
      "{{\"id\":{},\"terrain\":{},\"buildings\":[{}],\"buildings_error\":{},\"a\":{},\"b\":{},"
      "\"compare\":{}}}",
      hex4(lb), t ? "true" : "false", buildings, json_string(t ? t->buildings_error : ""),
      side(false), side(true), compare));
}

// An object's line and fields, without the braces.
std::string object_fields(const LandblockPlacements& p, std::size_t i) {
  const MapObject& o = p.objects[i];
  const std::size_t start = [&] {
    std::size_t pos = 0;
    for (std::uint32_t l = 1; l < o.line; ++l) pos = p.text.find('\n', pos) + 1;
    return pos;
  }();
  const std::string_view line =
      std::string_view(p.text).substr(start, p.text.find('\n', start) - start);
  // Yaw is the angle of a rotation about z, taken from qw (v[3]) and qz (v[6]). It is 2·atan2(qz,
  // qw) converted to degrees. qw = qz = 0.7071 gives 2 × 45 = 90 degrees.
  const float yaw = 2.0f * ::atan2f(o.v[6], o.v[3]) * 57.29578f;
  return fmt::format(
      "\"line_number\":{},\"line\":{},"
      "\"obj_id\":{},\"x\":{},\"y\":{},\"z\":{},\"qw\":{},\"qx\":{},\"qy\":{},\"qz\":{},"
      "\"scale\":{},\"yaw_degrees\":{},\"source_cell_x\":{},\"source_cell_y\":{},"
      "\"source_obj_idx\":{},\"default_script_id\":{},\"box\":{}",
      o.line, json_string(line), hex8(o.obj_id), num(o.v[0]), num(o.v[1]), num(o.v[2]), num(o.v[3]),
      num(o.v[4]), num(o.v[5]), num(o.v[6]), num(o.v[7]), num(yaw), o.key.cell_x, o.key.cell_y,
      o.key.obj_idx, hex8(o.default_script_id), box_json(o.box));
}

std::string object_json(std::uint16_t lb, const LandblockPlacements& p, std::size_t i,
                        std::string_view side, std::string_view diff) {
  // This returns a complete object. object() removes the final brace when it needs to splice in
  // matched_json.
  return fmt::format("{{\"found\":true,\"landblock\":{},\"side\":{},\"diff\":{},{}}}", hex4(lb),
                     json_string(side), json_string(diff), object_fields(p, i));
}

std::string_view diff_name(ObjectDiff d) {
  switch (d) {
    case ObjectDiff::only_a:
      return "only_a";
    case ObjectDiff::only_b:
      return "only_b";
    case ObjectDiff::changed:
      return "changed";
    default:
      return "same";
  }
}

std::string_view size_name(ChangeSize s) {
  switch (s) {
    case ChangeSize::ulps:
      return "ulps";
    case ChangeSize::under_unit:
      return "under_unit";
    default:
      return "more";
  }
}

// B's side of an object matched in both bakes: its fields, each field that
// differs with both values and the distance in ulps (the comparison the
// diff program reports), the largest distance, its size class, and how far
// the position moved in units.
std::string matched_json(const LandblockPlacements& a, std::size_t i, const LandblockPlacements& b,
                         std::size_t j, const LandblockDiff& d) {
  bakefiles::RowChanges changes;
  bakefiles::compare_rows({a.text, &a.file}, a.file.rows[i], {b.text, &b.file}, b.file.rows[j],
                          bakefiles::compare_as_bits(a.form, b.form), changes);
  std::string list;
  const auto id_change = [&](std::string_view field, std::uint32_t va, std::uint32_t vb) {
    list += fmt::format("{}{{\"field\":\"{}\",\"a\":{},\"b\":{},\"ulps\":null,\"exact\":false}}",
                        list.empty() ? "" : ",", field, hex8(va), hex8(vb));
  };
  if (changes.obj_id) id_change("obj_id", a.objects[i].obj_id, b.objects[j].obj_id);
  for (std::size_t k = 0; k < changes.n_floats; ++k) {
    const bakefiles::FloatChange& c = changes.floats[k];
    list += fmt::format("{}{{\"field\":\"{}\"", list.empty() ? "" : ",",
                        bakefiles::kFloatFieldNames[c.field]);
    bakefiles::append_float_change_json(list, c, "a", "b");
    list += '}';
  }
  if (changes.default_script_id) {
    id_change("default_script_id", a.objects[i].default_script_id, b.objects[j].default_script_id);
  }
  const MapObject& oa = a.objects[i];
  const MapObject& ob = b.objects[j];
  const double dx = static_cast<double>(ob.v[0]) - oa.v[0];
  const double dy = static_cast<double>(ob.v[1]) - oa.v[1];
  const double dz = static_cast<double>(ob.v[2]) - oa.v[2];
  // max_ulps is "0" for an unchanged pair and null when the distance is kUnboundedUlps.
  // change_size is given only for changed pairs.
  const bool changed = d.a[i] == ObjectDiff::changed;
  // The output starts with a comma and has no braces, so it only makes sense appended inside
  // object_json's object. move_units is the 3-D distance in double precision, so a move of (3, 4,
  // 0) reads "5".
  return fmt::format(
      ",\"b\":{{{}}},\"changes\":[{}],\"max_ulps\":{},\"change_size\":{},\"move_units\":{}",
      object_fields(b, j), list,
      !changed                      ? "0"
      : d.ulps[i] == kUnboundedUlps ? "null"
                                    : std::to_string(d.ulps[i]),
      changed ? json_string(size_name(d.size[i])) : "null",
      json_string(fmt::format("{:.6g}", std::sqrt(dx * dx + dy * dy + dz * dz))));
}

// Finds the object nearest to (x, y) in the plane within radius r. It scans every object in A but
// only B's unmatched objects; a matched B object is reported through its A partner.
HttpAnswer object(World& w, const ObjectRoute& r) {
  const LandblockDiff* d = w.diff(r.lb);
  struct Best {
    double dist = 1e30;
    bool second = false;
    std::size_t index = 0;
    bool found = false;
  } best;
  const auto consider = [&](const LandblockPlacements* p, bool second, std::size_t i) {
    const MapObject& o = p->objects[i];
    const double dx = o.v[0] - r.x, dy = o.v[1] - r.y;
    const double dist = std::sqrt(dx * dx + dy * dy);
    // The strict comparison keeps the first object found on a tie, and A is scanned before B.
    // Non-finite distances, for example from NaN positions, are never chosen.
    if (std::isfinite(dist) && dist <= r.r && dist < best.dist) best = {dist, second, i, true};
  };
  const LandblockPlacements* a = w.placements(r.lb);
  if (a != nullptr) {
    for (std::size_t i = 0; i < a->objects.size(); ++i) consider(a, false, i);
  }
  // B is consulted only when a diff exists for the landblock.
  const LandblockPlacements* b = d ? w.placements(r.lb, true) : nullptr;
  if (b != nullptr) {
    for (const std::size_t i : d->only_b) consider(b, true, i);
  }
  if (!best.found) return json("{\"found\":false}");
  if (best.second) return json(object_json(r.lb, *b, best.index, "b", "only_b"));
  if (d == nullptr) return json(object_json(r.lb, *a, best.index, "a", ""));
  std::string out =
      object_json(r.lb, *a, best.index, "a", diff_name(d->kind(best.index, r.ignore)));
  // The closing brace is popped, B's side and the changes are appended, and the brace is restored.
  // This happens only when the A object has a partner in B.
  if (b != nullptr && d->b_of_a[best.index] != LandblockDiff::kNoMatch) {
    out.pop_back();
    out += matched_json(*a, best.index, *b, d->b_of_a[best.index], *d);
    out += '}';
  }
  return json(std::move(out));
}

// Where an object id occurs in the bake: the landblocks in id order from
// `from`, each with its count and first occurrence, bounded per answer.
HttpAnswer object_search(World& w, std::uint32_t id, std::uint16_t from) {
  const std::vector<std::uint16_t>& all = w.bake().reader().landblocks();
  std::string listed;
  std::size_t n = 0;
  unsigned reads = 0, searched = 0;
  std::string next = "null";
  // lower_bound requires the landblock list to be in ascending order. Landblocks that are not in
  // the bake are skipped without counting toward either limit.
  for (auto it = std::lower_bound(all.begin(), all.end(), from); it != all.end(); ++it) {
    const std::uint16_t lb = *it;
    if (!w.bake().has(lb)) continue;
    // Both limits are checked before the landblock is read. The landblock named in "next" has not
    // been searched, so a follow-up search with from = next continues without a gap.
    if (n == kSearchLandblocks || reads == kSearchReads) {
      next = hex4(lb);
      break;
    }
    // Only placements not yet loaded count against kSearchReads, so landblocks already in memory
    // are cheaper to search.
    if (!w.placements_loaded(lb)) ++reads;
    ++searched;
    const LandblockPlacements* p = w.placements(lb);
    if (p == nullptr) continue;
    std::size_t count = 0;
    const MapObject* first = nullptr;
    for (const MapObject& o : p->objects) {
      if (o.obj_id != id) continue;
      // Every match is counted, but only the first is recorded for its line and position.
      if (count++ == 0) first = &o;
    }
    if (first == nullptr) continue;
    listed += fmt::format("{}{{\"landblock\":{},\"count\":{},\"line\":{},\"x\":{},\"y\":{}}}",
                          n++ == 0 ? "" : ",", hex4(lb), count, first->line, num(first->v[0]),
                          num(first->v[1]));
  }
  return json(fmt::format("{{\"object\":{},\"landblocks\":[{}],\"searched\":{},\"next\":{}}}",
                          hex8(id), listed, searched, next));
}

// Exact object counts for small views; larger ones count landblocks only,
// so a whole-world view never reads every file.
inline constexpr unsigned kExactCountsLandblocks = 64;

HttpAnswer counts(World& w, const CountsRoute& r) {
  // The corners are inclusive, so x0 = 0, x1 = 7, y0 = 0, y1 = 7 gives 64. The largest view is 256
  // × 256 = 65536.
  const unsigned n = (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
  std::uint64_t files = 0, estimated = 0;
  CompareCounts objects;
  std::uint64_t by_state[6] = {};
  const bool exact = w.compare() != nullptr && n <= kExactCountsLandblocks;
  for (unsigned x = r.x0; x <= r.x1; ++x) {
    for (unsigned y = r.y0; y <= r.y1; ++y) {
      // A landblock id puts the column in its high byte and the row in its low byte, the same
      // layout parse_search decodes.
      const auto lb = static_cast<std::uint16_t>(x << 8 | y);
      if (w.bake().has(lb)) {
        ++files;
        // The placements count comes from bake A's per-landblock counts, so no file is read for
        // it.
        estimated += w.bake().count(lb);
      }
      if (w.compare() == nullptr) continue;
      // Each landblock is tallied under its FileCompare value, which is used as an index into the
      // six slots. Only four of the tallies are reported.
      ++by_state[static_cast<int>(w.file_compare(lb))];
      if (exact) {
        const CompareCounts c = w.diff(lb)->counts_ignoring(r.ignore);
        objects.only_a += c.only_a;
        objects.only_b += c.only_b;
        objects.changed += c.changed;
        objects.same += c.same;
      }
    }
  }
  std::string compare = "null";
  if (w.compare() != nullptr) {
    compare = fmt::format(
        "{{\"identical\":{},\"different\":{},\"only_a\":{},\"only_b\":{},\"objects\":{}}}",
        by_state[static_cast<int>(FileCompare::identical)],
        by_state[static_cast<int>(FileCompare::different)],
        by_state[static_cast<int>(FileCompare::only_a)],
        by_state[static_cast<int>(FileCompare::only_b)], exact ? counts_json(objects) : "null");
  }
  return json(fmt::format("{{\"landblocks\":{},\"files\":{},\"placements\":{},\"compare\":{}}}", n,
                          files, estimated, compare));
}

// The standard base64 of the bytes that 64 hexadecimal digits spell.
std::string base64_of_hex(std::string_view hex) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16 |
                            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

std::string content_security_policy() {
  // page.js draws each legend swatch with style="background:#rrggbb".
  std::string hashes;
  auto hasher = common::Sha256Hasher::create();
  for (const bool compare : {false, true}) {
    for (const auto& entry : legend_entries(compare, 0)) {
      // substr(1, 7) removes the JSON quotes from colour's output and leaves "#rrggbb", the text
      // page.js writes into the style attribute.
      const std::string style = "background:" + std::string(colour(entry.colour)).substr(1, 7);
      // Without a hasher no hash sources are added, so the inline swatch styles are not allowed.
      if (!hasher) break;
      if (auto hex = hasher->digest_bytes(style)) {
        const std::string source = " 'sha256-" + base64_of_hex(*hex) + "'";
        // A colour can appear in several entries and in both modes, but its source is listed once.
        if (hashes.find(source) == std::string::npos) hashes += source;
      }
    }
  }
  // 'unsafe-hashes' lets the listed hashes match style attributes as well as style elements.
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-hashes'" + hashes +
         "; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

HttpAnswer answer(World& world, const Route& route) {
  if (const auto* r = std::get_if<LandblockRoute>(&route)) return landblock(world, r->lb);
  if (const auto* r = std::get_if<ObjectRoute>(&route)) return object(world, *r);
  if (const auto* r = std::get_if<CountsRoute>(&route)) return counts(world, *r);
  if (const auto* r = std::get_if<SearchRoute>(&route)) {
    // An object id is tried first, and it only matches values above 0xFFFF. Anything else goes to
    // landblock or coordinate parsing, and a failure there returns its hint as a JSON 400.
    if (const auto id = parse_object_id(r->query)) return object_search(world, *id, r->from);
    auto hit = parse_search(r->query);
    if (!hit)
      return HttpAnswer{400, "application/json",
                        fmt::format("{{\"error\":{}}}", json_string(hit.error()))};
    return json(fmt::format("{{\"x\":{},\"y\":{},\"zoom\":{}}}", hit->x, hit->y, hit->zoom));
  }
  if (std::holds_alternative<InfoRoute>(route)) return info(world);
  // Routes not matched above, such as tiles and assets, get this plain 404.
  return HttpAnswer{404, "text/plain; charset=utf-8", "no such page"};
}

}  // namespace strewmill::view
