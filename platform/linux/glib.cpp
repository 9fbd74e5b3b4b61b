/*
 * Turns a key file into text and hands it to the atomic writer, reporting folder and write
 * failures alike as an error code instead of an exception.
 */
#include "platform/linux/glib.h"

#include "platform/files.h"

namespace lumbrevane::platform::glib {

std::error_code saveKeyFile(GKeyFile* file, const std::filesystem::path& location) {
  gsize length = 0;
  String data(g_key_file_to_data(file, &length, nullptr));
  std::error_code ec;
  std::filesystem::create_directories(location.parent_path(), ec);
  if (ec) return ec;
  try {
    writeFileAtomically(location, std::string_view(data.get(), length));
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

} // namespace lumbrevane::platform::glib
