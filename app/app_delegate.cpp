/*
 * Carries the launch from the application's callbacks to what the user sees. The arguments are
 * first checked for a login launch, then finishLaunching() fills `state`, and showWindow() turns
 * that state into a window, or into text on `out` without a display. Reopen requests and the
 * window's buttons come back here and act through `services`.
 */
#include "app/app_delegate.h"

#include <ostream>

#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>

#include "app/settings.h"
#include "app/status_text.h"
#include "platform/login_item.h"
#include "platform/qt/alert.h"
#include "platform/qt/application.h"

namespace lumbrevane {

void identifyApplication(platform::qt::Application& app) {
  QCoreApplication::setApplicationName(QStringLiteral("Lumbrevane"));
  if (!app.hasDisplay())
    return;
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumbrevane"));
  QGuiApplication::setDesktopFileName(QStringLiteral("app.lumbrevane.Lumbrevane"));
  app.setApplicationIconImage(QIcon(QStringLiteral(":/lumbrevane/icon.png")));
}

// `app` and `out` are kept as references, so both must outlive the delegate.
AppDelegate::AppDelegate(platform::qt::Application& app, Services services, std::shared_ptr<Server> server,
                         std::ostream& out)
    : server(std::move(server)), app(app), services(std::move(services)), out(out) {}

// The window has no parent to delete it. The QPointer is null if it is already gone, and deleting
// null does nothing.
AppDelegate::~AppDelegate() { delete window; }

void AppDelegate::applicationWillFinishLaunching(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  // Must be set before finishLaunching() runs, which reads it to decide whether to show the
  // window. The pointers in `argv` borrow from `args`.
  state.launchedAtLogin = platform::loginItem::launchedAtLogin(static_cast<int>(argv.size()), argv.data());
}

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& args) {
  finishLaunching(state, services, args, [this] { showWindow(); }, [this] { app.terminate(); });
  launched = true;
  // Without a login launch the sequence has just shown the window that was asked for.
  if (reopenPending && state.launchedAtLogin && !hasUninstallFlag(args))
    showWindow();
  reopenPending = false;
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
  if (launched)
    showWindow();
  else
    reopenPending = true;
  return true;
}

void AppDelegate::showWindow() {
  if (window) {
    window->close();
    // Deletion waits for the event loop, so a handler of the old window that is still running can
    // return first.
    window->deleteLater();
  }
  // PowerPoint is looked up anew at each showing; the server and manifest results stay those of
  // the launch.
  const StatusText text = statusText(state.serverOK, state.manifestError, services.powerPointFound());
  if (!app.hasDisplay()) {
    out << text.headline << '\n' << text.paragraph << '\n' << std::flush;
    return;
  }
  const QUrl site(QString::fromUtf8(siteURL.data(), static_cast<qsizetype>(siteURL.size())));
  window = new StatusWindow(text, app.applicationIconImage(), site);
  connect(window->openPowerPointButton, &QPushButton::clicked, this, &AppDelegate::openPowerPoint);
  connect(window->siteButton, &QPushButton::clicked, this, &AppDelegate::openSite);
  connect(window->uninstallButton, &QPushButton::clicked, this, &AppDelegate::uninstall);
  window->show();
  app.activateIgnoringOtherApps(window);
}

void AppDelegate::openPowerPoint() {
  // Without a location nothing is opened, but the window closes all the same.
  if (auto location = services.powerPointLocation())
    services.openApplication(*location);
  if (window)
    window->close();
}

void AppDelegate::openSite() { services.openURL(std::string(siteURL)); }

void AppDelegate::uninstall() {
  platform::qt::Alert confirm;
  confirm.setMessageText("Uninstall Lumbrevane?");
  confirm.setInformativeText(
      "The Ruzuv button disappears from PowerPoint and Lumbrevane stops starting with your Mac. Charts already on "
      "your slides stay as they are.");
  confirm.addButtonWithTitle("Uninstall");
  confirm.addButtonWithTitle("Cancel");
  // The comparison relies on "Uninstall" being added first; any other answer leaves everything in
  // place.
  if (confirm.runModal() != platform::qt::Alert::firstButtonReturn)
    return;
  services.uninstall();
  platform::qt::Alert done;
  done.setMessageText("Lumbrevane is uninstalled");
  done.setInformativeText("Restart PowerPoint. You can now move Lumbrevane from Applications to the Trash.");
  done.runModal();
  app.terminate();
}

}  // namespace lumbrevane
