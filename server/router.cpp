#include "server/router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <array>
#include <cerrno>

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "relay/message.h"
#include "server/conn.h"
#include "server/mime.h"
#include "server/server.h"
#include "server/utf8.h"

namespace lumbrevane {
namespace {

const Body& notFound() {
  static const Body b = makeBody("not found");
  return b;
}

const Body& badJson() {
  static const Body b = makeBody(std::string(sendError()));
  return b;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Where an opened file really is, links resolved: the kernel's name for its descriptor, else the path resolved.
std::string realPath(int fd, const std::filesystem::path& candidate) {
  std::array<char, 4096> real;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), real.data(), real.size());
  if (n > 0 && static_cast<std::size_t>(n) < real.size()) return std::string(real.data(), static_cast<std::size_t>(n));
  std::error_code ec;
  auto r = std::filesystem::canonical(candidate, ec);
  return ec ? std::string() : r.native();
}

// The file a path names below the web root, or nothing when it is outside, a folder or unreadable.
std::optional<std::string> readStatic(const Server& s, const std::filesystem::path& candidate) {
  if (!startsWithFolder(candidate.native(), s.webRoot.native())) return std::nullopt;
  // Non-blocking, so that a named pipe cannot hold us. A path without any link is inside the web root as
  // written, which the test above has seen to; the kernel says so in the same step that opens the file.
  constexpr auto flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#if defined(__linux__)
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  FileDescriptor file{static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, candidate.c_str(), &how, sizeof how))};
  const bool linkFree = file.fd >= 0;
  if (!linkFree && errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL) return std::nullopt;
#else
  FileDescriptor file{-1};
  const bool linkFree = false;
#endif
  // Otherwise opened first and judged by what was opened: one look at the descriptor tells where the links
  // led, where resolving the path looks at every folder on the way.
  if (!linkFree) file.fd = ::open(candidate.c_str(), flags);
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A link inside the web root must not reach a file outside it.
  if (!linkFree && !startsWithFolder(realPath(file.fd, candidate), s.webRootReal.native())) return std::nullopt;
  // Read to the end, not to the size taken earlier: the file may grow or shrink meanwhile.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace

RouteTarget parseTarget(std::string_view target) {
  RouteTarget r{"/", 0};
  std::string uri = "http://x";
  uri.append(target);
  const auto u = boost::urls::parse_uri(uri);
  if (!u) return r;
  std::string path = u->encoded_path().decode();
  if (isValidUtf8(path)) r.path = std::move(path);
  // The query is split on its own copy: this Boost.URL reads past the end of a query that a fragment
  // follows, miscounting its items ("/?#x" crashes, "?since=4#x" reads "4#x"). Decoding leaves "+" as it is.
  if (!u->has_query()) return r;
  const std::string text(u->encoded_query());
  const auto query = boost::urls::parse_query(text);
  if (!query) return r;
  for (const auto& p : *query) {
    if (p.key.decode() != "since") continue;
    if (p.has_value) r.since = parseInt64(p.value.decode()).value_or(0);
    break;
  }
  return r;
}

std::string relativeName(std::string_view path) {
  if (path == "/") return "index.html";
  const auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string() : std::string(path.substr(first));
}

void Conn::route(std::string_view method, std::string_view target, std::string_view body) {
  const RouteTarget t = parseTarget(target);

  if (t.path == "/relay/poll" && method == "GET") {
    server->relay.poll(t.since, [self = shared_from_this()](Relay::Body result) { self->json(std::move(result)); });
    return;
  }
  if (t.path == "/relay/send" && method == "POST") {
    auto m = readSendBody(body.empty() ? std::string_view("{}") : body);
    if (!m) {
      json(badJson(), 400);
      return;
    }
    const std::int64_t rev = server->relay.send(std::move(*m));
    json(makeBody(sendReply(rev)));
    return;
  }
  const bool headOnly = method == "HEAD";
  if (method == "GET" || headOnly) {
    const auto candidate = (server->webRoot / relativeName(t.path)).lexically_normal();
    if (t.path.find('\0') == std::string::npos) {
      if (auto bytes = readStatic(*server, candidate)) {
        const std::string ext = candidate.extension().string();
        respond(200, mime(ext.empty() ? ext : std::string_view(ext).substr(1)), makeBody(std::move(*bytes)), headOnly);
        return;
      }
    }
    respond(404, "text/plain", notFound(), headOnly);
    return;
  }
  respond(404, "text/plain", notFound());
}

}  // namespace lumbrevane
