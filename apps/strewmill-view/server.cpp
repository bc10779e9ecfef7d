// libmicrohttpd serves the map: event-driven, so a slow or idle client
// holds a socket, never a thread. Every resource a client can claim is
// bounded: connections, the memory of each (request line and headers
// together), their idle time, and the listen backlog. Bodies are refused
// before they are read, ranges are not supported, and the route parser
// reads the raw request target itself.
//
// One lock guards the world (its caches are single-threaded) and the tile
// cache; the library's threads only parse, wait and write in parallel.
#include "apps/strewmill-view/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "apps/strewmill-view/assets.h"
#include "apps/strewmill-view/routes.h"
#include "apps/strewmill-view/tile_draw.h"
#include "lib/common/file.h"
#include "lib/common/sha256.h"

namespace strewmill::view {

namespace {

// The bounds, chosen for a map on one machine: a browser opens about six
// connections, so these leave room for many tabs and still cap what a
// hostile client can hold.
constexpr unsigned kThreads = 4;
constexpr unsigned kMaxConnections = 2000;
constexpr std::size_t kConnectionMemory = 16 * 1024;  // request line and headers
constexpr unsigned kIdleSeconds = 3;
constexpr int kListenBacklog = 1024;
constexpr std::size_t kMaxHeaders = 64;

// Rendered tiles by (z, x, y, threshold), least recently used out first, bounded in bytes.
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
  std::string csp;
  // Host header values accepted (lower case, without a port); empty when
  // any is (the server listens beyond loopback, under names it cannot know).
  std::vector<std::string> hosts;
  unsigned port = 0;
};

// Per connection: the raw target of its current request, as the request
// line gave it (the library hands the handler a decoded path and its own
// split of the query).
struct ConnectionContext {
  std::string target;
};

// One answer, before it becomes a library response.
struct Reply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  const char* static_body = nullptr;  // an embedded asset, not copied
  std::size_t static_size = 0;
  const char* cache = "no-cache";
  bool allow = false;  // with "Allow: GET, HEAD"
};

Reply error_reply(int status, std::string why) {
  Reply r;
  r.status = status;
  r.body = std::move(why) + "\n";
  r.cache = "no-store";
  return r;
}

MHD_Result send(MHD_Connection* connection, const State& state, const Reply& r) {
  MHD_Response* response =
      r.static_body != nullptr
          ? MHD_create_response_from_buffer(r.static_size, const_cast<char*>(r.static_body),
                                            MHD_RESPMEM_PERSISTENT)
          : MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                            MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  // The same headers on every answer, errors included.
  MHD_add_response_header(response, "Content-Type", r.content_type.c_str());
  MHD_add_response_header(response, "Cache-Control", r.cache);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Content-Security-Policy", state.csp.c_str());
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  if (r.allow) MHD_add_response_header(response, "Allow", "GET, HEAD");
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
  MHD_destroy_response(response);
  return queued;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The Host header names this server: one of its names, with no port or
// its own. Refusing others keeps a page from another site, whose name was
// made to resolve to 127.0.0.1 (DNS rebinding), from reading the map.
bool host_allowed(const State& state, const char* host) {
  if (state.hosts.empty()) return true;
  if (host == nullptr) return false;
  std::string h = lower(host);
  const std::string port = ":" + std::to_string(state.port);
  if (h.size() > port.size() && h.compare(h.size() - port.size(), port.size(), port) == 0)
    h.resize(h.size() - port.size());
  return std::find(state.hosts.begin(), state.hosts.end(), h) != state.hosts.end();
}

Reply route_reply(State& state, std::string_view target) {
  auto route = parse_target(target);
  if (!route) return error_reply(route.error().status, route.error().body);
  Reply r;
  if (const auto* a = std::get_if<AssetRoute>(&*route)) {
    const Asset* asset = find_asset(a->name);
    r.static_body = asset->bytes.data();
    r.static_size = asset->bytes.size();
    r.content_type = std::string(asset->content_type);
    return r;
  }
  if (const auto* t = std::get_if<TileRoute>(&*route)) {
    // z < 16 and x, y < 2048, so the key holds the threshold too; a single
    // bake draws the same tile whatever it is.
    const std::uint32_t ignore = state.world->compare() != nullptr ? t->ignore : 0;
    const std::uint64_t key = std::uint64_t{ignore} << 26 | std::uint64_t{t->z} << 22 |
                              std::uint64_t{t->x} << 11 | t->y;
    std::shared_ptr<const std::string> png;
    bool complete = true;
    {
      std::lock_guard<std::mutex> guard(state.lock);
      png = state.tiles.find(key);
      if (!png) {
        Tile tile = render_tile(*state.world, t->z, t->x, t->y, ignore);
        complete = tile.complete;
        png = std::make_shared<const std::string>(std::move(tile.png));
        if (complete) state.tiles.insert(key, png);
      }
    }
    // The page redraws its tiles once the world is ready; until then the
    // browser must not keep a provisional tile.
    if (!complete) r.cache = "no-store";
    r.body = *png;
    r.content_type = "image/png";
    return r;
  }
  HttpAnswer a;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    a = answer(*state.world, *route);
  }
  r.status = a.status;
  r.content_type = std::move(a.content_type);
  r.body = std::move(a.body);
  return r;
}

// Called once a request's headers are in, before any body is read, and
// again after the (here always empty) body. A refusal is queued on the
// first call, so a body is never read: the library answers and closes the
// connection. A request that passes is answered on the second call, which
// keeps the connection open for the next one.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* /*version*/, const char* /*upload_data*/,
                      std::size_t* upload_data_size, void** request_context) {
  State& state = *static_cast<State*>(cls);
  static int headers_checked;
  if (*request_context == &headers_checked) {
    if (*upload_data_size != 0) {
      *upload_data_size = 0;  // not reached: requests with a body are refused
      return MHD_YES;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    const auto* context =
        info != nullptr ? static_cast<const ConnectionContext*>(info->socket_context) : nullptr;
    return send(connection, state, route_reply(state, context ? context->target : url));
  }
  *request_context = &headers_checked;

  const std::string_view m(method);
  if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD) {
    Reply r = error_reply(MHD_HTTP_METHOD_NOT_ALLOWED, "GET only");
    r.allow = true;
    return send(connection, state, r);
  }
  if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) !=
      nullptr) {
    return send(connection, state, error_reply(MHD_HTTP_BAD_REQUEST, "a GET has no body"));
  }
  if (const char* length =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      length != nullptr && std::string_view(length) != "0") {
    return send(connection, state, error_reply(MHD_HTTP_BAD_REQUEST, "a GET has no body"));
  }
  if (static_cast<std::size_t>(MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr,
                                                         nullptr)) > kMaxHeaders) {
    return send(connection, state,
                error_reply(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many headers"));
  }
  if (!host_allowed(state, MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                       MHD_HTTP_HEADER_HOST))) {
    return send(connection, state,
                error_reply(MHD_HTTP_MISDIRECTED_REQUEST, "this server does not answer for that host"));
  }
  return MHD_YES;
}

void on_connection(void* /*cls*/, MHD_Connection* /*connection*/, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *socket_context = new (std::nothrow) ConnectionContext;
  } else {
    delete static_cast<ConnectionContext*>(*socket_context);
    *socket_context = nullptr;
  }
}

// Keeps the raw request target of each request for the handler.
void* on_uri(void* /*cls*/, const char* uri, MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info != nullptr && info->socket_context != nullptr) {
    static_cast<ConnectionContext*>(info->socket_context)->target = uri;
  }
  return nullptr;
}

std::string url_host(const std::string& bind) {
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

struct Listener {
  common::UniqueFd fd;
  unsigned port = 0;
  bool loopback = false;
  bool ipv6 = false;
};

// Binds and listens on `bind`:`port`. The socket is made here rather than
// by the library so its errors name the address and the backlog and
// TCP_NODELAY (inherited by accepted sockets) are set.
common::ErrorOr<Listener> listen_on(const std::string& bind, unsigned port) {
  const std::string where = fmt::format("{}:{}", bind, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int err = getaddrinfo(bind.c_str(), std::to_string(port).c_str(), &hints, &found);
      err != 0 || found == nullptr) {
    return common::fail(common::Error(gai_strerror(err)).context("bind " + where));
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  Listener l;
  l.loopback = is_loopback(found->ai_addr);
  l.ipv6 = found->ai_family == AF_INET6;
  l.fd = common::UniqueFd(
      ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol));
  if (!l.fd) return common::fail(common::Error::os(errno).context("bind " + where));
  const int yes = 1;
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server bind the same
  // port and take half the connections.
  setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(l.fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (::bind(l.fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
    return common::fail(common::Error::os(errno).context("bind " + where));
  }
  if (::listen(l.fd.get(), kListenBacklog) != 0) {
    return common::fail(common::Error::os(errno).context("listen " + where));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return common::fail(common::Error::os(errno).context("bind " + where));
  }
  l.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return l;
}

// Room for the connection limit: the soft limit on descriptors raised to
// the hard one. Returns the connections the server may hold.
unsigned connection_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 256;
  const rlim_t want = std::min<rlim_t>(r.rlim_max, kMaxConnections + 64);
  if (r.rlim_cur < want) {
    r.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur > 128 ? static_cast<unsigned>(std::min<rlim_t>(r.rlim_cur - 64, kMaxConnections))
                          : 64;
}

}  // namespace

common::ErrorOr<void> serve(std::unique_ptr<World> world, const ServeOptions& options) {
  STREWMILL_TRY_ASSIGN(Listener listener, listen_on(options.bind, options.port));

  State state{{}, std::move(world), TileCache(options.tile_cache_bytes), content_security_policy(),
              {}, listener.port};
  if (listener.loopback) {
    state.hosts = {lower(url_host(options.bind)), "localhost"};
  } else {
    std::fprintf(stderr,
                 "strewmill-view: warning: %s is not a loopback address: the map, and the paths "
                 "of the bakes it shows, can be read from the network\n",
                 options.bind.c_str());
  }

  // Signals are taken by this thread with sigwait; every other thread, the
  // library's included, is created with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const int listen_fd = listener.fd.get();
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC |
          (listener.ipv6 ? MHD_USE_IPv6 : 0),
      0,
      nullptr, nullptr, &on_request, &state, MHD_OPTION_LISTEN_SOCKET, listen_fd,
      MHD_OPTION_THREAD_POOL_SIZE, kThreads, MHD_OPTION_CONNECTION_LIMIT, connection_limit(),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, nullptr,
      MHD_OPTION_URI_LOG_CALLBACK, &on_uri, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) {
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return common::fail(common::Error(fmt::format("start the map server on {}:{}", options.bind,
                                                  listener.port)));
  }
  std::fprintf(stderr, "strewmill-view: serving http://%s:%u/ (Ctrl-C stops)\n",
               url_host(options.bind).c_str(), listener.port);
  std::fflush(stderr);

  // Aggregates for the world zoom, filled in the background in small steps
  // so tiles never wait long for the lock.
  std::atomic<bool> stopping{false};
  // The archive check comes first: it reads the archives whole, outside
  // the lock (the provenance and the archive directory never change).
  std::thread warm_thread([&] {
    std::vector<std::string> warnings;
    if (const auto& provenance = state.world->bake().provenance()) {
      if (auto hasher = common::Sha256Hasher::create()) {
        warnings = archive_warnings(*provenance, state.world->dat_dir(), *hasher);
      }
    }
    for (const std::string& w : warnings) {
      std::fprintf(stderr, "strewmill-view: warning: %s\n", w.c_str());
    }
    std::fflush(stderr);
    {
      std::lock_guard<std::mutex> guard(state.lock);
      state.world->set_archive_check(std::move(warnings));
    }
    unsigned next = 0;
    while (!stopping && next < kLandblocks) {
      std::lock_guard<std::mutex> guard(state.lock);
      next = state.world->warm(next, 256);
    }
  });

  int sig = 0;
  sigwait(&signals, &sig);
  stopping = true;
  // Takes the listening socket back (it stays ours to close), then closes
  // every connection, whatever its client is doing, and joins the
  // library's threads once their current request is answered.
  MHD_quiesce_daemon(daemon);
  MHD_stop_daemon(daemon);
  warm_thread.join();
  std::fprintf(stderr, "strewmill-view: stopped\n");
  return {};
}

}  // namespace strewmill::view
