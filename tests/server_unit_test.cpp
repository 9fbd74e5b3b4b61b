// The pure pieces of framing and routing.
#include <gtest/gtest.h>

#include "server/mime.h"
#include "server/request.h"
#include "server/response.h"
#include "server/router.h"
#include "server/utf8.h"

namespace {

using namespace lumbrevane;

// The whole text must be one optional sign and ASCII digits; a space, a second sign or a trailing
// letter gives nullopt instead of the part read so far. Both ends of the range are tried because
// the smallest value has no positive counterpart, so reading the digits first and negating
// afterwards would overflow.
TEST(Int64, StrictDecimal) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0}, {"5", 5}, {"+5", 5}, {"-1", -1}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"+-5", std::nullopt}, {"--5", std::nullopt}, {"5a", std::nullopt}, {" 5", std::nullopt},
      {"0x5", std::nullopt}, {"\xD9\xA5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt64(c.text), c.value) << c.text;
}

// One replacement covers the longest start of a sequence that could still have become valid. E2 82
// is such a start and gives one. C0 can begin nothing and AF cannot stand alone, which gives two.
// After ED the byte A0 is not allowed, so ED A0 80 gives three.
TEST(Utf8, RepairReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toValidUtf8(c.in), c.out);
    // Repair must leave valid text untouched and change all other text, so comparing input with
    // output also gives the expected answer of isValidUtf8.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

TEST(Head, SplitsLinesAndKeepsTheLastHeader) {
  // Runs of spaces count as one separator and what follows the version is ignored. The target
  // stays percent-encoded at this point. Header names match in any case, so the 12 replaces the 9,
  // and the tab and space around it are trimmed.
  const auto h = parseHead("POST  /a%20b  HTTP/1.1 extra\r\nX: 1\r\nCONTENT-length: 9\r\ncontent-length:\t 12 ");
  EXPECT_TRUE(h.lineOk);
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/a%20b");
  EXPECT_EQ(h.length, 12);
  // Without a Host or Origin header there is nothing to judge, and the request does not count as
  // foreign.
  EXPECT_FALSE(h.foreign);
  EXPECT_FALSE(parseHead("").lineOk);
  // A request line without a target is not made good by the header line after it.
  EXPECT_FALSE(parseHead("GET\r\nHost: x").lineOk);
}

TEST(Response, HeadIsTheFixedNinePieces) {
  EXPECT_EQ(responseHead(200, "text/html; charset=utf-8", 300),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 300\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  // 17 is the length of the status line with its CRLF, so only that line is compared.
  EXPECT_EQ(responseHead(500, "text/plain", 0).substr(0, 17), "HTTP/1.1 500 OK\r\n");
  EXPECT_EQ(statusText(413), "Payload Too Large");
  EXPECT_EQ(statusText(403), "Forbidden");
}

// A target that is no valid URI, or whose path does not decode to UTF-8, becomes "/". An unusable
// since (no number, empty or overflowing) becomes 0. The first since in the query decides even
// when it has no value, so since&since=5 gives 0. Its value is percent-decoded, so %33 reads as 3,
// and anything after # is left out.
TEST(Target, PathAndSinceFromTheTarget) {
  struct Case {
    const char* target;
    const char* path;
    std::int64_t since;
  } cases[] = {
      {"/a/b?c=d", "/a/b", 0},
      {"/relay/%70oll", "/relay/poll", 0},
      {"/%FF", "/", 0},
      {"/%C3%A9", "/\xC3\xA9", 0},
      {"/a b", "/", 0},  // not a valid URI
      {"/relay/poll?since=7", "/relay/poll", 7},
      {"/relay/poll?since=-1", "/relay/poll", -1},
      {"/relay/poll?since=+5", "/relay/poll", 5},
      {"/relay/poll?since=abc", "/relay/poll", 0},
      {"/relay/poll?since=", "/relay/poll", 0},
      {"/relay/poll?since&since=5", "/relay/poll", 0},
      {"/relay/poll?x=1&since=%33", "/relay/poll", 3},
      {"/relay/poll?since=99999999999999999999", "/relay/poll", 0},
      {"/index.html#frag", "/index.html", 0},
      {"/relay/poll?#since=3", "/relay/poll", 0},  // an empty query before a fragment
      {"+?#c/////.a/)/...", "", 0},
      {"/relay/poll?since=4#x", "/relay/poll", 4},
  };
  for (const auto& c : cases) {
    const auto t = parseTarget(c.target);
    EXPECT_EQ(t.path, c.path) << c.target;
    EXPECT_EQ(t.since, c.since) << c.target;
  }
  EXPECT_EQ(relativeName("/"), "index.html");
  EXPECT_EQ(relativeName("///a/b"), "a/b");
  // All leading slashes are stripped and only the exact path "/" is turned into index.html, so
  // here an empty name remains.
  EXPECT_EQ(relativeName("//"), "");
}

// Extensions must match in full, whatever their case: htm does not pass for html, nor woff for
// woff2. Unknown and empty ones fall back to application/octet-stream.
TEST(Mime, TableInOrderAndCaseInsensitive) {
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {"html", "text/html; charset=utf-8"}, {"HTML", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"JS", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"}, {"woff2", "font/woff2"},
      {"htm", "application/octet-stream"}, {"woff", "application/octet-stream"},
      {"txt", "application/octet-stream"}, {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime(c.ext), c.type) << c.ext;
}

}  // namespace
