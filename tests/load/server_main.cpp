// A lumbrevane::Server alone in its process, so that tests can measure its memory, CPU time and descriptors.
// Usage: load_server WEB_ROOT POLL_WAIT_MS [NOFILE]. Prints the bound port on a line, serves until stdin ends.
// A line "heap" on stdin is answered with the bytes the program holds allocated, or "-" where nothing counts them.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "server/server.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count what is allocated and not yet freed, quarantine left out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
std::string liveHeap() { return std::to_string(__sanitizer_get_current_allocated_bytes()); }
#else
std::string liveHeap() { return "-"; }
#endif

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s WEB_ROOT POLL_WAIT_MS [NOFILE]\n", argv[0]);
    return 2;
  }
  // Only what the server opens itself, so that its descriptor count means something.
  ::close_range(STDERR_FILENO + 1, ~0U, 0);
  try {
    if (argc == 4) {
      rlimit r{};
      ::getrlimit(RLIMIT_NOFILE, &r);
      r.rlim_cur = std::stoul(argv[3]);
      if (::setrlimit(RLIMIT_NOFILE, &r) != 0) {
        std::perror("setrlimit");
        return 1;
      }
    }
    auto server = std::make_shared<lumbrevane::Server>(0, argv[1], std::chrono::milliseconds(std::stoll(argv[2])));
    server->start();
    std::printf("%u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);
    // The test holds the other end: its close, or its death, ends this process.
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line != "heap") continue;
      std::printf("%s\n", liveHeap().c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "load_server: %s\n", e.what());
    return 1;
  }
  // Skip destructors: connections may still be open and nothing here needs tidying.
  std::_Exit(0);
}
