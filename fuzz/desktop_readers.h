// A private HOME and XDG folders for the fuzz targets that read the files a user can edit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzzhome {

// The folders and variables are set up once per process, on the first call. Targets must call this
// before code that looks up HOME or the XDG folders, or it would see the user's real ones.
inline const std::filesystem::path& dir() {
  static const std::filesystem::path d = [] {
    const auto p = std::filesystem::temp_directory_path() / ("lumbrevane-fuzz-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p / "config/autostart");
    std::filesystem::create_directories(p / "data/applications");
    ::setenv("HOME", p.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (p / "nowhere").c_str(), 1);
    return p;
  }();
  return d;
}

inline void write(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed when this statement ends, and a reader
  // called next finds the new bytes.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                             static_cast<std::streamsize>(size));
}

}  // namespace fuzzhome
