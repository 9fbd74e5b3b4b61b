// A temporary HOME beside a small Lumbrevane bundle, with the real launch services working on both.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/locations.h"
#include "app/services.h"
#include "platform/defaults.h"
#include "platform/login_item.h"
#include "platform_temp_home.h"
#include "server/server.h"

namespace lumbrevane::testenv {

class BundleHome : public TempHome {
 protected:
  static constexpr std::string_view manifest = "<?xml version=\"1.0\"?>\n<OfficeApp>test</OfficeApp>\n";

  void SetUp() override {
    TempHome::SetUp();
    runtimeDir = root / "run";
    fs::create_directories(runtimeDir);
    ::chmod(runtimeDir.c_str(), 0700);
    setEnv("XDG_RUNTIME_DIR", runtimeDir.string());
    bundle = root / "Lumbrevane.app";
    write(bundle / "Contents/Resources/manifest.xml", manifest);
    write(bundle / "Contents/Resources/web/index.html", "<p>index</p>\n");
    write(bundle / "Contents/Info.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          "<key>CFBundleVersion</key><string>3.2</string>\n</dict>\n</plist>\n");
    locations = computeLocations(bundle / "Contents/MacOS/Lumbrevane", home);
    build(0);
  }

  // A new server on `port` and the real services for it; the pauses between start attempts are only recorded.
  void build(std::uint16_t port) {
    server = std::make_shared<Server>(port, locations.webRoot);
    services = realServices(locations, server);
    services.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }

  // An installed PowerPoint as the desktop knows it: a desktop entry under the user's data folder.
  void placePowerPoint(const std::string& exec = "/bin/true") {
    write(dataHome / "applications/com.microsoft.Powerpoint.desktop", desktopEntry("", exec));
  }

  // What an earlier installation leaves behind: manifest, stamp and login item.
  void placeInstallation(const std::string& stamp) {
    write(locations.manifestDest, manifest);
    platform::defaults::setString("installedManifest", stamp);
    platform::loginItem::registerApp();
  }

  std::string stamp() const { return "3.2-" + std::to_string(manifest.size()); }
  std::optional<std::string> storedStamp() const { return platform::defaults::stringForKey("installedManifest"); }
  bool loginItemEnabled() const { return platform::loginItem::status() == platform::loginItem::Status::enabled; }
  fs::path legacyManifest() const { return locations.wefDir / "zel-ruzuv.xml"; }
  fs::path legacyAgent() const { return home / "Library/LaunchAgents/com.zel.ruzuv-addin.plist"; }

  fs::path runtimeDir, bundle;
  Locations locations;
  std::shared_ptr<Server> server;
  Services services;
  std::vector<std::chrono::milliseconds> pauses;
};

}  // namespace lumbrevane::testenv
