#include "relay/relay.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <utility>

namespace lumbrevane {
namespace {

namespace asio = boost::asio;

// A completion that throws must not take the relay's thread down with it, nor keep other waiters unanswered.
void answer(const Relay::Done& done, Relay::Body body) {
  try {
    if (done) done(std::move(body));
  } catch (...) {
  }
}

}  // namespace

Relay::Relay() : Relay(pollWait) {}

Relay::Relay(std::chrono::steady_clock::duration wait) : waitFor(wait) {
  thread = std::thread([this] { q.run(); });
}

Relay::~Relay() {
  work.reset();
  q.stop();
  thread.join();
}

std::int64_t Relay::send(Message m) {
  // dispatch, not post: a send made on q itself runs in place instead of waiting for itself forever.
  auto stored = asio::dispatch(q, asio::use_future([this, m = std::move(m)]() mutable { return store(std::move(m)); }));
  return stored.get();
}

void Relay::poll(std::int64_t since, Done done) {
  asio::post(q, [this, since, done = std::move(done)]() mutable { wait(since, std::move(done)); });
}

std::int64_t Relay::store(Message m) {
  ++rev;
  std::string head;
  head.reserve(m.from.size() + 40);
  head.append("{\"rev\":").append(std::to_string(rev));
  head.append(",\"from\":").append(m.from);
  head.append(",\"msg\":");
  msgs.push_back({rev, std::move(head), std::move(m.msg)});
  while (msgs.size() > historySize) msgs.pop_front();
  answers.clear();

  // Taken as a whole first, so that whatever the completions do cannot touch the list being answered.
  auto taken = std::exchange(waiters, {});
  for (auto& [id, w] : taken) answer(w.done, result(w.since));
  return rev;  // destroying taken cancels the timers of the answered waiters
}

void Relay::wait(std::int64_t since, Done done) {
  if (since < 0 || since < rev) {
    answer(done, result(since));
    return;
  }
  std::int64_t id = ++nextId;
  auto& w = waiters.try_emplace(id, Waiter{since, std::move(done), asio::steady_timer(q, waitFor)}).first->second;
  w.timer.async_wait([this, id](const boost::system::error_code& ec) {
    if (!ec) expire(id);
  });
}

void Relay::expire(std::int64_t id) {
  // Gone when a send answered it after the timer had already fired.
  auto it = waiters.find(id);
  if (it == waiters.end()) return;
  std::int64_t since = it->second.since;
  Done done = std::move(it->second.done);
  waiters.erase(it);
  answer(done, result(since));
}

Relay::Body Relay::result(std::int64_t since) {
  // Every since at or above rev, and every negative one, gets no messages; every since before the history gets
  // all of it. Reduced to the last revision left out, equal answers have equal keys.
  std::int64_t after = rev;
  if (since >= 0 && since < rev) after = std::max(since, msgs.front().rev - 1);
  auto& cached = answers[after];
  if (Body body = cached.lock()) return body;

  auto first = msgs.end() - (rev - after);
  std::size_t size = 32;
  for (auto it = first; it != msgs.end(); ++it) size += it->size() + 1;
  std::string text;
  text.reserve(size);
  text.append("{\"rev\":").append(std::to_string(rev)).append(",\"msgs\":[");
  for (auto it = first; it != msgs.end(); ++it) {
    if (it != first) text.push_back(',');
    text.append(it->head).append(it->msg).push_back('}');
  }
  text.append("]}");
  auto body = std::make_shared<const std::string>(std::move(text));
  cached = body;
  return body;
}

}  // namespace lumbrevane
