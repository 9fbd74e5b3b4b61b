#include "platform/qt/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace lumbrevane::platform::qt {
namespace {

// The self-pipe by which the stop signals reach the event loop: a handler may do nothing but write().
int stopPipe[2] = {-1, -1};

extern "C" void onStop(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (::write(stopPipe[1], &byte, 1) < 0) {
    // Full pipe: a stop is already pending.
  }
}

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

// The argument list handed to Qt.
struct Application::QtArguments {
  std::vector<std::string> storage;
  std::vector<char*> argv;
  int argc = 0;

  QtArguments(int argc0, char** argv0, const std::string& platforms) {
    for (int i = 0; i < argc0; ++i)
      storage.emplace_back(argv0[i]);
    // A display that cannot be opened makes Qt abort unless another platform follows in the list;
    // "offscreen" always opens.
    storage.emplace_back("-platform");
    storage.emplace_back(platforms);
    for (auto& s : storage)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(storage.size());
  }
};

Application::Application(int& argc, char** argv) {
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }

  const std::string requested = named("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  if (requested.empty() && !named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
    // Nothing to connect to: no widgets at all, which also keeps the start fast.
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    std::string platforms = !requested.empty() ? requested : named("WAYLAND_DISPLAY") ? "wayland;xcb" : "xcb";
    const bool offscreenRequested = platforms.find("offscreen") != std::string::npos;
    if (!offscreenRequested)
      platforms += ";offscreen";
    qtArguments = std::make_unique<QtArguments>(argc, argv, platforms);
    app = std::make_unique<QApplication>(qtArguments->argc, qtArguments->argv.data());
    display = offscreenRequested || QGuiApplication::platformName() != QLatin1String("offscreen");
  }

  if (stopPipe[0] >= 0) {
    stopNotifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(stopNotifier, &QSocketNotifier::activated, this, &Application::onStopSignal);
  }
}

Application::~Application() {
  delete stopNotifier;  // before the application object it belongs to
  app.reset();
}

void Application::whenLaunched(std::function<void()> willFinish, std::function<void()> didFinish) {
  QTimer::singleShot(0, this, [willFinish = std::move(willFinish), didFinish = std::move(didFinish)] {
    willFinish();
    didFinish();
  });
}

int Application::run() { return app->exec(); }

void Application::terminate() { QCoreApplication::exit(0); }

void Application::activateIgnoringOtherApps(QWidget* window) {
  if (!window)
    return;
  window->raise();
  window->activateWindow();
}

QIcon Application::applicationIconImage() const {
  return qobject_cast<QGuiApplication*>(app.get()) ? QGuiApplication::windowIcon() : QIcon();
}

void Application::setApplicationIconImage(const QIcon& icon) {
  if (qobject_cast<QGuiApplication*>(app.get()))
    QGuiApplication::setWindowIcon(icon);
}

void Application::setTerminatesAfterLastWindowClosed(bool terminates) {
  if (qobject_cast<QGuiApplication*>(app.get()))
    QGuiApplication::setQuitOnLastWindowClosed(terminates);
}

void Application::onStopSignal() {
  unsigned char bytes[16];
  while (::read(stopPipe[0], bytes, sizeof bytes) > 0) {
  }
  terminate();
}

}  // namespace lumbrevane::platform::qt
