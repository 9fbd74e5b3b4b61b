/*
 * Runs the load server as a child process and measures it from outside. The constructor joins the
 * child's stdin and stdout to two pipes and reads the bound port from its first line; later the
 * same pipes carry the heap question and its answer. The other figures come from /proc under the
 * child's pid. The wait status can be collected only once, so it is kept in `status`, which
 * alive(), ending() and stop() share.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace loadtest {

namespace fs = std::filesystem;

std::string randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

WebRoot::WebRoot() {
  std::random_device rd;
  dir = fs::temp_directory_path() / ("lumbrevane-load-" + std::to_string(rd()) + std::to_string(rd()));
  root = dir / "web";
  fs::create_directories(root);
}

WebRoot::~WebRoot() {
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the test program.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// `rel` must be relative, as an absolute path would replace `root` in the join. Missing subfolders
// are made, and an existing file is overwritten.
void WebRoot::file(const std::string& rel, std::string_view content) const {
  const auto p = root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

namespace {

// The child's next line, or what came before its end or the bound. It only ever answers one question at a
// time, so nothing after the line is lost.
std::string lineFrom(int fd, std::chrono::seconds within) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 100 ms lets the loop check the deadline again while the child stays
    // silent.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[64];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  return line;
}

}  // namespace

ServerProcess::ServerProcess(const fs::path& webRoot, std::chrono::milliseconds pollWait, std::optional<unsigned> nofile) {
  // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited the write end of
  // its own stdin, it would never see that stream end. The dup2 actions below make copies without
  // the flag.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> args{LOAD_SERVER, webRoot.string(), std::to_string(pollWait.count())};
  if (nofile) args.push_back(std::to_string(*nofile));
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  const int rc = ::posix_spawn(&pid_, LOAD_SERVER, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  stdinFd = in[1];
  if (rc != 0) {
    ::close(out[0]);
    ::close(stdinFd);
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  }

  stdoutFd = out[0];
  const std::string line = lineFrom(stdoutFd, std::chrono::seconds(30));
  // Without the newline the number may be cut short, so "401" from "40123\n" counts as no port.
  const unsigned long port = line.find('\n') == std::string::npos ? 0 : std::stoul(line);
  if (port == 0 || port > 65535) {
    // The destructor does not run when the constructor throws, so the pipes and the child are
    // dealt with here.
    stop();
    throw std::runtime_error("the server process did not report a port");
  }
  port_ = static_cast<std::uint16_t>(port);
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
  // End of input ends the child's read loop. The wait below lasts about a second, 100 rounds of 10
  // ms, before SIGKILL.
  if (stdinFd >= 0) ::close(stdinFd);
  if (stdoutFd >= 0) ::close(stdoutFd);
  stdinFd = stdoutFd = -1;
  if (pid_ <= 0 || status) return;
  // Give it a moment to leave by itself, then make sure.
  for (int i = 0; i < 100 && alive(); ++i) ::usleep(10'000);
  if (alive()) {
    ::kill(pid_, SIGKILL);
    int s = 0;
    ::waitpid(pid_, &s, 0);
    status = s;
  }
}

bool ServerProcess::alive() {
  if (status) return false;
  int s = 0;
  // Zero means still running. Once waitpid has returned the child's status, its pid may be reused,
  // so later calls must rely on `status`.
  if (::waitpid(pid_, &s, WNOHANG) == 0) return true;
  status = s;
  return false;
}

std::string ServerProcess::ending() const {
  if (!status) return "running";
  if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return std::string("killed by ") + ::strsignal(WTERMSIG(*status));
  return "ended";
}

std::optional<std::size_t> ServerProcess::liveHeapBytes() {
  if (::write(stdinFd, "heap\n", 5) != 5) return std::nullopt;
  const std::string line = lineFrom(stdoutFd, std::chrono::seconds(10));
  // The child answers "-" where nothing counts the heap; silence until the bound leaves the line
  // empty.
  if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
  return std::stoull(line);
}

std::size_t ServerProcess::statusNumber(std::string_view key) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
  // No line begins with the key, or the file could not be opened.
  return 0;
}

std::chrono::duration<double> ServerProcess::cpuTime() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain. utime and stime are fields 14 and 15.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  // The text now starts at field 3, so eleven reads skip fields 3 to 13. With 100 ticks a second,
  // 200 + 50 ticks give 2.5 s.
  for (int i = 3; i < 14; ++i) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return std::chrono::duration<double>(static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

std::size_t ServerProcess::openDescriptors() const {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace loadtest
