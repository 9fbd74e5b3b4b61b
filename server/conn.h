// One accepted connection: reads one request, hands it on, writes one response, closes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>

#include "server/request.h"
#include "server/response.h"

namespace lumbrevane {

class Server;

inline constexpr std::size_t MAX_RECEIVE = 65'536;
inline constexpr std::size_t MAX_BUFFER = 21'000'000;

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  using Socket = boost::asio::ip::tcp::socket;  // on one of the network loops

  Conn(Socket c, std::shared_ptr<Server> server);

  void begin();

  // Writes the one response and closes; callable from any thread, exactly once per connection.
  void respond(std::int64_t status, std::string_view contentType, Body body, bool headOnly = false);
  void json(const boost::json::value& v, std::int64_t status = 200);
  void json(Body text, std::int64_t status = 200);

 private:
  void read();
  void received(boost::system::error_code ec);
  bool tryHandle();
  void route(std::string_view method, std::string_view target, std::string_view body);
  void sent();
  void drain();
  void close();

  Socket c;
  std::shared_ptr<Server> server;
  std::string buf;

  // Framing progress, kept so that each receive costs time for its own bytes only.
  std::size_t scanned = 0;
  std::optional<RequestHead> head;
  std::size_t bodyStart = 0;
  bool whole = false;  // the request was read exactly, nothing after it

  // The response being written and the lingering close after it.
  std::string out;
  Body outBody;
  std::unique_ptr<boost::asio::steady_timer> linger;
  std::size_t drained = 0;
};

}  // namespace lumbrevane
