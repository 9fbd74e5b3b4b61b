// The listener and the life of connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "wire.h"

namespace {

using namespace std::chrono_literals;

TEST(Listener, ServesOnlyTheIpv4Loopback) {
  wire::TestServer ts;
  EXPECT_TRUE(wire::Client(ts.port, "127.0.0.1").connected());
  EXPECT_FALSE(wire::Client(ts.port, "127.0.0.2").connected());
  EXPECT_FALSE(wire::Client(ts.port, "::1").connected());
}

TEST(Listener, FailedStartThrowsAndCanBeRetried) {
  // Hold a port the way another program would.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel to pick a free one. getsockname then reads the choice back
  // into a, so the test depends on no fixed port number.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t port = ntohs(a.sin_port);

  // One object serves both starts: the failed start() must leave nothing behind that keeps the
  // second from binding the same port once the blocker is closed.
  auto server = std::make_shared<lumbrevane::Server>(port, std::filesystem::temp_directory_path());
  try {
    server->start();
    FAIL() << "start() succeeded on a port in use";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EADDRINUSE);
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  ::close(blocker);
  ASSERT_NO_THROW(server->start());
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(wire::exchange(port, "GET /nope HTTP/1.1\r\n\r\n").status, 404);
}

TEST(Listener, SilentClientsStayOpenAndDelayNobody) {
  wire::TestServer ts;
  std::vector<std::unique_ptr<wire::Client>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<wire::Client>(ts.port));
  idle.front()->send("GET /nope HTT");  // and one that stops mid-request
  // Asked while all 50 connections are still held, so a server that read its clients one after
  // another would hang here.
  EXPECT_EQ(wire::exchange(ts.port, "GET /nope HTTP/1.1\r\n\r\n").status, 404);
  for (auto& c : idle) EXPECT_TRUE(c->stillOpen(10ms));
}

TEST(Listener, ClientsThatVanishDoNotStopTheProcess) {
  wire::TestServer ts;
  ts.file("big.png", std::string(8 << 20, 'p'));
  // Reset mid-request, and reset before reading a large response: the write then fails (EPIPE/ECONNRESET).
  for (int i = 0; i < 20; ++i) {
    wire::Client half(ts.port);
    half.send("GET /big.png HT");
    half.reset();
    wire::Client gone(ts.port);
    gone.send("GET /big.png HTTP/1.1\r\n\r\n");
    gone.reset();
  }
  // Writing to a reset socket raises SIGPIPE by default, which ends a process. A whole 8 MiB
  // answer after 40 resets shows that the server still works.
  EXPECT_EQ(ts.get("/big.png").body.size(), 8u << 20);
}

}  // namespace
