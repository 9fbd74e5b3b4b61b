// Process entry: the locations, the application object, one running instance per user, the delegate and the
// event loop.
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/locations.h"
#include "app/services.h"
#include "platform/login_item.h"
#include "platform/process.h"
#include "platform/qt/application.h"
#include "platform/qt/instance.h"
#include "server/server.h"

int main(int argc, char** argv) {
  using namespace lumbrevane;
  std::signal(SIGPIPE, SIG_IGN);  // a peer that goes away must not end the process

  const Locations locations = computeLocations(platform::executablePath(), platform::home());
  const std::vector<std::string> args(argv, argv + argc);

  platform::qt::Application app(argc, argv);
  identifyApplication(app);

  // A second launch hands over to the running instance instead of starting another server; an uninstall
  // always does its own work.
  platform::qt::SingleInstance instance;
  if (!hasUninstallFlag(args) && !instance.claim()) {
    if (!platform::loginItem::launchedAtLogin(argc, argv))
      instance.askToReopen();
    return 0;
  }

  auto server = std::make_shared<Server>(PORT, locations.webRoot);
  AppDelegate delegate(app, realServices(locations, server), server, std::cout);
  app.setTerminatesAfterLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
  QObject::connect(&instance, &platform::qt::SingleInstance::reopenRequested, &delegate, [&delegate] {
    delegate.applicationShouldHandleReopen(delegate.window && delegate.window->isVisible());
  });
  app.whenLaunched([&] { delegate.applicationWillFinishLaunching(args); },
                   [&] { delegate.applicationDidFinishLaunching(args); });
  return app.run();
}
