// The application object: the Qt application with or without a display, its launch callbacks and its end.
#pragma once

#include <functional>
#include <memory>

#include <QIcon>
#include <QObject>

class QCoreApplication;
class QSocketNotifier;
class QWidget;

namespace lumbrevane::platform::qt {

class Application : public QObject {
  Q_OBJECT

 public:
  // Creates the Qt application: with widgets when a display can be opened, without them otherwise, so that
  // the process also runs where nobody can see a window. SIGTERM and SIGINT end the event loop from here on.
  Application(int& argc, char** argv);
  ~Application() override;

  // False when no window can be shown: no display was named or it could not be opened.
  bool hasDisplay() const { return display; }

  // Runs `willFinish`, then `didFinish`, once each on the main thread when the event loop has started.
  void whenLaunched(std::function<void()> willFinish, std::function<void()> didFinish);

  // Runs the event loop until terminate() or a stop signal; the exit status.
  int run();

  // Ends the event loop, and with it the process; the caller's code after this still runs to its end.
  void terminate();

  // Brings `window` to the front so that it becomes the active window.
  void activateIgnoringOtherApps(QWidget* window);

  // The icon for the application's windows; a null icon without a display.
  QIcon applicationIconImage() const;
  void setApplicationIconImage(const QIcon& icon);

  // Whether closing the last window ends the event loop.
  void setTerminatesAfterLastWindowClosed(bool terminates);

 private:
  void onStopSignal();

  struct QtArguments;
  std::unique_ptr<QtArguments> qtArguments;  // outlives `app`, which keeps pointers into it
  std::unique_ptr<QCoreApplication> app;
  bool display = false;
  QSocketNotifier* stopNotifier = nullptr;
};

}  // namespace lumbrevane::platform::qt
