#include "platform/workspace.h"

#include "platform/linux/glib.h"
#include "platform/linux/xdg.h"

#include <gio/gdesktopappinfo.h>

#include <system_error>

namespace lumbrevane::platform {
namespace {

namespace fs = std::filesystem;

// The file in `applications` whose desktop file ID is `id`. By the Desktop Entry Specification a
// subfolder contributes its name and a "-" to the ID, so "a-b.desktop" may also be "a/b.desktop".
std::optional<fs::path> findEntry(const fs::path& applications, const std::string& id) {
  std::error_code ec;
  if (fs::path direct = applications / id; fs::is_regular_file(direct, ec))
    return direct;
  for (auto dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
    fs::path sub = applications / id.substr(0, dash);
    if (fs::is_directory(sub, ec))
      if (auto found = findEntry(sub, id.substr(dash + 1)))
        return found;
  }
  return std::nullopt;
}

glib::Object<GDesktopAppInfo> loadEntry(const fs::path& entry) {
  return glib::Object<GDesktopAppInfo>(g_desktop_app_info_new_from_filename(entry.c_str()));
}

} // namespace

std::optional<fs::path> urlForApplication(const std::string& bundleId) {
  // The lookup is done here rather than by g_desktop_app_info_new(), whose index of the application
  // folders is built once per process and updated only as file monitor events arrive.
  std::vector<fs::path> dirs{xdg::dataHome()};
  for (auto& d : xdg::dataDirs())
    dirs.push_back(std::move(d));
  const std::string id = bundleId + ".desktop";
  for (const auto& dir : dirs) {
    auto entry = findEntry(dir / "applications", id);
    if (!entry)
      continue;
    // The first entry with the ID wins, also over later folders: a hidden or broken one is how a user
    // removes a system-wide application from the menu.
    auto info = loadEntry(*entry);
    if (!info || g_desktop_app_info_get_is_hidden(info.get()))
      return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

void openApplication(const fs::path& application) {
  auto info = loadEntry(application);
  if (!info)
    return;
  glib::Error error;
  g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out());
}

void openURL(const std::string& url) {
  glib::Error error;
  g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out());
}

} // namespace lumbrevane::platform
