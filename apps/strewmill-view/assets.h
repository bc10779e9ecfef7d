// The page's files, embedded at build time (Leaflet from Debian's
// libjs-leaflet, and the page itself), so a served map needs no network.
#pragma once

#include <string_view>

namespace strewmill::view {

struct Asset {
  std::string_view name;  // "index.html", "leaflet.js", "images/layers.png", ...
  std::string_view content_type;
  std::string_view bytes;
};

// nullptr for a name that is not embedded.
const Asset* find_asset(std::string_view name);

}  // namespace strewmill::view
