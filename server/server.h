// The loopback HTTP server: one listener, one `Conn` per accepted connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "relay/relay.h"

namespace lumbrevane {

// The process's one concurrent queue: every accept, receive and send handler runs on it.
boost::asio::thread_pool& globalQueue();

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Nothing is started; `port` 0 takes a free port and a shorter `pollWait` spares tests the full wait.
  Server(std::uint16_t port, std::filesystem::path webRoot,
         std::chrono::steady_clock::duration pollWait = Relay::pollWait);

  // Binds 127.0.0.1:port and starts accepting. Throws std::system_error; a failed start stores
  // nothing and may be retried.
  void start();

  // The bound port once started, else the configured one.
  std::uint16_t port() const;

  Relay relay;
  const std::filesystem::path webRoot;      // lexically normal, as the containment test needs
  const std::filesystem::path webRootReal;  // the same folder with links resolved, for the link test

 private:
  void accept();
  void pause();
  void resume();

  const std::uint16_t configuredPort;
  std::optional<boost::asio::ip::tcp::acceptor> listener;
  std::optional<boost::asio::steady_timer> backoff;
  rlim_t fdLimit = RLIM_INFINITY;  // RLIMIT_NOFILE when started
  rlim_t reserve = 0;
};

}  // namespace lumbrevane
