// The loopback HTTP server: one listener, one `Conn` per accepted connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relay/relay.h"

namespace lumbrevane {

// Event loops of one thread each. A connection lives on one loop, so its handlers never overlap without a
// strand, and handing work from one of its handlers to the next wakes no other thread.
class Loops {
  // An io_context that can drop its pending handlers before any loop is destroyed.
  struct Loop : boost::asio::io_context {
    using io_context::io_context;
    void dropHandlers() { shutdown(); }
  };

 public:
  explicit Loops(unsigned count);
  ~Loops();  // stops the loops and joins their threads
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  boost::asio::io_context& first() { return *loops.front(); }
  std::size_t size() const { return loops.size(); }
  // The loop for the next connection, each in turn.
  boost::asio::io_context& next() { return *loops[turn.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }

 private:
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::atomic<unsigned> turn{0};
};

// The process's one set of network loops, one per core: every accept, receive and send handler runs on them.
Loops& globalQueue();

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
