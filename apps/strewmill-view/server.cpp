// One lock guards the world (its caches are single-threaded) and the tile
// cache; httplib's thread pool only parses, waits and writes in parallel.
#include "apps/strewmill-view/server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "apps/strewmill-view/assets.h"
#include "apps/strewmill-view/routes.h"
#include "apps/strewmill-view/tile_draw.h"

namespace strewmill::view {

namespace {

// Rendered tiles by (z, x, y), least recently used out first, bounded in bytes.
class TileCache {
 public:
  explicit TileCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  std::shared_ptr<const std::string> find(std::uint64_t key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  void insert(std::uint64_t key, std::shared_ptr<const std::string> png) {
    if (find(key)) return;
    bytes_ += png->size();
    order_.emplace_front(key, std::move(png));
    map_[key] = order_.begin();
    while (bytes_ > max_bytes_ && order_.size() > 1) {
      bytes_ -= order_.back().second->size();
      map_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  std::size_t max_bytes_, bytes_ = 0;
  using Entry = std::pair<std::uint64_t, std::shared_ptr<const std::string>>;
  std::list<Entry> order_;
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> map_;
};

struct State {
  std::mutex lock;
  std::unique_ptr<World> world;
  TileCache tiles;
};

void handle(State& state, const httplib::Request& req, httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  auto route = parse_route(req.path, req.params);
  if (!route) {
    res.status = route.error().status;
    res.set_content(route.error().body + "\n", "text/plain; charset=utf-8");
    return;
  }
  if (const auto* a = std::get_if<AssetRoute>(&*route)) {
    const Asset* asset = find_asset(a->name);
    res.set_content(asset->bytes.data(), asset->bytes.size(),
                    std::string(asset->content_type).c_str());
    return;
  }
  if (const auto* t = std::get_if<TileRoute>(&*route)) {
    const std::uint64_t key = std::uint64_t{t->z} << 40 | std::uint64_t{t->x} << 20 | t->y;
    std::shared_ptr<const std::string> png;
    bool complete = true;
    {
      std::lock_guard<std::mutex> guard(state.lock);
      png = state.tiles.find(key);
      if (!png) {
        Tile tile = render_tile(*state.world, t->z, t->x, t->y);
        complete = tile.complete;
        png = std::make_shared<const std::string>(std::move(tile.png));
        if (complete) state.tiles.insert(key, png);
      }
    }
    // The page redraws its tiles once the world is ready; until then the
    // browser must not keep a provisional tile.
    if (!complete) {
      res.headers.erase("Cache-Control");
      res.set_header("Cache-Control", "no-store");
    }
    res.set_content(png->data(), png->size(), "image/png");
    return;
  }
  HttpAnswer a;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    a = answer(*state.world, *route);
  }
  res.status = a.status;
  res.set_content(a.body, a.content_type.c_str());
}

std::string url_host(const std::string& bind) {
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

}  // namespace

common::ErrorOr<void> serve(std::unique_ptr<World> world, const ServeOptions& options) {
  // Signals are taken by one thread with sigwait; every other thread,
  // httplib's pool included, is created with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // our own wake-up when the server ends otherwise
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  State state{{}, std::move(world), TileCache(options.tile_cache_bytes)};
  httplib::Server server;
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which lets
  // a second server bind the same port and take half the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(4096);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_max_count(100);
  server.Get(".*", [&state](const httplib::Request& req, httplib::Response& res) {
    handle(state, req, res);
  });
  const auto refuse = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("GET only\n", "text/plain; charset=utf-8");
  };
  server.Post(".*", refuse);
  server.Put(".*", refuse);
  server.Patch(".*", refuse);
  server.Delete(".*", refuse);
  server.Options(".*", refuse);

  int port = static_cast<int>(options.port);
  if (options.port == 0) {
    port = server.bind_to_any_port(options.bind);
    if (port <= 0) port = -1;
  } else if (!server.bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port < 0) {
    return common::fail(common::Error(
        fmt::format("bind {}:{}: address unavailable or in use", options.bind, options.port)));
  }
  std::fprintf(stderr, "strewmill-view: serving http://%s:%d/ (Ctrl-C stops)\n",
               url_host(options.bind).c_str(), port);
  std::fflush(stderr);

  std::atomic<bool> stopping{false};
  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    stopping = true;
    server.stop();
  });
  // Aggregates for the world zoom, filled in the background in small steps
  // so tiles never wait long for the lock.
  std::thread warm_thread([&] {
    unsigned next = 0;
    while (!stopping && next < kLandblocks) {
      std::lock_guard<std::mutex> guard(state.lock);
      next = state.world->warm(next, 256);
    }
  });

  const bool ok = server.listen_after_bind();
  stopping = true;
  pthread_kill(signal_thread.native_handle(), SIGUSR1);
  signal_thread.join();
  warm_thread.join();
  std::fprintf(stderr, "strewmill-view: stopped\n");
  if (!ok && !stopping) return common::fail(common::Error("the server stopped unexpectedly"));
  return {};
}

}  // namespace strewmill::view
