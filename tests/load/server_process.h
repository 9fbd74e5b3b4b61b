// A server in a child process on a free loopback port, with its memory, CPU time and descriptors from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace loadtest {

// Bytes from a seeded generator: content that no shortcut could reproduce by accident.
std::string randomBytes(std::size_t n, std::uint32_t seed);

// A temporary folder with a web root below it; removed on destruction.
struct WebRoot {
  WebRoot();
  ~WebRoot();
  WebRoot(const WebRoot&) = delete;
  WebRoot& operator=(const WebRoot&) = delete;
  void file(const std::string& rel, std::string_view content) const;
  std::filesystem::path dir;
  std::filesystem::path root;  // dir/web
};

class ServerProcess {
 public:
  // Starts the server and waits for its port; `nofile` lowers the child's descriptor limit.
  ServerProcess(const std::filesystem::path& webRoot, std::chrono::milliseconds pollWait,
                std::optional<unsigned> nofile = std::nullopt);
  ~ServerProcess();  // closes the child's stdin, then kills it if it has not left
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // False once the child has ended; then `ending()` says how.
  bool alive();
  std::string ending() const;

  std::size_t rssKiB() const { return statusNumber("VmRSS:"); }
  std::size_t peakRssKiB() const { return statusNumber("VmHWM:"); }
  std::size_t threads() const { return statusNumber("Threads:"); }
  std::chrono::duration<double> cpuTime() const;  // user + system, all threads
  std::size_t openDescriptors() const;
  // The bytes the server holds allocated, where a sanitizer's allocator counts them.
  std::optional<std::size_t> liveHeapBytes();

 private:
  std::size_t statusNumber(std::string_view key) const;
  void stop();

  pid_t pid_ = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
  std::uint16_t port_ = 0;
  std::optional<int> status;
};

}  // namespace loadtest
