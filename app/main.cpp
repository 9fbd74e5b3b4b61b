// Process entry: computes the locations, starts the server and serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/locations.h"
#include "server/server.h"

int main() {
  using namespace lumbrevane;
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts, so only sigwait sees them

  const char* home = std::getenv("HOME");
  const Locations loc = computeLocations(std::filesystem::read_symlink("/proc/self/exe"), home ? home : "/");
  auto server = std::make_shared<Server>(PORT, loc.webRoot);
  server->start();
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
