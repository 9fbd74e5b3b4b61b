// Request framing and the response format, byte for byte over loopback.
#include <gtest/gtest.h>

#include <thread>

#include "wire.h"

namespace {

using namespace std::chrono_literals;

const std::string NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\nnot found";
const std::string BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\nbad request";
const std::string TOO_LARGE =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"too large\"}";
const std::string FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\nforbidden";

class Framing : public ::testing::Test {
 protected:
  wire::TestServer ts;
};

TEST_F(Framing, RequestLinesAndHeadsAnswerExactly) {
  struct Case {
    const char* request;
    const std::string& response;
  } cases[] = {
      {"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", NOT_FOUND},
      {"GET /nope\r\n\r\n", NOT_FOUND},                          // no protocol version
      {"   GET    /nope   HTTP/1.1   \r\n\r\n", NOT_FOUND},      // runs of spaces separate nothing
      {"get /nope HTTP/1.1\r\n\r\n", NOT_FOUND},                 // method kept as sent
      {"PUT / HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET /nope HTTP/1.1\r\nno colon here\r\n\r\n", NOT_FOUND},  // ignored header line
      {"GET\r\n\r\n", BAD_REQUEST},
      {"\r\n\r\n", BAD_REQUEST},                                 // empty head
      {"\r\nGET / HTTP/1.1\r\n\r\n", BAD_REQUEST},               // head begins with an empty line
      {"GET\t/\r\n\r\n", BAD_REQUEST},                           // a tab is not a separator
      {"GET /nope HTTP/1.1\r\nContent-Length: 20000001\r\n\r\n", TOO_LARGE},
      {"GET\r\nContent-Length: 20000001\r\n\r\n", BAD_REQUEST},  // the request line is judged first
      {"GET /nope HTTP/1.1\r\nContent-Length: -1\r\n\r\n", BAD_REQUEST},
      {"GET /nope HTTP/1.1\r\nContent-Length: -99999999999\r\n\r\nabc", BAD_REQUEST},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::exchange(ts.port, c.request).raw, c.response) << c.request;
}

// With the body "[1]" a POST to the relay is refused as bad JSON; with no body it is accepted as "{}".
// So the status tells whether the Content-Length value was read as 3 or as 0.
TEST_F(Framing, ContentLengthIsParsedStrictly) {
  struct Case {
    const char* header;
    int status;
  } cases[] = {
      {"Content-Length: 3", 400},
      {"content-LENGTH: 3", 400},
      {"Content-Length: +3", 400},
      {"Content-Length: \t 3 \t", 400},
      {"Content-Length:\xC2\xA0" "3\xE3\x80\x80", 400},  // Unicode spaces are trimmed too
      {"Content-Length: 100\r\nContent-Length: 3", 400},  // the later line wins
      {"Content-Length: 3a", 200},
      {"Content-Length: 0x3", 200},
      {"Content-Length: 3 3", 200},
      {"Content-Length: ++3", 200},
      {"Content-Length:", 200},
      {"Content-Length: 99999999999999999999", 200},
      {"Content-Length : 3", 200},  // a space before the colon makes another name
  };
  for (const auto& c : cases) {
    const auto r = wire::exchange(ts.port, std::string("POST /relay/send HTTP/1.1\r\n") + c.header + "\r\n\r\n[1]");
    EXPECT_EQ(r.status, c.status) << c.header;
  }
}

TEST_F(Framing, BodyIsWaitedForAndCutToItsLength) {
  wire::Client c(ts.port);
  c.send("POST /relay/send HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"fr");
  EXPECT_TRUE(c.stillOpen(200ms));
  c.send("om\":1}trailing bytes never looked at");
  const auto r = wire::parse(c.readAll());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"rev\":1}");
}

TEST_F(Framing, TooLargeIsAnsweredBeforeAnyBodyAndSurvivesTheBodyStillArriving) {
  wire::Client c(ts.port);
  c.send("POST /relay/send HTTP/1.1\r\nContent-Length: 20000001\r\n\r\n");
  // The client goes on sending its body; the answer must still arrive whole, not be destroyed by a reset.
  const std::string chunk(256 * 1024, 'x');
  for (int i = 0; i < 8; ++i) c.send(chunk);
  EXPECT_EQ(c.readAll(), TOO_LARGE);
  EXPECT_FALSE(c.sawReset());
}

TEST_F(Framing, TheLimitItselfIsAccepted) {
  wire::Client c(ts.port);
  c.send("POST /nope HTTP/1.1\r\nContent-Length: 20000000\r\n\r\n");
  EXPECT_TRUE(c.stillOpen(200ms));
  c.send(std::string(20'000'000, 'x'));
  EXPECT_EQ(c.readAll(), NOT_FOUND);
}

TEST_F(Framing, OneBytePerSegmentIsTheSameRequest) {
  const std::string request = "POST /relay/send HTTP/1.1\r\nContent-Length: 3\r\n\r\n[1]";
  wire::Client c(ts.port);
  for (char b : request) {
    c.send(std::string_view(&b, 1));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(wire::parse(c.readAll()).body, "{\"error\":\"bad json\"}");
}

TEST_F(Framing, EndOfSending) {
  {
    wire::Client c(ts.port);  // a whole request, then the end at once: still answered
    c.send("GET /nope HTTP/1.1\r\n\r\n");
    c.shutdownWrite();
    EXPECT_EQ(c.readAll(), NOT_FOUND);
  }
  {
    wire::Client c(ts.port);  // half a request, then the end: closed without a word
    c.send("GET /nope HTTP/1.1\r\nHo");
    c.shutdownWrite();
    EXPECT_EQ(c.readAll(), "");
  }
}

TEST_F(Framing, PipelinedRequestIsNeverAnswered) {
  wire::Client c(ts.port);
  c.send("GET /nope HTTP/1.1\r\n\r\nGET /nope HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  c.send("GET /nope HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.readAll(), NOT_FOUND);
  EXPECT_FALSE(c.sawReset());
}

TEST_F(Framing, BufferCap) {
  const std::string fill(21'000'000, 'A');
  {
    // Exactly the cap keeps the connection reading: the terminator then completes a (bad) request.
    wire::Client c(ts.port);
    c.send(fill);
    std::this_thread::sleep_for(300ms);
    c.send("\r\n\r\n");
    EXPECT_EQ(c.readAll(), BAD_REQUEST);
  }
  {
    // One byte more without a request: closed without a response.
    wire::Client c(ts.port);
    c.send(fill + "A");
    const auto r = c.readAll();
    EXPECT_EQ(r, "");
  }
}

TEST_F(Framing, InvalidUtf8InTheHeadBecomesReplacementCharacters) {
  // The target reaches the router as U+FFFD, which does not parse as a URL path: served as "/".
  ts.file("index.html", "home");
  const auto r = wire::exchange(ts.port, "GET /\xFF\xFE HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "home");
}

TEST_F(Framing, ForeignHostsAndOriginsAreRefused) {
  struct Case {
    const char* header;
    bool refused;
  } cases[] = {
      {"Host: example.com", true},
      {"Host: EXAMPLE.com:3990", true},
      {"Host: rebind.attacker.net.", true},
      {"Host: x", false},
      {"Host: localhost:3990", false},
      {"Host: LOCALHOST", false},
      {"Host: app.localhost", false},
      {"Host: 127.0.0.1:3990", false},
      {"Host: [::1]:3990", false},
      {"Host: 10.1.2.3", false},  // an IP literal cannot be rebound
      {"Host: 127.0.0.1.rebind.example", true},
      {"Origin: http://127.0.0.1.rebind.example:3990", true},
      {"Origin: null", true},
      {"Origin: https://example.com", true},
      {"Origin: http://127.0.0.1.example.com", true},
      {"Origin: http://localhost:3990", false},
      {"Origin: http://127.0.0.1:3990", false},
      {"Origin: http://127.9.9.9", false},
      {"Origin: http://[::1]:3990", false},
      {"Origin: http://a.localhost", false},
  };
  for (const auto& c : cases) {
    const auto r = wire::exchange(ts.port, std::string("GET /nope HTTP/1.1\r\n") + c.header + "\r\n\r\n");
    EXPECT_EQ(r.raw, c.refused ? FORBIDDEN : NOT_FOUND) << c.header;
  }
  // Refused before any body is read or any relay state changes.
  EXPECT_EQ(wire::exchange(ts.port, "POST /relay/send HTTP/1.1\r\nOrigin: https://evil.example\r\n"
                                    "Content-Length: 2\r\n\r\n{}")
                .raw,
            FORBIDDEN);
  EXPECT_EQ(ts.post("/relay/send", "{}").body, "{\"rev\":1}");
}

}  // namespace
