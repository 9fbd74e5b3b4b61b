// The relay message board: revision-numbered messages with a bounded history and long-poll waiters.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "relay/message.h"

namespace lumbrevane {

class Relay {
 public:
  using Body = std::shared_ptr<const std::string>;  // compact JSON text of a poll result
  using Done = std::function<void(Body)>;

  static constexpr std::size_t historySize = 100;
  static constexpr std::chrono::seconds pollWait{20};

  Relay();  // starts its own thread; nothing else
  // The same with a different long-poll wait, so that tests need not sit out 20 seconds.
  explicit Relay(std::chrono::steady_clock::duration wait);
  ~Relay();  // stops and joins the thread; pending waiters are dropped without a call
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Stores the message under the next revision and answers every waiter; blocks until that is done.
  std::int64_t send(Message m);
  // Returns at once; done runs exactly once on the relay's thread: now, at the next send, or after the wait.
  void poll(std::int64_t since, Done done);

 private:
  struct Stored {
    std::int64_t rev;
    // {"rev":N,"from":F,"msg":M} in two pieces, head and M, so that M is kept as read instead of copied
    std::string head;
    std::string msg;
    std::size_t size() const { return head.size() + msg.size() + 1; }
  };
  struct Waiter {
    std::int64_t since;
    Done done;
    boost::asio::steady_timer timer;
  };

  std::int64_t store(Message m);
  void wait(std::int64_t since, Done done);
  void expire(std::int64_t id);
  Body result(std::int64_t since);

  // Declared first so that it outlives the timers in waiters.
  boost::asio::io_context q{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{q.get_executor()};
  std::chrono::steady_clock::duration waitFor;

  // Touched only on q.
  std::int64_t rev = 0;
  std::deque<Stored> msgs;
  std::map<std::int64_t, Waiter> waiters;  // by id, which is registration order
  std::int64_t nextId = 0;
  // Results handed out since the last send, by the first revision they leave out, so equal answers share one text.
  std::map<std::int64_t, std::weak_ptr<const std::string>> answers;

  std::thread thread;  // runs q; last, so that it starts after everything it touches
};

}  // namespace lumbrevane
