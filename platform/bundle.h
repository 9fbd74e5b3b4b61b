// Reading the application bundle's information dictionary (Info.plist).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumbrevane::platform {

// The string value for `key` in the property list's top dictionary; none when the file cannot be read or
// parsed, the key is absent or its value is not a string.
std::optional<std::string> infoDictionaryString(const std::filesystem::path& infoPlist, const std::string& key);

} // namespace lumbrevane::platform
