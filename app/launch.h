// The launch sequence, apart from the desktop: uninstall flag, legacy clean-up, server start with retries,
// manifest refresh, login item and the status window, against replaceable services.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumbrevane {

// What the launch and the status window's actions do outside the delegate. realServices() gives the real
// ones; each may be replaced.
struct Services {
  std::function<void()> uninstall;
  std::function<void()> stopOldZELRuzuv;
  std::function<void()> startServer;  // throws when the listener cannot be created
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<std::string()> manifestStamp;
  std::function<bool()> powerPointFound;
  std::function<std::optional<std::string>()> storedStamp;
  std::function<void(const std::string&)> storeStamp;
  std::function<void()> removeOldManifest;
  std::function<void()> installManifest;  // throws; what() tells the user what went wrong
  std::function<void()> registerLoginItem;
  std::function<std::optional<std::filesystem::path>()> powerPointLocation;
  std::function<void(const std::filesystem::path&)> openApplication;
  std::function<void(const std::string&)> openURL;
};

// The launch's outcome, read by the status window.
struct LaunchState {
  bool launchedAtLogin = false;
  bool serverOK = false;
  std::optional<std::string> manifestError;
};

inline constexpr int startAttempts = 10;
inline constexpr std::chrono::milliseconds startPause{500};

// True when one of the arguments, the program path included, is exactly "--uninstall".
bool hasUninstallFlag(const std::vector<std::string>& args);

// The launch sequence after the application object is up. With the uninstall flag: uninstall, terminate and
// nothing else. Otherwise every step in order, recording the outcome in `state` before `showWindow` runs.
void finishLaunching(LaunchState& state, const Services& services, const std::vector<std::string>& args,
                     const std::function<void()>& showWindow, const std::function<void()>& terminate);

}  // namespace lumbrevane
