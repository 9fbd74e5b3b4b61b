// The per-user settings of this application, kept across launches.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace lumbrevane::platform::defaults {

// The stored string, or none when the key is absent or the store is missing or unreadable.
std::optional<std::string> stringForKey(const std::string& key);

// Stores `value` under `key`, replacing any earlier value. Returns the error when the store cannot be written.
std::error_code setString(const std::string& key, const std::string& value);

// Makes `key` absent. Returns the error when the store cannot be written.
std::error_code removeKey(const std::string& key);

// The file that holds the store.
std::filesystem::path storeLocation();

} // namespace lumbrevane::platform::defaults
