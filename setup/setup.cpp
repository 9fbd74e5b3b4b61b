#include "setup/setup.h"

#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/login_item.h"
#include "platform/process.h"
#include "platform/workspace.h"

#include <system_error>

namespace lumbrevane::Setup {
namespace {

namespace fs = std::filesystem;

constexpr const char* legacyManifest = "zel-ruzuv.xml";
constexpr const char* legacyAgentFile = "Library/LaunchAgents/com.zel.ruzuv-addin.plist";
constexpr const char* legacyAgentLabel = "com.zel.ruzuv-addin";

// Whether any item, file or folder, is at the path (a dangling symbolic link counts as none).
bool itemExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Removes the item at the path, a folder with its content; errors are dropped.
void removeItem(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

} // namespace

Paths paths(const fs::path& home, const fs::path& resources) {
  Paths p;
  p.home = home;
  p.wefDir = home / "Library/Containers/com.microsoft.Powerpoint/Data/Documents/wef";
  p.manifestDest = p.wefDir / "lumbrevane.xml";
  p.manifestResource = resources / "manifest.xml";
  p.infoPlist = (resources / ".." / "Info.plist").lexically_normal();
  return p;
}

bool powerPointFound() { return platform::urlForApplication(std::string(powerPointId)).has_value(); }

void removeOldManifest(const Paths& p) {
  fs::path legacy = p.wefDir / legacyManifest;
  if (itemExists(legacy))
    removeItem(legacy);
}

void installManifest(const Paths& p) {
  // The folder comes first, so that its error is the one reported even when the resource is unreadable too.
  std::error_code ec;
  fs::create_directories(p.wefDir, ec);
  if (ec)
    throw std::system_error(ec);
  std::string bytes = platform::readFile(p.manifestResource);
  try {
    if (platform::readFile(p.manifestDest) == bytes)
      return;
  } catch (const std::system_error&) {
    // Unreadable or absent: installed as if there were none.
  }
  platform::writeFileAtomically(p.manifestDest, bytes);
}

std::string manifestStamp(const Paths& p) {
  std::string version = platform::infoDictionaryString(p.infoPlist, "CFBundleVersion").value_or("0");
  std::size_t size = 0;
  try {
    size = platform::readFile(p.manifestResource).size();
  } catch (const std::system_error&) {
  }
  return version + "-" + std::to_string(size);
}

void refreshManifest(const Paths& p) {
  std::string stamp = manifestStamp(p);
  if (!powerPointFound())
    return;
  if (platform::defaults::stringForKey(std::string(stampKey)) == stamp)
    return;
  removeOldManifest(p);
  installManifest(p);
  platform::defaults::setString(std::string(stampKey), stamp);
}

int run(const std::vector<std::string>& command) { return platform::run(command); }

void stopOldZELRuzuv(const Paths& p) {
  fs::path agent = p.home / legacyAgentFile;
  if (!itemExists(agent))
    return;
  std::string target = "gui/" + std::to_string(platform::getuid()) + "/" + legacyAgentLabel;
  run({"/bin/launchctl", "bootout", target});
  // Removed whatever launchctl achieved, even when it could not be started.
  removeItem(agent);
}

void registerLoginItem() {
  if (platform::loginItem::status() == platform::loginItem::Status::enabled)
    return;
  platform::loginItem::registerApp();
}

void uninstall(const Paths& p) {
  platform::defaults::removeKey(std::string(stampKey));
  platform::loginItem::unregisterApp();
  removeItem(p.manifestDest);
}

} // namespace lumbrevane::Setup
