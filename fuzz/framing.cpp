// Arbitrary bytes in arbitrary segments to a real server on loopback: the answer is one well-formed
// response or a silent close, never a crash or a hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "server/request.h"
#include "server/server.h"

namespace {

std::uint16_t serverPort() {
  static const std::uint16_t port = [] {
    const auto root = std::filesystem::temp_directory_path() / ("lumbrevane-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "css");
    std::ofstream(root / "index.html") << "<h1>x</h1>";
    std::ofstream(root / "css" / "a.css") << "a{}";
    lumbrevane::globalQueue();  // constructed first, so destroyed after the server at exit
    static auto server = std::make_shared<lumbrevane::Server>(0, root, std::chrono::milliseconds(20));
    server->start();
    return server->port();
  }();
  return port;
}

[[noreturn]] void fail(const char* why, const std::string& got) {
  fprintf(stderr, "%s\n%.*s\n", why, static_cast<int>(std::min<std::size_t>(got.size(), 400)), got.data());
  std::abort();
}

void checkResponse(const std::string& r) {
  if (r.empty()) return;
  const auto end = r.find("\r\n\r\n");
  if (end == std::string::npos) fail("response without a head", r);
  const std::string_view head(r.data(), end);
  if (!head.starts_with("HTTP/1.1 ")) fail("bad status line", r);
  const auto typeAt = head.find("\r\nContent-Type: "), lenAt = head.find("\r\nContent-Length: ");
  if (typeAt == head.npos || lenAt == head.npos || !head.ends_with("\r\nCache-Control: no-store\r\nConnection: close"))
    fail("head is not the fixed four headers", r);
  const auto lenEnd = head.find("\r\n", lenAt + 2);
  const auto length = lumbrevane::parseInt64(head.substr(lenAt + 18, lenEnd - lenAt - 18));
  const std::size_t body = r.size() - end - 4;
  // HEAD answers state the length of a body they do not send.
  if (!length || (static_cast<std::size_t>(*length) != body && body != 0)) fail("Content-Length does not match", r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // The pure framing functions on the whole input.
  const auto end = lumbrevane::findHeadEnd(in, 0);
  if (end != std::string_view::npos) (void)lumbrevane::parseHead(in.substr(0, end));

  // The first byte chooses the segment size, so the same request also arrives cut at odd places.
  if (size == 0) return 0;
  const std::size_t segment = 1 + data[0] % 16;
  std::string_view rest = in.substr(1);

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(serverPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // An interrupted connect goes on by itself: wait until it is done, then ask how it went.
    if (errno != EINTR) std::abort();
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) std::abort();
  }
  // libFuzzer's watchdog is a periodic SIGALRM: every call here may be interrupted and must then be made again.
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), std::min(segment, rest.size()), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);

  std::string got;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) fail("no answer and no close within 5 s", got);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  checkResponse(got);
  return 0;
}
