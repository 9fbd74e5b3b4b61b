#include "platform/files.h"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lumbrevane::platform {
namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (a late write error on some file systems) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

private:
  int fd_;
};

} // namespace

std::string readFile(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    throwErrno(errno);
  std::string bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throwErrno(errno);
    }
    if (n == 0)
      return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  // The temporary file lies beside the destination so that the rename stays within one file system;
  // the leading dot keeps it out of the way of anyone listing the folder meanwhile.
  std::string name = file.filename().string();
  name.insert(0, 1, '.');  // built in place: GCC 12 at -O3 misreads "." + name as overlapping copies
  name.append(".XXXXXX");
  std::string temp = (file.parent_path() / name).string();
  // 0666 before the umask, as for any new file the user creates.
  Fd fd(g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0)
    throwErrno(errno);
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    throwErrno(error);
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so that after a crash the name holds the old or the complete new bytes.
  if (::fsync(fd.get()) != 0)
    fail(errno);
  if (fd.close() != 0)
    fail(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0)
    fail(errno);
}

} // namespace lumbrevane::platform
