// Owning handles for the GLib objects the Linux services use.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace lumbrevane::platform::glib {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};

template <typename T> using Object = std::unique_ptr<T, Unref>;
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using String = std::unique_ptr<gchar, Free>;
using Strv = std::unique_ptr<gchar*, StrvFree>;

// Receives a GError out-parameter and frees it; the services drop these errors.
class Error {
public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  GError** out() { return &e_; }
  ~Error() {
    if (e_)
      g_error_free(e_);
  }

private:
  GError* e_ = nullptr;
};

// Writes a key file atomically at `location`, creating its folder; the error when that failed.
std::error_code saveKeyFile(GKeyFile* file, const std::filesystem::path& location);

} // namespace lumbrevane::platform::glib
