/*
 * Drives the delegate and its status window inside the test process, on the application object
 * that all tests here share and in a temporary home of their own. Most tests set the state or call
 * the launch methods, show the window, and then look at widgets, files and alerts directly. No
 * event loop runs between these steps, so deferred deletions are delivered by hand where they
 * matter. Tests about the end of the program run the real loop and tell the cause by its exit
 * code. An AlertAnswerer has to exist before the click that raises an alert, because the click
 * does not return until the alert is answered.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <thread>

#include <glib.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_delegate.h"
#include "app/status_window.h"
#include "app_bundle_home.h"
#include "app_qt.h"

namespace lumbrevane {
namespace {

namespace fs = std::filesystem;

using testenv::application;
using namespace std::chrono_literals;

// Replaced windows may still be top-level widgets while they wait for deletion, so the visible
// ones are picked out.
std::vector<StatusWindow*> visibleWindows() {
  std::vector<StatusWindow*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = qobject_cast<StatusWindow*>(w); s && s->isVisible())
      found.push_back(s);
  return found;
}

// Answers the modal alerts as they come up, one button title each, and keeps what they showed.
class AlertAnswerer {
 public:
  struct Seen {
    QString text, informative;
    QStringList buttons;
    QString defaultButton, escapeButton;
  };

  // The alert's own event loop keeps timers running while the click that raised it is blocked, and
  // that is how poll gets its turn. The timer is a member, so no call can come after this object
  // is gone.
  explicit AlertAnswerer(QStringList answers) : answers(std::move(answers)) {
    QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    timer.start(10);
  }

  std::vector<Seen> seen;

 private:
  // Drops the mnemonic marks, so that "&Cancel" compares equal to "Cancel". An alert without a
  // default or escape button gives an empty title.
  static QString title(QAbstractButton* b) { return b ? b->text().remove(u'&') : QString(); }

  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool())
      return;
    // Marks the box before it is answered: should the timer fire again while the same box is still
    // up, a second answer would be used up on it.
    box->setProperty("answered", true);
    // Everything is copied before the click below, since the box may be gone once it has been
    // answered.
    Seen s{box->text(), box->informativeText(), {}, title(box->defaultButton()), title(box->escapeButton())};
    QAbstractButton* choice = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      s.buttons << title(b);
      if (!answers.isEmpty() && title(b) == answers.front())
        choice = b;
    }
    seen.push_back(s);
    // An answer is used up even when no button bears its title, so that later answers stay with
    // their alerts. Without a matching button the box is rejected, and the test fails on its
    // expectations instead of hanging.
    if (!answers.isEmpty())
      answers.removeFirst();
    if (choice)
      choice->click();
    else
      box->reject();
  }

  QStringList answers;
  QTimer timer;
};

class DelegateTest : public testenv::BundleHome {
 protected:
  void SetUp() override {
    BundleHome::SetUp();
    delegate = std::make_unique<AppDelegate>(application(), services, server, out);
  }

  void TearDown() override {
    // The delegate goes first, while the temporary home it was built on is still there.
    delegate.reset();
    // A window handed to deleteLater lives until an event loop deletes it. With none running here,
    // it would be carried over into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    BundleHome::TearDown();
  }

  // A program standing in for PowerPoint or the browser: it writes its first argument, or "opened", to a file.
  fs::path fakeProgram(const std::string& name) {
    const fs::path script = root / (name + ".sh");
    write(script, "#!/bin/sh\necho \"${1:-opened}\" > \"" + (root / (name + ".out")).string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    return script;
  }

  // What the program wrote, waiting a bounded while for it to have run.
  std::string output(const std::string& name) {
    const fs::path file = root / (name + ".out");
    // Up to 200 times 50 ms, 10 s in all. It looks for content and not for the file, because the
    // shell creates the file for the redirection before echo writes into it.
    for (int i = 0; i < 200 && read(file).empty(); ++i)
      std::this_thread::sleep_for(50ms);
    return read(file);
  }

  std::ostringstream out;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(DelegateTest, WindowHasItsMeasures) {
  placePowerPoint();
  delegate->state.serverOK = true;
  delegate->showWindow();
  StatusWindow* w = delegate->window;
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->isVisible());

  EXPECT_EQ(w->windowTitle(), "Lumbrevane");
  EXPECT_EQ(w->size(), QSize(520, 260));
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());  // not resizable
  EXPECT_TRUE(w->windowFlags() & Qt::WindowTitleHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);

  EXPECT_EQ(w->iconView->geometry(), QRect(24, 24, 72, 72));
  EXPECT_FALSE(w->iconView->pixmap().isNull());

  const StatusText text = statusText(true, std::nullopt, true);
  EXPECT_EQ(w->headline->text().toStdString(), text.headline);
  EXPECT_EQ(w->paragraph->text().toStdString(), text.paragraph);
  EXPECT_EQ(w->headline->font().pixelSize(), 18);
  EXPECT_TRUE(w->headline->font().bold());
  EXPECT_EQ(w->paragraph->font().pixelSize(), 13);
  EXPECT_FALSE(w->paragraph->font().bold());
  for (QLabel* l : {w->headline, w->paragraph}) {
    EXPECT_TRUE(l->wordWrap());
    EXPECT_EQ(l->width(), 380);
    // Left margin, icon width and gap: the texts start at x = 114.
    EXPECT_EQ(l->x(), 24 + 72 + 18);
  }
  EXPECT_EQ(w->headline->y(), 24);
  // QRect's bottom is the last row inside the rectangle, y + height - 1, so 1 is added before the
  // gap of 8. The same holds for right and bottom in the checks below.
  EXPECT_EQ(w->paragraph->y(), w->headline->geometry().bottom() + 1 + 8);
  EXPECT_LT(w->paragraph->palette().color(QPalette::WindowText).alphaF(),
            w->headline->palette().color(QPalette::WindowText).alphaF());

  // The button row: "Uninstall" and the link at the left, "Open PowerPoint" at the right edge.
  EXPECT_EQ(w->uninstallButton->text(), "Uninstall");
  EXPECT_EQ(w->siteButton->text(), "lumbrevane.app");
  EXPECT_EQ(w->openPowerPointButton->text(), "Open PowerPoint");
  EXPECT_EQ(w->uninstallButton->x(), 24);
  EXPECT_LT(w->uninstallButton->geometry().right(), w->siteButton->x());
  EXPECT_LT(w->siteButton->geometry().right(), w->openPowerPointButton->x());
  EXPECT_EQ(w->openPowerPointButton->geometry().right() + 1, 520 - 24);
  // The taller of icon and text decides where the button row starts.
  const int headerBottom = std::max(w->iconView->geometry().bottom(), w->paragraph->geometry().bottom()) + 1;
  EXPECT_EQ(w->uninstallButton->geometry().top(), headerBottom + 22);
  EXPECT_LE(w->openPowerPointButton->geometry().bottom() + 1, 260 - 20);
  EXPECT_TRUE(w->siteButton->isFlat());
  EXPECT_EQ(w->siteButton->palette().color(QPalette::ButtonText), QColor::fromRgbF(0.545f, 0.082f, 0.22f, 1.0f));
  EXPECT_TRUE(w->openPowerPointButton->isDefault());
  EXPECT_FALSE(w->uninstallButton->isDefault());
  EXPECT_FALSE(w->siteButton->isDefault());
}

TEST_F(DelegateTest, TextsFollowTheLaunchAndPowerPointAtShowTime) {
  struct Case {
    bool serverOK;
    std::optional<std::string> error;
    bool powerPoint;
  } cases[] = {{true, std::nullopt, true}, {true, std::nullopt, false}, {false, "Not a directory", true},
               {false, std::nullopt, true}};
  for (const auto& c : cases) {
    // Takes away the PowerPoint of the case before, so that the same delegate must notice the
    // change when it shows the window again.
    fs::remove_all(dataHome);
    if (c.powerPoint)
      placePowerPoint();
    delegate->state.serverOK = c.serverOK;
    delegate->state.manifestError = c.error;
    delegate->showWindow();
    const StatusText expected = statusText(c.serverOK, c.error, c.powerPoint);
    EXPECT_EQ(delegate->window->headline->text().toStdString(), expected.headline);
    EXPECT_EQ(delegate->window->paragraph->text().toStdString(), expected.paragraph);
    EXPECT_EQ(delegate->window->size(), QSize(520, 260));
  }
  EXPECT_TRUE(out.str().empty());  // a display shows, it does not write
}

TEST_F(DelegateTest, ALongErrorGrowsTheWindowInsteadOfCuttingTheText) {
  placePowerPoint();
  std::string error;
  // The sentence has 32 characters, so the error is 1280 long, far more than the normal height can
  // hold.
  for (int i = 0; i < 40; ++i)
    error += "the folder could not be created ";
  delegate->state.manifestError = error;
  delegate->showWindow();
  StatusWindow* w = delegate->window;
  EXPECT_EQ(w->width(), 520);
  EXPECT_GT(w->height(), 260);
  EXPECT_LE(w->paragraph->geometry().bottom(), w->uninstallButton->y());
}

TEST_F(DelegateTest, ShowingAgainLeavesOneWindow) {
  delegate->showWindow();
  // A QPointer turns null when its object is deleted, which tells a deleted window from a hidden
  // one.
  QPointer<StatusWindow> first = delegate->window;
  delegate->showWindow();
  EXPECT_EQ(visibleWindows(), std::vector<StatusWindow*>{delegate->window});
  EXPECT_NE(delegate->window, first);
  // Delivers the deletion that an event loop would otherwise carry out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);  // the earlier one is gone, not only hidden
}

TEST_F(DelegateTest, ReopenShowsTheWindowAgainWhetherOrNotOneIsVisible) {
  delegate->applicationWillFinishLaunching({"/x/Lumbrevane"});
  delegate->applicationDidFinishLaunching({"/x/Lumbrevane"});
  ASSERT_EQ(visibleWindows().size(), 1u);
  for (bool visible : {true, false}) {
    QPointer<StatusWindow> before = delegate->window;
    // In the second round the user has closed the window; the reopen must bring a new one all the
    // same.
    if (!visible)
      before->close();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(visible));
    EXPECT_NE(delegate->window, before);
    EXPECT_EQ(visibleWindows(), std::vector<StatusWindow*>{delegate->window});
  }
}

TEST_F(DelegateTest, ReopenDuringALoginLaunchWaitsForItsEnd) {
  const std::vector<std::string> args{"/x/Lumbrevane", "--login-item"};
  delegate->applicationWillFinishLaunching(args);
  EXPECT_TRUE(delegate->state.launchedAtLogin);
  // Comes between the two launch calls, when the outcome of the launch is not known yet. The
  // request is accepted but shows nothing, and the end of the launch then opens the window
  // although a login launch would open none.
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
  EXPECT_TRUE(visibleWindows().empty());
  delegate->applicationDidFinishLaunching(args);
  EXPECT_EQ(visibleWindows().size(), 1u);
  EXPECT_TRUE(delegate->state.serverOK);
}

TEST_F(DelegateTest, LoginLaunchShowsNothingUntilReopened) {
  const std::vector<std::string> args{"/x/Lumbrevane", "--login-item"};
  delegate->applicationWillFinishLaunching(args);
  delegate->applicationDidFinishLaunching(args);
  EXPECT_TRUE(visibleWindows().empty());
  // A login launch skips the window, not the setup: the login item is enabled as usual.
  EXPECT_TRUE(loginItemEnabled());
  delegate->applicationShouldHandleReopen(false);
  EXPECT_EQ(visibleWindows().size(), 1u);
}

TEST_F(DelegateTest, ReturnOpensPowerPointAndClosesTheWindowWhereverTheFocusIs) {
  placePowerPoint(fakeProgram("powerpoint").string());
  AlertAnswerer refuse({});  // an alert would mean Return reached "Uninstall"
  delegate->showWindow();
  StatusWindow* w = delegate->window;
  // Puts the focus on the button that would do harm, so the test tells the default button from the
  // focused one. With no answers given, an alert raised by mistake would be dismissed and show up
  // in refuse.seen.
  w->uninstallButton->setFocus();
  QTest::keyClick(w->uninstallButton, Qt::Key_Return);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(delegate->window, w);  // closed, not dropped
  EXPECT_EQ(output("powerpoint"), "opened\n");
  EXPECT_TRUE(refuse.seen.empty());
}

// No PowerPoint is placed here, so there is nothing to launch, and the click must close the window
// nevertheless.
TEST_F(DelegateTest, OpenPowerPointWithoutPowerPointStillClosesTheWindow) {
  delegate->showWindow();
  delegate->window->openPowerPointButton->click();
  EXPECT_FALSE(delegate->window->isVisible());
}

TEST_F(DelegateTest, TheLinkOpensTheSiteInTheDefaultBrowserAndKeepsTheWindow) {
  // GLib reads the XDG folders once per process, and the default browser is looked up through them.
  if (fs::path(g_get_user_config_dir()) != configHome)
    GTEST_SKIP() << "needs a process of its own, as CTest runs it";
  // Registers the fake browser for https links, and the next file makes it the default. The "%u"
  // stands where the address goes, so the script receives it as its first argument.
  write(dataHome / "applications/test-browser.desktop",
        desktopEntry("MimeType=x-scheme-handler/https;\n", fakeProgram("browser").string() + " %u"));
  write(configHome / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
  delegate->showWindow();
  delegate->window->siteButton->click();
  EXPECT_EQ(output("browser"), "https://lumbrevane.app/\n");
  EXPECT_TRUE(delegate->window->isVisible());
}

TEST_F(DelegateTest, CancelInTheUninstallAlertChangesNothing) {
  placePowerPoint();
  placeInstallation(stamp());
  delegate->showWindow();
  AlertAnswerer answers({"Cancel"});
  delegate->window->uninstallButton->click();

  // Exactly one alert: after Cancel the closing "is uninstalled" message must not appear.
  ASSERT_EQ(answers.seen.size(), 1u);
  const auto& confirm = answers.seen[0];
  EXPECT_EQ(confirm.text, "Uninstall Lumbrevane?");
  EXPECT_EQ(confirm.informative,
            "The Ruzuv button disappears from PowerPoint and Lumbrevane stops starting with your Mac. Charts "
            "already on your slides stay as they are.");
  EXPECT_EQ(confirm.buttons.size(), 2);
  EXPECT_TRUE(confirm.buttons.contains("Uninstall") && confirm.buttons.contains("Cancel"));
  EXPECT_EQ(confirm.defaultButton, "Uninstall");
  EXPECT_EQ(confirm.escapeButton, "Cancel");
  EXPECT_TRUE(fs::exists(locations.manifestDest));
  EXPECT_EQ(storedStamp(), stamp());
  EXPECT_TRUE(loginItemEnabled());
  EXPECT_TRUE(delegate->window->isVisible());
}

TEST_F(DelegateTest, ConfirmedUninstallRemovesTheInstallationAndTerminates) {
  placePowerPoint();
  placeInstallation(stamp());
  delegate->showWindow();
  application().setTerminatesAfterLastWindowClosed(false);  // so that only terminate can end the loop
  AlertAnswerer answers({"Uninstall", "OK"});
  // The click is queued and happens once run has started the loop, because the termination it
  // leads to has to end a loop that is running.
  QTimer::singleShot(0, delegate->window->uninstallButton, &QPushButton::click);
  QTimer hang;  // only so that a missing termination fails instead of hanging
  hang.setSingleShot(true);
  // The code 99 differs from the 0 expected below, so a timeout cannot pass for a termination.
  QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  hang.start(60s);

  EXPECT_EQ(application().run(), 0);  // terminate ended the event loop

  ASSERT_EQ(answers.seen.size(), 2u);
  EXPECT_EQ(answers.seen[1].text, "Lumbrevane is uninstalled");
  EXPECT_EQ(answers.seen[1].informative,
            "Restart PowerPoint. You can now move Lumbrevane from Applications to the Trash.");
  EXPECT_EQ(answers.seen[1].buttons, QStringList{"OK"});
  EXPECT_FALSE(fs::exists(locations.manifestDest));
  EXPECT_FALSE(storedStamp());
  EXPECT_FALSE(loginItemEnabled());
}

TEST_F(DelegateTest, ClosingTheWindowKeepsTheApplicationRunning) {
  // Hands the delegate's answer to the application object. It also replaces what an earlier test
  // may have set, since that object is shared.
  application().setTerminatesAfterLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());
  QTimer::singleShot(0, [this] {
    delegate->showWindow();
    delegate->window->close();
  });
  // Queued behind whatever the close posts: only reached when the loop is still running.
  QTimer::singleShot(0, [] { QTimer::singleShot(0, [] { QCoreApplication::exit(7); }); });
  // Quitting after the last window would end the loop with 0; the 7 shows that the loop outlived
  // the close.
  EXPECT_EQ(application().run(), 7);
}

}  // namespace
}  // namespace lumbrevane
