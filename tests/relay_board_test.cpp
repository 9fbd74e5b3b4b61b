// The relay message board: revisions, history, long-poll waiters and its own serial thread.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "relay/relay.h"

namespace lumbrevane {
namespace {

using namespace std::chrono_literals;

// Long enough that no timer fires during a test that does not wait for one.
constexpr auto never = std::chrono::hours(1);

// Collects the answers that completions receive on the relay's thread.
class Answers {
 public:
  Relay::Done done() {
    return [this](Relay::Body body) {
      std::lock_guard lock(mu);
      got.push_back(std::move(body));
      cv.notify_all();
    };
  }
  // Waits for n answers in all; bounded so that a broken relay fails instead of hanging.
  std::vector<Relay::Body> wait(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 60s, [&] { return got.size() >= n; });
    return got;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
  std::string text(std::size_t i) {
    auto all = wait(i + 1);
    return all.size() > i ? *all[i] : "<no answer>";
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Relay::Body> got;
};

// Returns once everything submitted to the relay before it has run: its work is one serial order.
void flush(Relay& r) {
  Answers a;
  r.poll(-1, a.done());
  a.wait(1);
}

Message message(std::string from, std::string msg) { return Message{std::move(from), std::move(msg)}; }

std::string stored(int rev) {
  return R"({"rev":)" + std::to_string(rev) + R"(,"from":"u)" + std::to_string(rev) + R"(","msg":)" +
         std::to_string(rev) + "}";
}

void sendNumbered(Relay& r, int count) {
  for (int i = 1; i <= count; ++i) r.send(message("\"u" + std::to_string(i) + "\"", std::to_string(i)));
}

TEST(Relay, StoresMessagesInTheFixedForm) {
  Relay r(never);
  auto m = readSendBody(R"({"x":true,"msg":{"k":[1,0.10]},"from":"a"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(r.send(std::move(*m)), 1);
  EXPECT_EQ(r.send(Message{}), 2);
  Answers a;
  r.poll(0, a.done());
  EXPECT_EQ(a.text(0),
            R"({"rev":2,"msgs":[{"rev":1,"from":"a","msg":{"k":[1,0.10]}},{"rev":2,"from":null,"msg":null}]})");
}

TEST(Relay, AnswersAtOnceWhatIsNewerThanSince) {
  Relay r(never);
  sendNumbered(r, 3);
  struct Case {
    std::int64_t since;
    std::string want;
  };
  const Case cases[] = {
      {-1, R"({"rev":3,"msgs":[]})"},
      {std::numeric_limits<std::int64_t>::min(), R"({"rev":3,"msgs":[]})"},
      {0, R"({"rev":3,"msgs":[)" + stored(1) + "," + stored(2) + "," + stored(3) + "]}"},
      {2, R"({"rev":3,"msgs":[)" + stored(3) + "]}"},
  };
  for (const auto& c : cases) {
    Answers a;
    r.poll(c.since, a.done());
    EXPECT_EQ(a.text(0), c.want) << "since " << c.since;
  }
}

TEST(Relay, KeepsTheNewestHundred) {
  Relay r(never);
  sendNumbered(r, 101);
  for (std::int64_t since : {0, 1}) {
    Answers a;
    r.poll(since, a.done());
    std::string want = R"({"rev":101,"msgs":[)";
    for (int rev = 2; rev <= 101; ++rev) {
      if (rev > 2) want += ',';
      want += stored(rev);
    }
    EXPECT_EQ(a.text(0), want + "]}") << "since " << since;
  }
  Answers a;
  r.poll(99, a.done());
  EXPECT_EQ(a.text(0), R"({"rev":101,"msgs":[)" + stored(100) + "," + stored(101) + "]}");
}

TEST(Relay, WaitingPollsAreAnsweredByTheNextSend) {
  Relay r(never);
  sendNumbered(r, 3);
  struct Case {
    std::int64_t since;
    std::string want;  // after the fourth send
  };
  const Case cases[] = {
      {3, R"({"rev":4,"msgs":[)" + stored(4) + "]}"},
      {8, R"({"rev":4,"msgs":[]})"},  // a client ahead of the relay, e.g. from before a restart
      {std::numeric_limits<std::int64_t>::max(), R"({"rev":4,"msgs":[]})"},
  };
  std::vector<Answers> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) r.poll(cases[i].since, answers[i].done());
  flush(r);
  for (auto& a : answers) EXPECT_EQ(a.count(), 0u);
  r.send(message(R"("u4")", "4"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto got = answers[i].wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(*got[0], cases[i].want) << "since " << cases[i].since;
  }
}

TEST(Relay, ATimerAnswersAWaiterWithNothingNew) {
  Relay r(10ms);
  r.send(message("1", "1"));
  Answers fresh, ahead;
  r.poll(1, fresh.done());
  r.poll(6, ahead.done());
  EXPECT_EQ(fresh.text(0), R"({"rev":1,"msgs":[]})");
  EXPECT_EQ(ahead.text(0), R"({"rev":1,"msgs":[]})");
}

TEST(Relay, FreshRelayAnswersAfterTwentySeconds) {
  Relay r;
  Answers a;
  const auto start = std::chrono::steady_clock::now();
  r.poll(0, a.done());
  EXPECT_EQ(a.text(0), R"({"rev":0,"msgs":[]})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Relay, WaitersAreAnsweredExactlyOnceAndShareOneBody) {
  // Short timers, so that the test also sees them run out after the send has answered.
  Relay r(2s);
  r.send(message("1", "1"));
  std::vector<Answers> same(50);
  Answers ahead;
  for (auto& a : same) r.poll(1, a.done());
  r.poll(5, ahead.done());
  r.send(message("2", R"({"big":"x"})"));
  // Registered after the others, so its timer runs out after theirs.
  Answers last;
  r.poll(2, last.done());
  EXPECT_EQ(last.text(0), R"({"rev":2,"msgs":[]})");

  const Relay::Body first = same[0].wait(1).at(0);
  EXPECT_EQ(*first, R"({"rev":2,"msgs":[{"rev":2,"from":2,"msg":{"big":"x"}}]})");
  for (auto& a : same) {
    auto got = a.wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], first);  // the same text, not a copy of it
  }
  auto got = ahead.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0], R"({"rev":2,"msgs":[]})");
}

TEST(Relay, ConcurrentSendsEachGetTheirOwnRevision) {
  constexpr int threads = 8, each = 12;  // 96 messages: all stay in the history
  Relay r(never);
  std::vector<std::vector<std::int64_t>> revs(threads);
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < threads; ++t)
      senders.emplace_back([&, t] {
        for (int i = 0; i < each; ++i)
          revs[t].push_back(r.send(message(std::to_string(t), std::to_string(i))));
      });
  }
  Answers a;
  r.poll(0, a.done());
  const std::string all = a.text(0);
  std::set<std::int64_t> seen;
  for (int t = 0; t < threads; ++t) {
    EXPECT_TRUE(std::is_sorted(revs[t].begin(), revs[t].end()));
    for (int i = 0; i < each; ++i) {
      seen.insert(revs[t][i]);
      const std::string mine = R"({"rev":)" + std::to_string(revs[t][i]) + R"(,"from":)" + std::to_string(t) +
                               R"(,"msg":)" + std::to_string(i) + "}";
      EXPECT_NE(all.find(mine), std::string::npos) << mine;
    }
  }
  EXPECT_EQ(seen.size(), std::size_t{threads * each});
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), threads * each);
}

TEST(Relay, RunsWhileEveryPoolThreadIsBlockedInSend) {
  constexpr int poolSize = 4;
  Relay r(never);
  Answers waiting;
  r.poll(0, waiting.done());
  // Hold the relay until every pool thread has gone into send, so that all of them wait on it at once.
  std::latch entered(poolSize);
  Answers held;
  r.poll(-1, [&entered, done = held.done()](Relay::Body b) {
    entered.wait();
    done(std::move(b));
  });
  boost::asio::thread_pool pool(poolSize);
  std::mutex mu;
  std::vector<std::int64_t> revs;
  for (int i = 0; i < poolSize; ++i)
    boost::asio::post(pool, [&] {
      entered.count_down();
      std::int64_t rev = r.send(message("1", "1"));
      std::lock_guard lock(mu);
      revs.push_back(rev);
    });
  pool.join();
  std::sort(revs.begin(), revs.end());
  EXPECT_EQ(revs, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(held.count(), 1u);
  EXPECT_EQ(waiting.text(0), R"({"rev":1,"msgs":[{"rev":1,"from":1,"msg":1}]})");
}

TEST(Relay, ASendFromACompletionDoesNotWaitForItself) {
  Relay r(never);
  std::int64_t inner = 0;
  Answers a;
  r.poll(-1, [&, done = a.done()](Relay::Body b) {
    inner = r.send(message("1", "1"));
    done(std::move(b));
  });
  EXPECT_EQ(a.text(0), R"({"rev":0,"msgs":[]})");
  EXPECT_EQ(inner, 1);
}

TEST(Relay, DropsPendingWaitersWhenDestroyed) {
  auto token = std::make_shared<int>(0);
  bool called = false;
  {
    Relay r(never);
    r.poll(0, [&called, token](Relay::Body) { called = true; });
    flush(r);
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace lumbrevane
