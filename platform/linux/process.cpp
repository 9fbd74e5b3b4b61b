/*
 * Answers from the environment, the password database and /proc afresh at each call, keeping no
 * state, and runs child programs to their end through GLib.
 */
#include "platform/process.h"

#include "platform/linux/glib.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumbrevane::platform {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h)
    return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when it names no size; the buffer then starts at 16384 bytes and doubles to
  // 32768 and beyond on ERANGE.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE)
    buf.resize(buf.size() * 2);
  // pw_dir points into `buf`, so the path is made before `buf` goes; a user without an entry gets
  // "/".
  return found && found->pw_dir ? found->pw_dir : "/";
}

std::filesystem::path executablePath() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::uint32_t getuid() { return ::getuid(); }

int run(const std::vector<std::string>& command) {
  if (command.empty())
    return -1;
  std::vector<char*> argv;
  for (const auto& arg : command)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // No PATH search: the first element is the program's own path.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                        G_SPAWN_CHILD_INHERITS_STDIN);
  gint waitStatus = 0;
  glib::Error error;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &waitStatus,
                    error.out()))
    return -1;
  // The wait status is encoded: exit code 3 arrives as 768 on Linux.
  if (WIFEXITED(waitStatus))
    return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus))
    return WTERMSIG(waitStatus);
  return -1;
}

} // namespace lumbrevane::platform
