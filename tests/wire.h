// A raw loopback client and a test server with its own web root, for tests that speak bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"

namespace wire {

using namespace std::chrono_literals;

struct Response {
  bool any = false;  // any byte arrived
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::string raw;
  std::string header(std::string_view name) const;
};

Response parse(std::string raw);

// A connected client socket; closes on destruction.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* address = "127.0.0.1");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd >= 0; }
  bool send(std::string_view bytes);  // false when the peer is gone
  void shutdownWrite();
  void reset();  // close with RST
  // Everything until the peer closes (or the timeout passes).
  std::string readAll(std::chrono::milliseconds timeout = 10s);
  // True when nothing arrived and the peer has not closed within `wait`.
  bool stillOpen(std::chrono::milliseconds wait);
  // True once something can be read (bytes, the peer's close or an error) before the deadline.
  bool readableBy(std::chrono::steady_clock::time_point deadline) const;
  bool sawReset() const { return reset_; }
  int fd = -1;

 private:
  bool reset_ = false;
};

// One request on a fresh connection; the whole response.
Response exchange(std::uint16_t port, std::string_view request);

// A started server on a free port, serving a temporary web root.
struct TestServer {
  TestServer();
  ~TestServer();
  std::filesystem::path dir;   // temporary folder holding web/ and outside files
  std::filesystem::path root;  // dir/web
  std::shared_ptr<lumbrevane::Server> server;
  std::uint16_t port = 0;
  void file(const std::string& rel, std::string_view content) const;
  Response get(std::string_view target, std::string_view method = "GET") const;
  Response post(std::string_view target, std::string_view body) const;
};

}  // namespace wire
