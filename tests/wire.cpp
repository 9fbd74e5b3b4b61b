/*
 * Talks to a server over plain sockets, so that tests control the exact bytes sent and see the
 * exact bytes returned. exchange() joins the parts: a Client connects and sends, readAll()
 * collects until the peer closes or time runs out, and parse() splits the result into a Response.
 * TestServer starts a real server on a temporary web root, and its get() and post() build requests
 * for exchange(). The waiting calls all go through readableBy().
 */
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

namespace wire {

// Matches the name with its exact case and returns the first of any duplicates. An absent header
// and an empty one both give an empty string.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

Response parse(std::string raw) {
  Response r;
  r.raw = std::move(raw);
  r.any = !r.raw.empty();
  const auto end = r.raw.find("\r\n\r\n");
  // Without the blank line that ends the head, only raw and any are filled and status stays 0.
  if (end == std::string::npos) return r;
  std::string_view head(r.raw.data(), end);
  r.body = r.raw.substr(end + 4);
  auto eol = head.find("\r\n");
  r.statusLine = std::string(head.substr(0, eol));
  // In "HTTP/1.1 200 OK" the characters at 9 to 11 are "200".
  if (r.statusLine.size() > 12) r.status = std::stoi(r.statusLine.substr(9, 3));
  // head stops before the blank line, so the last header has no line end after it; eol then
  // becomes npos, which ends the loop after that line.
  while (eol != std::string_view::npos) {
    const auto start = eol + 2;
    eol = head.find("\r\n", start);
    const auto line = head.substr(start, eol == std::string_view::npos ? head.npos : eol - start);
    const auto colon = line.find(": ");
    if (colon != std::string_view::npos)
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return r;
}

Client::Client(std::uint16_t port, const char* address) {
  fd = ::socket(strchr(address, ':') ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without this the system may hold back small writes and join them, which would blur tests that
  // send a request in pieces.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc;
  if (strchr(address, ':')) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    // Marks the client as unconnected, so connected() is false and the destructor does not close
    // the descriptor again.
    fd = -1;
  }
}

Client::~Client() {
  if (fd >= 0) ::close(fd);
}

bool Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return; otherwise SIGPIPE could end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Client::shutdownWrite() { ::shutdown(fd, SHUT_WR); }

void Client::reset() {
  // Lingering switched on with zero seconds makes close() drop the connection with an RST and not
  // the usual FIN.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  fd = -1;
}

std::string Client::readAll(std::chrono::milliseconds timeout) {
  std::string out;
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[65536];
  for (;;) {
    if (!readableBy(deadline)) break;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) reset_ = true;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

bool Client::stillOpen(std::chrono::milliseconds wait) { return !readableBy(std::chrono::steady_clock::now() + wait); }

bool Client::readableBy(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // poll() treats a negative timeout as endless, so a deadline already past is raised to 0 and
    // becomes a single check.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;  // a child's end, in tests that run processes
    return ready > 0;
  }
}

Response exchange(std::uint16_t port, std::string_view request) {
  Client c(port);
  c.send(request);
  // The write side stays open, so this returns when the server closes, or after readAll's default
  // 10 seconds.
  return parse(c.readAll());
}

TestServer::TestServer() {
  std::random_device rd;
  dir = std::filesystem::temp_directory_path() / ("lumbrevane-wire-" + std::to_string(rd()));
  root = dir / "web";
  std::filesystem::create_directories(root);
  // Port 0 lets the system choose a free port, so the real number is read back after start().
  server = std::make_shared<lumbrevane::Server>(0, root);
  server->start();
  port = server->port();
}

TestServer::~TestServer() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void TestServer::file(const std::string& rel, std::string_view content) const {
  // rel may climb out of the web root: "../x.txt" lands in dir, beside web.
  const auto p = root / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

Response TestServer::get(std::string_view target, std::string_view method) const {
  return wire::exchange(port, std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

Response TestServer::post(std::string_view target, std::string_view body) const {
  return wire::exchange(port, "POST " + std::string(target) + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + std::string(body));
}

}  // namespace wire
