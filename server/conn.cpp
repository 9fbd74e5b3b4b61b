#include "server/conn.h"

#include <array>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/serialize.hpp>

#include "server/server.h"

namespace lumbrevane {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The fixed answers of the framing, made once and shared by every connection.
const Body badRequest = makeBody("bad request");
const Body forbidden = makeBody("forbidden");
const Body tooLarge = makeBody(R"({"error":"too large"})");

// After the response: how long and how much a client may still send before the close, so that
// unread bytes do not turn the close into a reset that destroys the response in flight.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4 << 20;

// Receives in a row before a connection lets the loop's others go first.
constexpr int RECEIVES_PER_TURN = 16;

}  // namespace

Conn::Conn(Socket c, std::shared_ptr<Server> server) : c(std::move(c)), server(std::move(server)) {}

void Conn::begin() {
  error_code ec;
  c.non_blocking(true, ec);
  // A client sends its request right after connecting, so it has often arrived already: read before waiting,
  // on the connection's own loop rather than the accepting one.
  asio::post(c.get_executor(), [self = shared_from_this()] { self->received({}); });
}

void Conn::read() {
  // Wait for readiness first: an idle connection holds no receive buffer.
  c.async_wait(Socket::wait_read, [self = shared_from_this()](error_code ec) { self->received(ec); });
}

void Conn::received(error_code ec) {
  // While bytes keep coming, receive again at once instead of waiting for readiness each time, but only a
  // bounded number of times per turn, so that one fast sender does not hold up the loop's other connections.
  for (int turn = 0; turn < RECEIVES_PER_TURN; ++turn) {
    bool finished = false, drained = false;
    if (!ec) {
      std::size_t want = MAX_RECEIVE, n = 0;
      if (head && buf.capacity() > buf.size()) {
        // The body's room is reserved: read into it.
        const std::size_t old = buf.size();
        want = std::min(MAX_RECEIVE, buf.capacity() - old);
        buf.resize(old + want);
        n = c.read_some(asio::buffer(buf.data() + old, want), ec);
        buf.resize(old + n);
      } else {
        // Anything else goes through the thread's scratch area, so a receive needs neither a size query
        // nor a buffer larger than what arrived.
        thread_local std::array<char, MAX_RECEIVE> scratch;
        n = c.read_some(asio::buffer(scratch), ec);
        buf.append(scratch.data(), n);
      }
      drained = n < want;  // a short receive took everything there was
      if (ec == asio::error::eof) {
        finished = true;
        ec = {};
      } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
      }
    }
    if (tryHandle()) return;
    if (finished || ec || buf.size() > MAX_BUFFER) {
      close();
      return;
    }
    if (drained) {
      read();
      return;
    }
  }
  asio::post(c.get_executor(), [self = shared_from_this()] { self->received({}); });
}

bool Conn::tryHandle() {
  if (!head) {
    // The terminator may straddle the previous receive, so look again from three bytes back.
    const std::size_t from = scanned >= 3 ? scanned - 3 : 0;
    const std::size_t end = findHeadEnd(buf, from);
    if (end == std::string::npos) {
      scanned = buf.size();
      return false;
    }
    head = parseHead(std::string_view(buf).substr(0, end));
    bodyStart = end + 4;
    if (!head->lineOk) {
      respond(400, "text/plain", badRequest);
      return true;
    }
    if (head->foreign) {
      respond(403, "text/plain", forbidden);
      return true;
    }
    if (head->length < 0) {
      respond(400, "text/plain", badRequest);
      return true;
    }
    if (head->length > MAX_BODY) {
      json(tooLarge, 413);
      return true;
    }
    buf.reserve(bodyStart + static_cast<std::size_t>(head->length));
  }
  const auto length = static_cast<std::size_t>(head->length);
  if (buf.size() - bodyStart < length) return false;
  whole = buf.size() == bodyStart + length;
  route(head->method, head->target, std::string_view(buf).substr(bodyStart, length));
  return true;
}

void Conn::respond(std::int64_t status, std::string_view contentType, Body body, bool headOnly) {
  std::string h = responseHead(status, contentType, body ? body->size() : 0);
  if (headOnly) body.reset();
  // The relay answers long polls from its own thread; the socket is touched only on its loop.
  asio::dispatch(c.get_executor(), [self = shared_from_this(), h = std::move(h), body = std::move(body)]() mutable {
    self->out = std::move(h);
    self->outBody = std::move(body);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(self->out),
                                           self->outBody ? asio::buffer(*self->outBody) : asio::const_buffer()};
    asio::async_write(self->c, bufs, [self](error_code, std::size_t) { self->sent(); });
  });
}

void Conn::json(const boost::json::value& v, std::int64_t status) { json(makeBody(boost::json::serialize(v)), status); }

void Conn::json(Body text, std::int64_t status) { respond(status, "application/json", std::move(text)); }

void Conn::sent() {
  out = {};
  outBody.reset();
  std::string().swap(buf);
  error_code ec;
  // The request was read exactly and nothing more waits unread: a client that sent one request sends no more,
  // so close at once; only the others need the lingering close.
  if (whole && c.available(ec) == 0 && !ec) {
    close();
    return;
  }
  c.shutdown(Socket::shutdown_send, ec);
  if (ec) {
    close();
    return;
  }
  linger = std::make_unique<asio::steady_timer>(c.get_executor(), LINGER_TIME);
  linger->async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->close();
  });
  drain();
}

void Conn::drain() {
  c.async_wait(Socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec) return;  // closed by the timer
    std::array<char, 16384> scratch;
    for (;;) {
      const std::size_t n = self->c.read_some(asio::buffer(scratch), ec);
      self->drained += n;
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec || self->drained > LINGER_BYTES) {
        self->close();
        return;
      }
    }
    self->drain();
  });
}

void Conn::close() {
  error_code ec;
  c.close(ec);
  if (linger) linger->cancel();
}

}  // namespace lumbrevane
