// Finding and opening other applications and web pages the way the user's desktop does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumbrevane::platform {

// Where the application with this bundle identifier is installed, or none. Asked afresh at every call.
std::optional<std::filesystem::path> urlForApplication(const std::string& bundleId);

// Launches (or brings forward) the application found by urlForApplication; returns at once, outcome ignored.
void openApplication(const std::filesystem::path& application);

// Opens the URL with the user's default handler for it; returns at once, outcome ignored.
void openURL(const std::string& url);

} // namespace lumbrevane::platform
