// The freedesktop base directories, read from the environment at every call.
#pragma once

#include <filesystem>
#include <vector>

namespace lumbrevane::platform::xdg {

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataHome();

// $XDG_DATA_DIRS in order, else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> dataDirs();

// The name under which this application keeps its files in the base directories.
inline constexpr const char* appId = "app.lumbrevane.Lumbrevane";

} // namespace lumbrevane::platform::xdg
