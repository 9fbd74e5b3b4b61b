// The server in its own process under faults: descriptors exhausted, and clients that reset at every stage.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "load/server_process.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using loadtest::randomBytes;
using loadtest::ServerProcess;
using loadtest::WebRoot;

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string post(std::string_view body) {
  return "POST /relay/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Reads until at least `n` bytes have arrived (or the peer closes, or the timeout passes); how many did.
std::size_t readAtLeast(wire::Client& c, std::size_t n, std::chrono::milliseconds timeout = 10s) {
  std::size_t got = 0;
  char chunk[16384];
  const auto deadline = Clock::now() + timeout;
  while (got < n) {
    if (!c.readableBy(deadline)) break;
    const ssize_t r = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Keeps the client's receive window small, so that a large response is still being written when it resets
// (the kernel would otherwise take megabytes of it off the server's hands at once).
void narrowWindow(wire::Client& c) {
  const int bytes = 16 * 1024;
  ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// What is left of a shared bound, so that a server that stopped answering fails a test once, not per client.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Waits, within a bound, for a condition the server reaches by itself.
template <typename F>
bool eventually(F done, std::chrono::milliseconds bound = 10s) {
  for (const auto until = Clock::now() + bound; Clock::now() < until; std::this_thread::sleep_for(20ms))
    if (done()) return true;
  return done();
}

TEST(ServerFaults, OutOfDescriptorsItWaitsWithoutSpinningAndAnswersOnceClientsLeave) {
  constexpr unsigned NOFILE = 64;
  WebRoot web;
  const std::string page = "<h1>still here</h1>";
  web.file("index.html", page);
  ServerProcess server(web.root, 60s, NOFILE);

  // Long polls and silent clients together want more descriptors than the server has. The polls hold
  // theirs until a send comes, so they are too few to take all.
  std::vector<std::unique_ptr<wire::Client>> polls, silent, pages, sends;
  for (int i = 0; i < 16; ++i) {
    polls.push_back(std::make_unique<wire::Client>(server.port()));
    ASSERT_TRUE(polls.back()->send(get("/relay/poll?since=0")));
  }
  for (int i = 0; i < 48; ++i) silent.push_back(std::make_unique<wire::Client>(server.port()));
  std::size_t held = 0;
  ASSERT_TRUE(eventually([&] {
    const std::size_t before = held;
    held = server.openDescriptors();
    return held == before && held >= NOFILE / 2;
  }, 10s)) << "the server holds " << held << " descriptors";

  // These wait in the listen queue: the kernel completed their handshake, the server takes no more.
  for (int i = 0; i < 60; ++i) {
    pages.push_back(std::make_unique<wire::Client>(server.port()));
    ASSERT_TRUE(pages.back()->send(get("/")));
  }
  for (int i = 0; i < 10; ++i) {
    sends.push_back(std::make_unique<wire::Client>(server.port()));
    ASSERT_TRUE(sends.back()->send(post(R"({"from":"w","msg":)" + std::to_string(i) + "}")));
  }

  // Meanwhile it tries again now and then instead of spinning.
  const auto cpu0 = server.cpuTime();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2s);
  const std::chrono::duration<double> wall = Clock::now() - t0, cpu = server.cpuTime() - cpu0;
  ASSERT_TRUE(server.alive()) << server.ending();
  EXPECT_LT(cpu.count(), wall.count() / 2) << "the server used " << cpu.count() << " s of CPU in " << wall.count() << " s";
  for (auto& p : pages) EXPECT_TRUE(p->stillOpen(0ms)) << "answered with " << held << " descriptors taken";

  // The silent clients leave; everything that waited is answered, and answered right.
  silent.clear();
  const auto deadline = Clock::now() + 30s;
  for (auto& p : pages) {
    const auto r = wire::parse(p->readAll(left(deadline)));
    EXPECT_EQ(r.status, 200) << r.statusLine;
    EXPECT_EQ(r.body, page);
    p.reset();  // spare the server its lingering close
  }
  std::set<std::string> revs;
  for (auto& s : sends) {
    const auto r = wire::parse(s->readAll(left(deadline)));
    EXPECT_EQ(r.status, 200) << r.statusLine;
    revs.insert(r.body);
    s.reset();
  }
  EXPECT_EQ(revs.size(), sends.size()) << "each send has its own revision";
  for (auto& p : polls) {
    const auto r = wire::parse(p->readAll(left(deadline)));
    EXPECT_EQ(r.status, 200) << r.statusLine;
    EXPECT_NE(r.body.find(R"("msgs":[{"rev":1,"from":"w")"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(server.alive()) << server.ending();
  EXPECT_EQ(wire::exchange(server.port(), get("/")).body, page);
}

TEST(ServerFaults, NearTheDescriptorLimitAcceptedRequestsStillOpenTheirFiles) {
  constexpr unsigned NOFILE = 64;
  WebRoot web;
  const std::string page = "<h1>still here</h1>";
  web.file("index.html", page);
  ServerProcess server(web.root, 60s, NOFILE);

  // Well below the limit: these are all taken at once and hold their descriptors.
  std::vector<std::unique_ptr<wire::Client>> polls, silent, pages;
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::make_unique<wire::Client>(server.port()));
    ASSERT_TRUE(polls.back()->send(get("/relay/poll?since=0")));
    silent.push_back(std::make_unique<wire::Client>(server.port()));
  }
  // Then more page requests than there are descriptors, whose clients take their time to read; every one
  // answered holds its descriptor a while longer, so the server keeps nearing the limit.
  for (int i = 0; i < 80; ++i) {
    pages.push_back(std::make_unique<wire::Client>(server.port()));
    ASSERT_TRUE(pages.back()->send(get("/")));
  }
  std::this_thread::sleep_for(2s);
  const auto deadline = Clock::now() + 30s;
  for (auto& p : pages) {
    const auto r = wire::parse(p->readAll(left(deadline)));
    EXPECT_EQ(r.status, 200) << r.statusLine;
    EXPECT_EQ(r.body, page);
    p.reset();
  }
  ASSERT_TRUE(server.alive()) << server.ending();
  EXPECT_EQ(wire::exchange(server.port(), post("{}")).body, R"({"rev":1})");
  for (auto& p : polls) EXPECT_EQ(wire::parse(p->readAll(left(deadline))).status, 200);
}

TEST(ServerFaults, ManyResetsInTheMiddleOfLargeResponsesLeaveTheOthersWhole) {
  WebRoot web;
  const std::string big = randomBytes(8 << 20, 1);
  web.file("big.bin", big);
  ServerProcess server(web.root, 20s);

  constexpr int CLIENTS = 48;  // half reset, half read everything
  for (int round = 0; round < 3; ++round) {
    std::latch together(CLIENTS / 2);
    std::vector<std::string> bodies(CLIENTS);
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; ++i)
      threads.emplace_back([&, i] {
        wire::Client c(server.port());
        if (i % 2 == 0) narrowWindow(c);
        c.send(get("/big.bin"));
        if (i % 2 == 0) {
          // Somewhere in the first quarter of the response, then all of them at once.
          readAtLeast(c, 1 + static_cast<std::size_t>(i) * 40'000);
          together.arrive_and_wait();
          c.reset();
        } else {
          bodies[static_cast<std::size_t>(i)] = wire::parse(c.readAll(60s)).body;
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(server.alive()) << server.ending();
    for (int i = 1; i < CLIENTS; i += 2)
      EXPECT_TRUE(bodies[static_cast<std::size_t>(i)] == big)
          << "round " << round << ", client " << i << ": " << bodies[static_cast<std::size_t>(i)].size() << " bytes";
  }
}

TEST(ServerFaults, ResetsAtEveryStageAtOnceLeaveTheRelayAndTheOtherWaitersWhole) {
  WebRoot web;
  const std::string big = randomBytes(8 << 20, 2);
  web.file("big.bin", big);
  ServerProcess server(web.root, 20s);

  // Each kind of client that resets, and where it stands when it does.
  struct Doomed {
    const char* what;
    std::string bytes;      // what it sends before the reset
    std::size_t readFirst;  // response bytes it waits for before the reset
  };
  const std::string half = "POST /relay/send HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, ' ');
  const Doomed kinds[] = {
      {"waiting poll", get("/relay/poll?since=0"), 0},
      {"half a send body", half, 0},
      {"half a head", "GET /big.bin HTTP/1.1\r\nHost: 127.", 0},
      {"inside a response", get("/big.bin"), 256 * 1024},
  };
  constexpr int EACH = 20;

  std::vector<std::unique_ptr<wire::Client>> kept;
  for (int i = 0; i < 30; ++i) {
    kept.push_back(std::make_unique<wire::Client>(server.port()));
    ASSERT_TRUE(kept.back()->send(get("/relay/poll?since=0")));
  }
  std::latch together(static_cast<std::ptrdiff_t>(std::size(kinds)) * EACH);
  std::vector<std::thread> threads;
  for (const Doomed& k : kinds)
    for (int i = 0; i < EACH; ++i)
      threads.emplace_back([&] {
        wire::Client c(server.port());
        narrowWindow(c);
        c.send(k.bytes);
        if (k.readFirst) {
          EXPECT_GE(readAtLeast(c, k.readFirst), k.readFirst) << k.what;
        }
        together.arrive_and_wait();
        c.reset();
      });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(server.alive()) << server.ending();

  // No half send reached the relay, and every poll that stayed gets the one message.
  EXPECT_EQ(wire::exchange(server.port(), post(R"({"from":"k","msg":"after"})")).body, R"({"rev":1})");
  const auto deadline = Clock::now() + 30s;
  for (auto& k : kept) {
    EXPECT_EQ(wire::parse(k->readAll(left(deadline))).body, R"({"rev":1,"msgs":[{"rev":1,"from":"k","msg":"after"}]})");
  }
  EXPECT_EQ(wire::exchange(server.port(), get("/big.bin")).body.size(), big.size());
  EXPECT_TRUE(server.alive()) << server.ending();
}

}  // namespace
