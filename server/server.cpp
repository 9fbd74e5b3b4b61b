#include "server/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "server/conn.h"

namespace lumbrevane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One loop per core, as long as the loops' own descriptors (an epoll set, a wake-up event and a timer each)
// take at most a sixteenth of the table: the table is for connections.
unsigned queueThreads() {
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return cores;
  return static_cast<unsigned>(std::clamp<rlim_t>(r.rlim_cur / 48, 2, cores));
}

// Descriptors kept free for what requests open (a static file, at most one per loop at a time) and
// for the rest of the process: accepting up to the very last one would turn the next file into a 404.
rlim_t descriptorReserve(rlim_t limit) { return std::min<rlim_t>(globalQueue().size() + 16, limit / 4); }

}  // namespace

Loops::Loops(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    loops.push_back(std::make_unique<Loop>(1));
    work.emplace_back(loops.back()->get_executor());
  }
  for (auto& l : loops) threads.emplace_back([&io = *l] { io.run(); });
}

Loops::~Loops() {
  for (auto& l : loops) l->stop();
  for (auto& t : threads) t.join();
  // A pending handler of one loop may hold the last reference to a server whose listener and timer live on
  // another loop: every loop drops its handlers first, and only then is any of them destroyed.
  for (auto& l : loops) l->dropHandlers();
}

Loops& globalQueue() {
  static Loops loops(queueThreads());
  return loops;
}

namespace {

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : r;
}

}  // namespace

Server::Server(std::uint16_t port, std::filesystem::path root, std::chrono::steady_clock::duration pollWait)
    : relay(pollWait),
      webRoot(root.lexically_normal()), webRootReal(resolved(webRoot)), configuredPort(port) {}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  if (listener) {
    const auto ep = listener->local_endpoint(ec);
    if (!ec) return ep.port();
  }
  return configuredPort;
}

void Server::start() {
  tcp::acceptor a(globalQueue().first());
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), configuredPort);
  const auto fail = [&](const char* what) {
    throw std::system_error(ec.value(), std::system_category(), what);
  };
  a.open(ep.protocol(), ec);
  if (ec) fail("socket");
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) fail("setsockopt");
  a.bind(ep, ec);
  if (ec) fail("bind");
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail("listen");
  rlimit r{};
  fdLimit = ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? r.rlim_cur : RLIM_INFINITY;
  reserve = fdLimit == RLIM_INFINITY ? 0 : descriptorReserve(fdLimit);
  listener.emplace(std::move(a));
  backoff.emplace(globalQueue().first());
  accept();
}

void Server::accept() {
  // Only one accept is outstanding, so the listener and the back-off timer need no strand.
  listener->async_accept(globalQueue().next(),
                         [self = shared_from_this()](boost::system::error_code ec, Conn::Socket s) {
                           if (!ec) {
                             // Descriptors are handed out lowest first, so the new one shows how full the
                             // table is: near the limit, take the next connection only after a pause.
                             const auto fd = static_cast<rlim_t>(s.native_handle());
                             if (fd + self->reserve < self->fdLimit) self->accept();
                             else self->pause();
                             std::make_shared<Conn>(std::move(s), self)->begin();
                             return;
                           }
                           if (ec == asio::error::operation_aborted) return;
                           self->pause();
                         });
}

void Server::pause() {
  // Short of descriptors or memory: wait instead of spinning on the connection that cannot be taken
  // (the listen queue holds it meanwhile), then try again.
  backoff->expires_after(std::chrono::milliseconds(50));
  backoff->async_wait([self = shared_from_this()](boost::system::error_code) { self->resume(); });
}

void Server::resume() {
  // Look before taking: accepting to find out would fill the reserve by one connection each pause.
  const int next = ::fcntl(listener->native_handle(), F_DUPFD_CLOEXEC, 0);
  if (next >= 0) ::close(next);
  if (next < 0 || static_cast<rlim_t>(next) + reserve >= fdLimit) {
    pause();
    return;
  }
  accept();
}

}  // namespace lumbrevane
