// Starting this application at every login of the user, and telling such a launch from one by the user.
#pragma once

#include <filesystem>
#include <system_error>

namespace lumbrevane::platform::loginItem {

enum class Status : int {
  notRegistered = 0,
  enabled = 1, // registered, and the desktop will start this executable at login
};

Status status();

// Registers this executable to start at each login. Returns the error when that failed.
std::error_code registerApp();

// Stops this application from starting at login. Returns the error when that failed.
std::error_code unregisterApp();

// True when the process was started by the login registration above, false when started by the user.
bool launchedAtLogin(int argc, const char* const* argv);

// The registration's own file.
std::filesystem::path entryLocation();

} // namespace lumbrevane::platform::loginItem
