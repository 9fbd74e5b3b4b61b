#include "platform/defaults.h"

#include "platform/files.h"
#include "platform/linux/glib.h"
#include "platform/linux/xdg.h"

namespace lumbrevane::platform::defaults {
namespace {

constexpr const char* group = "Defaults";

// The store as it is on disk now, or an empty one when it is missing or unreadable. It is read at every
// call so that nothing of an earlier process or another instance is overwritten by a stale copy.
glib::KeyFile load() {
  glib::KeyFile file(g_key_file_new());
  glib::Error error;
  if (!g_key_file_load_from_file(file.get(), storeLocation().c_str(), G_KEY_FILE_KEEP_COMMENTS, error.out()))
    file.reset(g_key_file_new());
  return file;
}

std::error_code save(GKeyFile* file) { return glib::saveKeyFile(file, storeLocation()); }

} // namespace

std::filesystem::path storeLocation() { return xdg::configHome() / xdg::appId / "defaults.conf"; }

std::optional<std::string> stringForKey(const std::string& key) {
  auto file = load();
  glib::Error error;
  glib::String value(g_key_file_get_string(file.get(), group, key.c_str(), error.out()));
  if (!value)
    return std::nullopt;
  return std::string(value.get());
}

std::error_code setString(const std::string& key, const std::string& value) {
  auto file = load();
  g_key_file_set_string(file.get(), group, key.c_str(), value.c_str());
  return save(file.get());
}

std::error_code removeKey(const std::string& key) {
  auto file = load();
  glib::Error error;
  if (!g_key_file_remove_key(file.get(), group, key.c_str(), error.out()))
    return {}; // already absent: nothing to write
  return save(file.get());
}

} // namespace lumbrevane::platform::defaults
