// Throughput of reading 20,000,000-byte relay send bodies of several shapes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "relay/message.h"

namespace {

constexpr std::size_t bodySize = 20'000'000;

// The result stays below bodySize: an item goes in only while it, a comma and the tail still fit.
// With the 12-character number item the body ends between 19,999,987 and 19,999,999 bytes.
std::string repeatInto(const std::string& head, const std::string& item, const std::string& tail) {
  std::string s = head;
  bool first = true;
  while (s.size() + item.size() + 1 + tail.size() < bodySize) {
    if (!first) s += ',';
    s += item;
    first = false;
  }
  return s + tail;
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    std::string body;
  };
  std::vector<Shape> shapes;
  // The opening text takes 8 characters and the closing text 2, so this body is exactly 20,000,000
  // bytes.
  shapes.push_back({"one plain string", R"({"msg":")" + std::string(bodySize - 10, 'x') + R"("})"});
  shapes.push_back({"escaped string", repeatInto(R"({"msg":")", R"(ab\n\u00e9\"cd)", R"("})")});
  shapes.push_back({"non-ASCII string", repeatInto(R"({"msg":")", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", R"("})")});
  shapes.push_back({"numbers", repeatInto(R"({"msg":[)", "12345.678e-9", "]}")});
  shapes.push_back({"small objects", repeatInto(R"({"msg":[)", R"({"id":7,"name":"abc","ok":true})", "]}")});
  shapes.push_back({"ignored key", repeatInto(R"({"other":[)", R"({"id":7,"name":"abc","ok":true})", "]}")});
  shapes.push_back({"deep brackets", std::string(bodySize, '[')});

  for (const auto& s : shapes) {
    constexpr int rounds = 5;
    double best = 1e9;
    bool ok = false;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      // The result lives until the end of the round, after the clock has been read, so freeing it
      // is not timed.
      auto m = lumbrevane::readSendBody(s.body);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      ok = m.has_value();
      best = std::min(best, took.count());
    }
    // Uses the fastest round, with a megabyte as 1e6 bytes: 20,000,000 bytes in 0.010 s print as
    // 10.00 ms and 2000 MB/s.
    std::printf("%-18s %10zu bytes  %s  %8.2f ms  %8.0f MB/s\n", s.name, s.body.size(), ok ? "read   " : "refused",
                best * 1e3, s.body.size() / best / 1e6);
  }
}
