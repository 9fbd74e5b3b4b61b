// The HTTP interface: static files below the web root and the two relay endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "wire.h"

namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for every test, so each one begins with its own server and an
// empty relay. The exact revisions expected below, starting at 1, rely on that.
class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.file("index.html", "<h1>home</h1>");
    // The upper-case extension has to be found under its exact file name and still get the type of
    // a lower-case js.
    ts.file("app.JS", "js");
    ts.file("page.htm", "htm");
    ts.file("css/site.css", "body{}");
    // A name that is only a dot and letters has no extension, so this file is expected as
    // application/octet-stream, not as HTML.
    ts.file(".html", "dot");
    // This lies outside the web root. A path or link that escaped would answer "outside" where the
    // tests expect a 404.
    std::ofstream(ts.dir / "secret") << "outside";
  }
  wire::TestServer ts;
};

// A target that does not decode to valid UTF-8, such as /%FF, falls back to "/" and gets the home
// page. Only a single "/" stands for index.html: "//" loses both slashes, leaves an empty name and
// is a 404, as are directories. Percent-escapes are decoded before dot segments are judged, so
// /%2e%2e/secret fares no better than /../secret.
TEST_F(Router, StaticFilesAndTheirTypes) {
  struct Case {
    const char* target;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<h1>home</h1>"},
      {"/index.html?x=1", 200, "text/html; charset=utf-8", "<h1>home</h1>"},
      {"/%69ndex.html", 200, "text/html; charset=utf-8", "<h1>home</h1>"},
      {"/%FF", 200, "text/html; charset=utf-8", "<h1>home</h1>"},
      {"/app.JS", 200, "text/javascript; charset=utf-8", "js"},
      {"/page.htm", 200, "application/octet-stream", "htm"},
      {"///css//site.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/css/./site.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/.html", 200, "application/octet-stream", "dot"},
      {"/missing.html", 404, "text/plain", "not found"},
      {"//", 404, "text/plain", "not found"},
      {"/css/", 404, "text/plain", "not found"},
      {"/css", 404, "text/plain", "not found"},
      {"/.", 404, "text/plain", "not found"},
      {"/css/..", 404, "text/plain", "not found"},
      {"/../secret", 404, "text/plain", "not found"},
      {"/%2e%2e/secret", 404, "text/plain", "not found"},
      {"/a/../../secret", 404, "text/plain", "not found"},
      {"/css/%2e%2e/%2e%2e/secret", 404, "text/plain", "not found"},
      {"/index.html%00.png", 404, "text/plain", "not found"},
      {"/relay/send", 404, "text/plain", "not found"},  // GET on the send path is a file lookup
  };
  for (const auto& c : cases) {
    const auto r = ts.get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(Router, HeadGivesTheSameHeadWithoutTheBody) {
  const auto get = ts.get("/"), head = ts.get("/", "HEAD");
  EXPECT_EQ(head.status, 200);
  // All headers must match, including Content-Length, which therefore gives the size of the body
  // that GET would send: 13 bytes for <h1>home</h1>, though none follow here.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.header("Content-Length"), "13");
  EXPECT_EQ(head.body, "");
  const auto missing = ts.get("/missing", "HEAD");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Content-Length"), "9");
  EXPECT_EQ(missing.body, "");
}

TEST_F(Router, OtherMethodsAndPathsAreNotFound) {
  // Methods are compared exactly as sent, so lower-case "get" is as unknown as PUT.
  for (const char* m : {"get", "PUT", "DELETE", "OPTIONS"}) EXPECT_EQ(ts.get("/", m).status, 404) << m;
  EXPECT_EQ(ts.post("/relay/poll", "").body, "not found");
  // HEAD does not count as a poll. It must get its 404 at once instead of waiting for a message.
  EXPECT_EQ(ts.get("/relay/poll", "HEAD").status, 404);
}

TEST_F(Router, LinksLeavingTheWebRootAreNotFollowed) {
  std::filesystem::create_symlink(ts.dir / "secret", ts.root / "leak.html");
  // Here the link is a directory in the middle of the path, so checking only the last component
  // for a link would not be enough to refuse /up/secret.
  std::filesystem::create_directory_symlink(ts.dir, ts.root / "up");
  std::filesystem::create_symlink(ts.root / "index.html", ts.root / "alias.html");
  EXPECT_EQ(ts.get("/leak.html").status, 404);
  EXPECT_EQ(ts.get("/up/secret").status, 404);
  EXPECT_EQ(ts.get("/alias.html").body, "<h1>home</h1>");  // a link that stays inside is fine
}

TEST_F(Router, SendAndPollFormats) {
  // Only "from" and "msg" are kept; "other" is accepted but does not come back in the poll below.
  EXPECT_EQ(ts.post("/relay/send", R"({"from":"a","msg":{"x":[1,2]},"other":true})").body, R"({"rev":1})");
  // An empty body counts as {}, and the fields it lacks are stored as null.
  EXPECT_EQ(ts.post("/relay/send", "").body, R"({"rev":2})");
  const auto r = ts.get("/relay/poll?since=0");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body,
            R"({"rev":2,"msgs":[{"rev":1,"from":"a","msg":{"x":[1,2]}},{"rev":2,"from":null,"msg":null}]})");
  EXPECT_EQ(ts.get("/relay/poll?since=1").body, R"({"rev":2,"msgs":[{"rev":2,"from":null,"msg":null}]})");
  // A since of -1 asks for the current revision only: the answer comes at once and without
  // messages, although two are stored. Other tests use it to read the revision without waiting.
  EXPECT_EQ(ts.get("/relay/poll?since=-1").body, R"({"rev":2,"msgs":[]})");
}

// Values have to be kept as text, not as parsed numbers. A double would turn 1e400 into infinity,
// drop the last zero of 0.10 and round the 30-digit integer. Only the space between tokens may go.
TEST_F(Router, ValuesComeBackAsWrittenWithoutInsignificantSpace) {
  const std::string value = R"({"n":[0.10,1e400,-0,123456789012345678901234567890,1E-7],"s":"\u00e9\"\\\/\n\ud83d\ude00","z":{}})";
  const std::string spaced = " {\n \"from\" : 1.50 ,\t\"msg\": {\"n\" : [ 0.10 , 1e400,-0, 123456789012345678901234567890 ,1E-7 ],"
                             " \"s\" : \"\\u00e9\\\"\\\\\\/\\n\\ud83d\\ude00\", \"z\":{ } } } ";
  ASSERT_EQ(ts.post("/relay/send", spaced).status, 200);
  const auto body = ts.get("/relay/poll?since=0").body;
  // "from" need not be a string; the number 1.50 also keeps its final zero.
  EXPECT_NE(body.find(R"("from":1.50,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("n":[0.10,1e400,-0,123456789012345678901234567890,1E-7])"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("z":{})"), std::string::npos) << body;
}

TEST_F(Router, RejectedBodiesLeaveTheRelayUnchanged) {
  ASSERT_EQ(ts.post("/relay/send", "{}").body, R"({"rev":1})");
  // The object around these 512 arrays makes 513 levels, one more than is accepted. The 511 arrays
  // further down make 512 with their object and pass.
  const std::string deep513 = std::string(512, '[') + std::string(512, ']');
  // The last body is exactly as long as the largest accepted Content-Length, so it gets past the
  // size check and reaches the JSON check. Its 20 million open brackets must be refused by the
  // depth limit, not by running out of stack.
  for (std::string bad : {std::string("[1,2]"), std::string("42"), std::string("plain text"), std::string("{} x"),
                          std::string("{\"a\":\"\xFF\"}"), std::string("{\"a\":1,}"), std::string("null"),
                          "{\"a\":" + deep513 + "}", std::string(20'000'000, '[')}) {
    const auto r = ts.post("/relay/send", bad);
    EXPECT_EQ(r.status, 400) << bad.substr(0, 40);
    EXPECT_EQ(r.body, R"({"error":"bad json"})");
  }
  // The revision is still 1, so none of the refused bodies used up a number.
  EXPECT_EQ(ts.get("/relay/poll?since=-1").body, R"({"rev":1,"msgs":[]})");
  const std::string deep511 = std::string(511, '[') + std::string(511, ']');
  EXPECT_EQ(ts.post("/relay/send", "{\"msg\":" + deep511 + "}").body, R"({"rev":2})");
}

TEST_F(Router, HistoryKeepsTheNewestHundred) {
  // One send more than the history holds: revision 1 must drop out, while the numbering goes on to
  // 101.
  for (int i = 1; i <= 101; ++i) ASSERT_EQ(ts.post("/relay/send", "{\"msg\":" + std::to_string(i) + "}").status, 200);
  const auto body = ts.get("/relay/poll?since=0").body;
  // rfind with position 0 can match only at the start, so this checks that the body begins with
  // the text and that revision 2 is the oldest message left.
  EXPECT_EQ(body.rfind(R"({"rev":101,"msgs":[{"rev":2,"from":null,"msg":2},)", 0), 0u) << body.substr(0, 80);
  EXPECT_NE(body.find(R"({"rev":101,"from":null,"msg":101}]})"), std::string::npos);
}

TEST_F(Router, WaitingPollsAreAnsweredOnceByTheNextSend) {
  ASSERT_EQ(ts.post("/relay/send", "{}").status, 200);
  std::vector<std::unique_ptr<wire::Client>> polls;
  // The relay stands at revision 1, so neither 1 nor 6 has anything newer to fetch and all three
  // polls wait.
  for (const char* since : {"1", "1", "6"}) {
    polls.push_back(std::make_unique<wire::Client>(ts.port));
    polls.back()->send(std::string("GET /relay/poll?since=") + since + " HTTP/1.1\r\n\r\n");
  }
  // Besides showing that no poll was answered early, this gives the server time to register them
  // before the send. A since of 6 that arrived after it would wait out its full time.
  for (auto& p : polls) EXPECT_TRUE(p->stillOpen(200ms));
  EXPECT_EQ(ts.post("/relay/send", R"({"from":"b"})").body, R"({"rev":2})");
  const std::string fresh = R"({"rev":2,"msgs":[{"rev":2,"from":"b","msg":null}]})";
  EXPECT_EQ(wire::parse(polls[0]->readAll()).body, fresh);
  EXPECT_EQ(wire::parse(polls[1]->readAll()).body, fresh);
  EXPECT_EQ(wire::parse(polls[2]->readAll()).body, R"({"rev":2,"msgs":[]})");  // ahead of the relay
}

TEST_F(Router, ConcurrentSendsEachGetTheirOwnRevision) {
  constexpr int N = 64;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < N; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return ts.post("/relay/send", "{}").body; }));
  // Equal replies collapse in the set, so 64 entries mean that no two sends got the same revision.
  std::set<std::string> seen;
  for (auto& f : replies) seen.insert(f.get());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(N));
  // The final revision equals the number of sends, so none was lost and no number was skipped.
  EXPECT_EQ(ts.get("/relay/poll?since=-1").body, "{\"rev\":" + std::to_string(N) + ",\"msgs\":[]}");
}

TEST_F(Router, PollersThatResetDoNotHurtTheOthers) {
  std::vector<std::unique_ptr<wire::Client>> gone, kept;
  for (int i = 0; i < 20; ++i) {
    gone.push_back(std::make_unique<wire::Client>(ts.port));
    gone.back()->send("GET /relay/poll?since=0 HTTP/1.1\r\n\r\n");
    kept.push_back(std::make_unique<wire::Client>(ts.port));
    kept.back()->send("GET /relay/poll?since=0 HTTP/1.1\r\n\r\n");
  }
  // Lets the polls reach the server and start waiting, so that the resets hit registered waiters.
  // Those are mixed with the kept ones in order of arrival, and the send must get past each dead
  // one.
  std::this_thread::sleep_for(100ms);
  for (auto& g : gone) g->reset();
  EXPECT_EQ(ts.post("/relay/send", "{}").status, 200);
  for (auto& k : kept) EXPECT_EQ(wire::parse(k->readAll()).body, R"({"rev":1,"msgs":[{"rev":1,"from":null,"msg":null}]})");
}

TEST_F(Router, AnUnansweredPollEndsAfterTwentySeconds) {
  wire::Client c(ts.port);
  const auto start = std::chrono::steady_clock::now();
  c.send("GET /relay/poll?since=0 HTTP/1.1\r\n\r\n");
  // The client's own limit of 30 seconds lies well above the server's 20, so it is the server that
  // ends the wait. The timeout is an ordinary answer with the current revision and no messages.
  const auto r = wire::parse(c.readAll(30s));
  EXPECT_EQ(r.body, R"({"rev":0,"msgs":[]})");
  // One second below the nominal time, to leave room for timer tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19s);
}

}  // namespace
