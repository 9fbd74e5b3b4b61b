// The application delegate: owns the server, runs the launch sequence, shows the status window and carries
// out the window's actions.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "app/launch.h"
#include "app/status_window.h"

namespace lumbrevane {

class Server;

namespace platform::qt {
class Application;
}

// Names the application and gives it the icon, for its windows and the desktop.
void identifyApplication(platform::qt::Application& app);

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // Starts nothing. Without a display, what the window would show is written to `out` instead.
  AppDelegate(platform::qt::Application& app, Services services, std::shared_ptr<Server> server,
              std::ostream& out);
  ~AppDelegate() override;

  // Records whether the arguments mark a launch by the login item.
  void applicationWillFinishLaunching(const std::vector<std::string>& args);
  // The launch sequence; with "--uninstall" among `args` only the uninstall.
  void applicationDidFinishLaunching(const std::vector<std::string>& args);
  // A later launch by the user: the window again. A request before the launch has finished is kept for its end.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

  void openPowerPoint();
  void openSite();
  void uninstall();

  // Closes the earlier status window and shows a new one built from the launch's outcome.
  void showWindow();

  std::shared_ptr<Server> server;
  QPointer<StatusWindow> window;
  LaunchState state;

 private:
  platform::qt::Application& app;
  const Services services;
  std::ostream& out;
  bool launched = false;
  bool reopenPending = false;
};

}  // namespace lumbrevane
