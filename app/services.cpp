/*
 * Binds each entry of Services to the setup operations, the server or the platform. The closures
 * hold their own copies of the paths and the key, so the result does not depend on the lifetime of
 * `locations`.
 */
#include "app/services.h"

#include <thread>

#include "platform/defaults.h"
#include "platform/workspace.h"
#include "server/server.h"

namespace lumbrevane {

Setup::Paths setupPaths(const Locations& l) {
  Setup::Paths p;
  p.home = l.home;
  p.wefDir = l.wefDir;
  p.manifestDest = l.manifestDest;
  p.manifestResource = l.manifestResource;
  p.infoPlist = l.infoPlist;
  return p;
}

Services realServices(const Locations& locations, std::shared_ptr<Server> server) {
  const Setup::Paths p = setupPaths(locations);
  // Reading and storing the stamp share this key; with two different ones the manifest would be
  // installed again at every launch.
  const std::string key(Setup::stampKey);
  Services s;
  s.uninstall = [p] { Setup::uninstall(p); };
  s.stopOldZELRuzuv = [p] { Setup::stopOldZELRuzuv(p); };
  // An exception from start() passes through to finishLaunching(), which counts it as a failed
  // attempt.
  s.startServer = [server] { server->start(); };
  // Blocks the calling thread: ten failed starts mean nine pauses of 500 ms, 4.5 s in all.
  s.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.manifestStamp = [p] { return Setup::manifestStamp(p); };
  s.powerPointFound = [] { return Setup::powerPointFound(); };
  s.storedStamp = [key] { return platform::defaults::stringForKey(key); };
  s.storeStamp = [key](const std::string& stamp) { platform::defaults::setString(key, stamp); };
  s.removeOldManifest = [p] { Setup::removeOldManifest(p); };
  s.installManifest = [p] { Setup::installManifest(p); };
  s.registerLoginItem = [] { Setup::registerLoginItem(); };
  s.powerPointLocation = [] { return platform::urlForApplication(std::string(Setup::powerPointId)); };
  s.openApplication = [](const std::filesystem::path& app) { platform::openApplication(app); };
  s.openURL = [](const std::string& url) { platform::openURL(url); };
  return s;
}

}  // namespace lumbrevane
