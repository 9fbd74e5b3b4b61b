#include "platform/linux/xdg.h"

#include "platform/process.h"

#include <cstdlib>
#include <string_view>

namespace lumbrevane::platform::xdg {
namespace {

// GLib's own g_get_user_*_dir() keep the first answer for the life of the process; these read afresh so
// that a changed environment (as in tests) is seen at once.
std::filesystem::path fromEnv(const char* name, const char* fallbackBelowHome) {
  // Relative values are invalid by the base directory rules and are ignored like unset ones.
  if (const char* v = std::getenv(name); v && *v == '/')
    return v;
  return home() / fallbackBelowHome;
}

} // namespace

std::filesystem::path configHome() { return fromEnv("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHome() { return fromEnv("XDG_DATA_HOME", ".local/share"); }

std::vector<std::filesystem::path> dataDirs() {
  std::vector<std::filesystem::path> dirs;
  const char* v = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = v ? v : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto item = rest.substr(0, colon);
    if (!item.empty() && item.front() == '/')
      dirs.emplace_back(item);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  if (dirs.empty())
    dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

} // namespace lumbrevane::platform::xdg
