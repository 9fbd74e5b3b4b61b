// A bounded load and soak of the server in its own process: hundreds of clients mixing static files, sends
// and long polls, checked by an oracle of revisions, answers and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "server_process.h"
#include "wire.h"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators hold freed memory in quarantine, so the resident size says nothing about the server's.
constexpr bool rssMeaningful = false;
#else
constexpr bool rssMeaningful = true;
#endif

// The load phase lasts LUMBREVANE_LOAD_SECONDS (1 to 600), 60 seconds by default.
std::chrono::seconds loadDuration() {
  const char* s = std::getenv("LUMBREVANE_LOAD_SECONDS");
  if (!s || !*s) return 60s;
  // Text that is not a number reads as 0 and so gives 1 second; 1000 gives 600.
  return std::chrono::seconds(std::clamp(std::atoll(s), 1LL, 600LL));
}

// With the laggards, senders and getters below this makes 200 + 8 + 40 + 80 = 328 clients on four
// threads.
constexpr int POLLERS = 200;
constexpr int LAGGARDS = 8;  // pollers that sleep between polls, so that they fall out of the history
constexpr int SENDERS = 40;
constexpr int GETTERS = 80;
constexpr int CLIENT_THREADS = 4;
// Each sender pauses this long after every exchange, so 40 of them send at most 1000 messages a
// second. At that pace a history of 100 spans a tenth of a second.
constexpr auto SEND_PACE = 40ms;
constexpr auto GET_PACE = 10ms;
constexpr auto POLL_WAIT = 2000ms;  // short, so that waits also end by the timer during the run
constexpr std::size_t HEAP_KEPT = 512 << 10;  // live heap the server may gain over the load
constexpr auto SETTLE = 3s;         // longer than the server's lingering close
constexpr std::size_t MAX_ROUNDS = 1'000'000;  // per client, besides the clock
// Has to match the number of messages the server keeps: checkPoll rejects a longer answer, and
// excuses a gap only when the answer starts exactly this far back.
constexpr std::size_t HISTORY = 100;

// Either answered is true and r holds a response that passed the checks in exchange, or failure
// says what went wrong.
struct Exchange {
  bool answered = false;
  std::string failure;
  wire::Response r;
};

// One request on a fresh connection, read until the server closes it; a whole, well-formed response or a failure.
asio::awaitable<Exchange> exchange(tcp::endpoint ep, std::string request, Clock::duration timeout) {
  auto ex = co_await asio::this_coro::executor;
  // Shared with the timer's handler, which may run after this frame is gone.
  struct Line {
    explicit Line(const asio::any_io_executor& ex) : s(ex) {}
    tcp::socket s;
    bool late = false;
  };
  auto line = std::make_shared<Line>(ex);
  asio::steady_timer timer(ex, timeout);
  // One deadline covers connecting, writing and reading. On expiry the socket is closed, which
  // makes the pending operation fail and resumes the coroutine; the flag then tells a timeout from
  // other errors. Each client runs on its own strand, so this handler and the coroutine do not
  // touch the line at the same time.
  timer.async_wait([line](boost::system::error_code ec) {
    // Cancelled, either by the call after the read or because an early return destroyed the timer.
    if (ec) return;
    line->late = true;
    line->s.close(ec);
  });
  tcp::socket& s = line->s;
  Exchange out;
  boost::system::error_code ec;
  co_await s.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.failure = "connect: " + ec.message();
    co_return out;
  }
  s.set_option(tcp::no_delay(true), ec);
  // The buffer refers to the request without copying it. As a parameter taken by value it lives in
  // the coroutine frame, and so outlasts the write.
  co_await asio::async_write(s, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.failure = "write: " + ec.message();
    co_return out;
  }
  std::string raw;
  // Reads until an error, so the server's orderly close, eof, is the good ending and anything else
  // is a failure.
  co_await asio::async_read(s, asio::dynamic_buffer(raw), asio::redirect_error(asio::use_awaitable, ec));
  timer.cancel();
  if (ec != asio::error::eof || line->late) {
    out.failure = line->late ? "no answer in time" : "read: " + ec.message();
    co_return out;
  }
  out.r = wire::parse(std::move(raw));
  // A HEAD answer states the length of a body it does not carry, so the comparison of the two is
  // left out here; get checks that length against the file.
  const bool headOnly = request.starts_with("HEAD ");
  if (out.r.status == 0) {
    out.failure = "incomplete response of " + std::to_string(out.r.raw.size()) + " bytes";
  } else if (!headOnly && out.r.header("Content-Length") != std::to_string(out.r.body.size())) {
    out.failure = "body of " + std::to_string(out.r.body.size()) + " bytes, Content-Length " + out.r.header("Content-Length");
  } else if (out.r.header("Connection") != "close") {
    out.failure = "no Connection: close";
  } else {
    out.answered = true;
  }
  co_return out;
}

std::string request(std::string_view method, std::string_view target, std::string_view body = {}) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r.append(body);
  return r;
}

// Belongs to a single poll coroutine, so it needs no lock; the test reads it after the client
// threads have been joined. The field since moves only with an answer whose messages are in order,
// and seen counts the messages of those answers.
struct Poller {
  bool lagging = false;
  bool audits = false;  // keeps what it saw, to compare with what was sent
  std::int64_t since = 0;
  std::uint64_t seen = 0;
  bool fellBehind = false;
  std::map<std::int64_t, std::string> saw;  // rev -> compact "from" and "msg", for auditors only
};

struct StaticFile {
  std::string method, target;
  int status;
  std::string type, body;
  std::size_t length;  // the Content-Length to expect; the body is absent for HEAD
};

// Shared by all clients. Counters and flags are atomic, and m guards notes and sent. Senders and
// getters stop at stopAt, while pollers go on until they have caught up or hardStop is reached.
struct Load {
  tcp::endpoint ep;
  Clock::time_point sendFrom, stopAt, hardStop;
  std::vector<StaticFile> files;

  std::atomic<int> sendersLeft{SENDERS};
  std::atomic<bool> sendsDone{false};
  std::atomic<std::int64_t> finalRev{0};

  std::atomic<std::uint64_t> requests{0}, unanswered{0}, wrong{0}, lost{0}, disorder{0}, behind{0}, emptyAnswers{0},
      staticBytes{0};

  std::mutex m;
  std::vector<std::string> notes;                        // the first failures, for the report
  std::vector<std::vector<std::pair<std::int64_t, int>>> sent{SENDERS};  // per sender: (rev, n)

  // Takes m itself, so it must not be called with m held. The counter takes the full n, for
  // instance each lost message, while the text is kept for the first 20 failures only.
  void note(std::atomic<std::uint64_t>& counter, std::string what, std::uint64_t n = 1) {
    counter += n;
    std::lock_guard l(m);
    if (notes.size() < 20) notes.push_back(std::move(what));
  }
};

// Depends on nothing but its arguments, so the test can rebuild any message from the sender and n
// instead of storing it. The padding runs from 0 to 54 bytes by sender: sender 8 gets 8 % 7 * 9 =
// 9.
std::string sendBody(int sender, int n) {
  return R"({"from":"s)" + std::to_string(sender) + R"(","msg":{"n":)" + std::to_string(n) + R"(,"pad":")" +
         std::string(static_cast<std::size_t>(sender % 7) * 9, 'x') + R"("}})";
}

// Checks one poll answer against the revision the poller had seen, and moves that on.
void checkPoll(Load& L, Poller& p, const wire::Response& r) {
  boost::system::error_code ec;
  const json::value v = json::parse(r.body, ec);
  const json::object* o = ec ? nullptr : v.if_object();
  // A revision that is a string or a fraction gives a null pointer here, and the answer then
  // counts as wrong.
  const std::int64_t* rev = o && o->contains("rev") ? o->at("rev").if_int64() : nullptr;
  const json::array* msgs = o && o->contains("msgs") ? o->at("msgs").if_array() : nullptr;
  if (r.status != 200 || r.header("Content-Type") != "application/json" || !rev || !msgs || o->size() != 2) {
    L.note(L.wrong, "poll answer " + r.statusLine + " " + r.body.substr(0, 200));
    return;
  }
  const std::int64_t since = p.since, R = *rev;
  if (msgs->empty()) {
    ++L.emptyAnswers;
    // An empty answer may not name a newer revision: rev 8 after since 5 means that three messages
    // were held back. The poller's position stays, so its next poll asks from 5 again.
    if (R > since) L.note(L.lost, "empty answer with rev " + std::to_string(R) + " after " + std::to_string(since), R - since);
    if (R < since) L.note(L.disorder, "rev went back from " + std::to_string(since) + " to " + std::to_string(R));
    return;
  }
  std::vector<std::int64_t> revs;
  for (const auto& m : *msgs) {
    const json::object* mo = m.if_object();
    const std::int64_t* mr = mo && mo->contains("rev") ? mo->at("rev").if_int64() : nullptr;
    // A stored message has exactly the members rev, from and msg; an extra one is an error too.
    if (!mr || mo->size() != 3 || !mo->contains("from") || !mo->contains("msg")) {
      L.note(L.wrong, "stored message " + json::serialize(m));
      return;
    }
    revs.push_back(*mr);
    if (p.audits) p.saw[*mr] = json::serialize(mo->at("from")) + json::serialize(mo->at("msg"));
  }
  const std::int64_t first = revs.front();
  // Revisions within an answer must follow each other without gaps: 7, 8, 9 passes, 7, 9 does not.
  for (std::size_t i = 0; i < revs.size(); ++i)
    if (revs[i] != first + static_cast<std::int64_t>(i)) {
      L.note(L.disorder, "revisions out of order after " + std::to_string(since) + ": " + r.body.substr(0, 200));
      return;
    }
  // Starting at or below since would repeat messages, and the last one has to be the revision the
  // answer names.
  if (first <= since || revs.back() != R || revs.size() > HISTORY) {
    L.note(L.disorder, "answer to since " + std::to_string(since) + " holds " + std::to_string(first) + ".." +
                           std::to_string(revs.back()) + " with rev " + std::to_string(R));
    return;
  }
  // With since 10 and rev 250, a start at 151 is excused, as 250 - 100 + 1 = 151, and the poller
  // is marked as fallen behind. A start at 160 would count 160 - 10 - 1 = 149 messages as lost.
  if (first > since + 1) {
    // Legitimate only when the missing revisions have left the history: it then starts at R-99.
    if (first == R - static_cast<std::int64_t>(HISTORY) + 1 && since + 1 < first) {
      ++L.behind;
      p.fellBehind = true;
    } else {
      L.note(L.lost, "answer to since " + std::to_string(since) + " starts at " + std::to_string(first) + " with rev " +
                         std::to_string(R), static_cast<std::uint64_t>(first - since - 1));
    }
  }
  p.seen += revs.size();
  p.since = R;
}

asio::awaitable<void> poll(Load& L, Poller& p, std::uint32_t seed) {
  // A fixed seed per poller repeats the same sequence of random choices in each run.
  std::mt19937 rng(seed);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < MAX_ROUNDS && Clock::now() < L.hardStop; ++i) {
    // Reads the flag before the revision, matching the order in which finish sets them.
    if (L.sendsDone && p.since >= L.finalRev) break;
    // The server may hold a poll for POLL_WAIT before it answers, so that time is added to the 20
    // s other requests get.
    Exchange e = co_await exchange(L.ep, request("GET", "/relay/poll?since=" + std::to_string(p.since)), POLL_WAIT + 20s);
    ++L.requests;
    if (!e.answered) {
      L.note(L.unanswered, "poll: " + e.failure);
    } else {
      checkPoll(L, p, e.r);
    }
    // Pauses 500 to 1499 ms after a failure, and for a laggard after about every second poll, long
    // enough for the history to move on without it.
    if (!e.answered || (p.lagging && rng() % 2 == 0)) {
      pause.expires_after(std::chrono::milliseconds(500 + rng() % 1000));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
}

asio::awaitable<void> send(Load& L, int sender) {
  asio::steady_timer pause(co_await asio::this_coro::executor, L.sendFrom);
  // Waits for the common start, which leaves the pollers time to connect first.
  co_await pause.async_wait(asio::use_awaitable);
  for (int n = 0; static_cast<std::size_t>(n) < MAX_ROUNDS && Clock::now() < L.stopAt; ++n) {
    Exchange e = co_await exchange(L.ep, request("POST", "/relay/send", sendBody(sender, n)), 20s);
    ++L.requests;
    if (!e.answered) {
      L.note(L.unanswered, "send: " + e.failure);
    } else {
      boost::system::error_code ec;
      const json::value v = json::parse(e.r.body, ec);
      const json::object* o = ec ? nullptr : v.if_object();
      const std::int64_t* rev = o && o->size() == 1 && o->contains("rev") ? o->at("rev").if_int64() : nullptr;
      if (e.r.status != 200 || !rev || *rev <= 0) {
        L.note(L.wrong, "send reply " + e.r.statusLine + " " + e.r.body.substr(0, 200));
      } else {
        // The lock ends with this block. It must not be held across the co_await below, after
        // which the coroutine may continue on another thread.
        std::lock_guard l(L.m);
        L.sent[static_cast<std::size_t>(sender)].emplace_back(*rev, n);
      }
    }
    pause.expires_after(SEND_PACE);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// After the last send: learn the final revision, so that pollers know when they have seen everything.
asio::awaitable<void> finish(Load& L) {
  Exchange e = co_await exchange(L.ep, request("GET", "/relay/poll?since=-1"), 20s);
  ++L.requests;
  boost::system::error_code ec;
  const json::value v = e.answered ? json::parse(e.r.body, ec) : json::value();
  const json::object* o = e.answered && !ec ? v.if_object() : nullptr;
  const std::int64_t* rev = o && o->contains("rev") ? o->at("rev").if_int64() : nullptr;
  if (!rev) {
    L.note(L.unanswered, "final revision: " + e.failure + e.r.body);
    // With 0 every poller counts as caught up and stops, rather than polling on until hardStop.
    L.finalRev = 0;
  } else {
    L.finalRev = *rev;
  }
  // Set last: a poller that saw the flag while finalRev was still 0 would take itself for finished
  // and leave early.
  L.sendsDone = true;
}

asio::awaitable<void> get(Load& L, int getter) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t n = 0; n < MAX_ROUNDS && Clock::now() < L.stopAt; ++n) {
    // Each getter starts at another file and goes round the list. With five files getter 3 begins
    // with the HEAD request, then the missing file, then the index page.
    const StaticFile& f = L.files[(static_cast<std::size_t>(getter) + n) % L.files.size()];
    Exchange e = co_await exchange(L.ep, request(f.method, f.target), 20s);
    ++L.requests;
    if (!e.answered) {
      L.note(L.unanswered, f.method + " " + f.target + ": " + e.failure);
    } else if (e.r.status != f.status || e.r.header("Content-Type") != f.type || e.r.body != f.body ||
               e.r.header("Content-Length") != std::to_string(f.length)) {
      L.note(L.wrong, f.method + " " + f.target + ": " + e.r.statusLine + ", " + std::to_string(e.r.body.size()) + " bytes");
    } else {
      L.staticBytes += e.r.body.size();
    }
    pause.expires_after(GET_PACE);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

double mib(std::size_t kib) { return static_cast<double>(kib) / 1024.0; }

TEST(Load, MixedClientsLoseNothingAndMemoryReturns) {
  loadtest::WebRoot web;
  const std::string index = "<!doctype html><title>add-in</title>" + std::string(4000, 'h');
  std::string script;
  for (int i = 0; script.size() < 60'000; ++i) script += "function f" + std::to_string(i) + "(){return " + std::to_string(i) + ";}\n";
  const std::string image = loadtest::randomBytes(400'000, 7);
  web.file("index.html", index);
  web.file("js/app.js", script);
  web.file("img/logo.png", image);

  loadtest::ServerProcess server(web.root, POLL_WAIT);
  // Taken before any client connects, as the baseline for the comparisons at the end.
  const std::size_t rssStart = server.rssKiB();
  const auto heapStart = server.liveHeapBytes();

  Load L;
  L.ep = tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port());
  L.files = {
      {"GET", "/", 200, "text/html; charset=utf-8", index, index.size()},
      {"GET", "/js/app.js", 200, "text/javascript; charset=utf-8", script, script.size()},
      {"GET", "/img/logo.png", 200, "image/png", image, image.size()},
      {"HEAD", "/img/logo.png", 200, "image/png", "", image.size()},
      {"GET", "/missing.css", 404, "text/plain", "not found", 9},
  };
  const auto duration = loadDuration();
  const auto start = Clock::now();
  L.sendFrom = start + 500ms;  // let the first polls register before the first message
  L.stopAt = start + duration;
  // Ends pollers that never catch up, so that lost messages make the test fail and not hang.
  L.hardStop = L.stopAt + POLL_WAIT + 30s;

  // Gets its full size here and must not grow afterwards, because the coroutines hold references
  // to the elements.
  std::vector<Poller> pollers(POLLERS + LAGGARDS);
  for (std::size_t i = 0; i < pollers.size(); ++i) {
    // Indexes 200 to 207 lag, and 0 to 3 keep the messages they saw. The two groups stay apart,
    // since the audit skips pollers that fell behind.
    pollers[i].lagging = i >= POLLERS;
    pollers[i].audits = i < 4;
  }

  asio::io_context io(CLIENT_THREADS);
  // A strand per client keeps its coroutine and its timer handler from running at once. The done
  // callback also runs after an exception, so a sender that broke off is still counted and the
  // final revision still gets asked for.
  const auto spawn = [&](asio::awaitable<void> a, auto done) {
    asio::co_spawn(asio::make_strand(io), std::move(a), [&L, done](std::exception_ptr e) {
      if (e) L.note(L.wrong, "a client stopped on an exception");
      done();
    });
  };
  for (std::size_t i = 0; i < pollers.size(); ++i)
    spawn(poll(L, pollers[i], static_cast<std::uint32_t>(i)), [] {});
  for (int i = 0; i < SENDERS; ++i)
    spawn(send(L, i), [&] {
      // The last sender to end starts finish from its completion handler. The handler itself
      // counts as work, so the io_context cannot run dry in between.
      if (--L.sendersLeft == 0) spawn(finish(L), [] {});
    });
  for (int i = 0; i < GETTERS; ++i) spawn(get(L, i), [] {});

  std::size_t rssPeakSeen = 0;
  std::vector<std::thread> threads;
  // The threads start after all clients are spawned, since run returns as soon as there is no
  // work. Joining them therefore means that each client has ended.
  for (int i = 0; i < CLIENT_THREADS; ++i) threads.emplace_back([&] { io.run(); });
  // Sample the resident size while the load runs; the kernel's high-water mark is the figure reported.
  std::atomic<bool> ran{false};
  std::thread sampler([&] {
    // The sampler alone writes rssPeakSeen until it is joined, so the variable needs no atomic.
    while (!ran) {
      rssPeakSeen = std::max(rssPeakSeen, server.rssKiB());
      std::this_thread::sleep_for(200ms);
    }
  });
  for (auto& t : threads) t.join();
  ran = true;
  sampler.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::this_thread::sleep_for(SETTLE);
  // A dead server would make every measurement below meaningless, so the test ends here.
  ASSERT_TRUE(server.alive()) << "the server process " << server.ending();
  const std::size_t rssEnd = server.rssKiB(), rssPeak = std::max(server.peakRssKiB(), rssPeakSeen);
  const std::size_t threadsAtEnd = server.threads();
  const auto heapEnd = server.liveHeapBytes();

  // Every send got its own revision, and together they are every revision the relay handed out.
  std::vector<std::int64_t> revs;
  std::map<std::int64_t, std::string> sentText;
  for (int s = 0; s < SENDERS; ++s)
    for (const auto& [rev, n] : L.sent[static_cast<std::size_t>(s)]) {
      revs.push_back(rev);
      // Goes through parse and serialize like the text in checkPoll, so both sides have the same
      // compact form and can be compared as strings.
      const json::value v = json::parse(sendBody(s, n));
      sentText[rev] = json::serialize(v.at("from")) + json::serialize(v.at("msg"));
    }
  std::sort(revs.begin(), revs.end());
  const auto duplicate = std::adjacent_find(revs.begin(), revs.end());
  // The message is evaluated only on failure, so the end iterator is not dereferenced when there
  // is no duplicate.
  EXPECT_EQ(duplicate, revs.end()) << "revision " << *duplicate << " was given to two sends";
  // No duplicates, as many revisions as the last one's number, the first 1 and the last finalRev:
  // together this means 1 to finalRev, each given out once.
  EXPECT_EQ(static_cast<std::int64_t>(revs.size()), L.finalRev.load());
  if (!revs.empty()) {
    EXPECT_EQ(revs.front(), 1);
    EXPECT_EQ(revs.back(), L.finalRev.load());
  }

  std::size_t within = 0, fellBehind = 0;
  for (std::size_t i = 0; i < pollers.size(); ++i) {
    const Poller& p = pollers[i];
    EXPECT_EQ(p.since, L.finalRev.load()) << "poller " << i << " did not reach the last revision";
    // A laggard has rightly missed messages, so its count and texts are not compared, but it too
    // must have reached the last revision.
    if (p.fellBehind) {
      ++fellBehind;
      continue;
    }
    ++within;
    EXPECT_EQ(p.seen, static_cast<std::uint64_t>(L.finalRev.load())) << "poller " << i;
    for (const auto& [rev, text] : p.saw)
      if (sentText[rev] != text) {
        ADD_FAILURE() << "poller " << i << " saw at revision " << rev << ": " << text << ", sent " << sentText[rev];
        break;
      }
  }

  std::cout << "load: " << seconds << " s, " << pollers.size() + SENDERS + GETTERS << " clients\n"
            << "  requests " << L.requests << ", messages " << L.finalRev << ", static bytes " << L.staticBytes << "\n"
            << "  lost " << L.lost << ", out of order " << L.disorder << ", unanswered " << L.unanswered << ", wrong "
            << L.wrong << "\n"
            << "  pollers within the history " << within << ", fell behind " << fellBehind << " (" << L.behind
            << " times), empty answers " << L.emptyAnswers << "\n"
            << "  server RSS start " << mib(rssStart) << " MiB, peak " << mib(rssPeak) << " MiB, end " << mib(rssEnd)
            << " MiB, " << threadsAtEnd << " threads" << (rssMeaningful ? "" : " (sanitizer allocator: not compared)") << std::endl;
  if (heapStart && heapEnd)
    std::cout << "  server live heap start " << *heapStart / 1024 << " KiB, end " << *heapEnd / 1024 << " KiB\n";
  for (const auto& n : L.notes) std::cout << "  ! " << n << "\n";

  EXPECT_GT(L.finalRev.load(), 0);
  // If all pollers had fallen behind, no count would have been compared and the run would prove
  // little.
  EXPECT_GT(within, 0u);
  EXPECT_EQ(L.lost, 0u);
  EXPECT_EQ(L.disorder, 0u);
  EXPECT_EQ(L.unanswered, 0u);
  EXPECT_EQ(L.wrong, 0u);
  if (rssMeaningful) {
    // glibc keeps one heap per server thread and trims each only down to its threshold, which grows with the
    // largest block freed: allow about 1 MiB a thread for that, on top of the general margin.
    const std::size_t margin = std::max<std::size_t>(16 * 1024, rssStart / 4) + 1024 * threadsAtEnd;
    // A start of 100 MiB with 8 threads allows 25 + 8 = 33 MiB of growth; below 64 MiB the fixed
    // 16 MiB applies in place of the quarter. The difference in the message is unsigned, but it is
    // formed only when the end exceeds the start.
    EXPECT_LE(rssEnd, rssStart + margin) << "the server kept " << mib(rssEnd - rssStart) << " MiB after the load";
  }
  // Compared only when both readings are there; otherwise the resident size is the only check on
  // memory.
  if (heapStart && heapEnd) {
    // What may stay: the history, and the sockets' reactor records, which Asio keeps for reuse (about 80 KiB
    // here). One connection leaked in a hundred requests would exceed it.
    EXPECT_LE(*heapEnd, *heapStart + HEAP_KEPT) << "the server holds " << (*heapEnd - *heapStart) / 1024
                                                << " KiB more after the load than before it";
  }
}

}  // namespace
