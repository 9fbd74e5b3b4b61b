#include "app/launch.h"

#include <algorithm>
#include <exception>

namespace lumbrevane {

bool hasUninstallFlag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--uninstall") != args.end();
}

void finishLaunching(LaunchState& state, const Services& services, const std::vector<std::string>& args,
                     const std::function<void()>& showWindow, const std::function<void()>& terminate) {
  if (hasUninstallFlag(args)) {
    services.uninstall();
    terminate();
    return;
  }

  services.stopOldZELRuzuv();

  for (int attempt = 1; attempt <= startAttempts; ++attempt) {
    try {
      services.startServer();
      state.serverOK = true;
      break;
    } catch (const std::exception&) {
      // Another process may be letting the port go; the last failure leaves serverOK false.
      if (attempt < startAttempts)
        services.pause(startPause);
    }
  }

  // Formed on every launch, also without PowerPoint, as the stored stamp is compared against it.
  const std::string stamp = services.manifestStamp();
  if (services.powerPointFound() && services.storedStamp() != stamp) {
    services.removeOldManifest();
    try {
      services.installManifest();
      services.storeStamp(stamp);
    } catch (const std::exception& e) {
      // The stamp stays as it was, so that the next launch installs again.
      state.manifestError = e.what();
    }
  }

  services.registerLoginItem();

  if (!state.launchedAtLogin)
    showWindow();
}

}  // namespace lumbrevane
