// The real executable, headless, in a temporary HOME: serving, what it writes instead of the window, reopening
// through a second process, "--uninstall" and the stop signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include <QCoreApplication>
#include <QProcess>

#include "app/status_text.h"
#include "app_bundle_home.h"
#include "wire.h"

namespace lumbrevane {
namespace {

namespace fs = std::filesystem;

constexpr int waitSteps = 200;  // of 100 ms: every wait below ends after 20 s at the latest

// Builds the exact text a headless instance is expected to write for one status, so that the tests
// can compare whole outputs instead of searching in them.
std::string said(const StatusText& t) { return t.headline + "\n" + t.paragraph + "\n"; }

// Whether port 3990 serves the web root's index page.
bool answers() {
  // A closed port is a plain no, found out before any request is tried.
  if (!wire::Client(3990).connected())
    return false;
  return wire::exchange(3990, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status == 200;
}

// Owns one run of the executable. The destructor kills a process that is still running, so a
// failed ASSERT does not leave an instance on port 3990 for the next test.
class Lumbrevane {
 public:
  explicit Lumbrevane(const QStringList& args = {}) {
    // The child inherits this process's environment, less the variables that could give it a
    // display or name a Qt platform; without them it runs headless.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(v);
    p.setProcessEnvironment(env);
    // Standard error stays apart, because standard output is compared as a whole and a stray
    // warning would spoil it.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(LUMBREVANE_EXE, args);
    p.waitForStarted();
  }

  ~Lumbrevane() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished();
    }
  }

  // Standard output so far.
  const std::string& out() {
    // Reading drains QProcess's buffer, so the pieces are gathered here and each call returns the
    // output since the start.
    out_ += p.readAllStandardOutput().toStdString();
    return out_;
  }

  // Waits until standard output is `text`, or 20 s.
  bool waitForOut(const std::string& text) {
    // Waits for equality, not for a prefix: output that has gone past the expected text cannot
    // match any more, and the result is false.
    for (int i = 0; i < waitSteps && out() != text; ++i)
      p.waitForReadyRead(100);
    return out() == text;
  }

  // Waits for the process to end; its exit code, or -1 when it did not end by itself with one.
  int waitForExit() {
    // Call it once per process, since waitForFinished also returns false for a process already
    // seen to have ended. Death by a signal is a CrashExit and gives -1, so a 0 after SIGTERM
    // shows that the program handled the signal and left by itself.
    if (!p.waitForFinished(waitSteps * 100) || p.exitStatus() != QProcess::NormalExit)
      return -1;
    return p.exitCode();
  }

  void signal(int sig) { ::kill(static_cast<pid_t>(p.processId()), sig); }

  QProcess p;

 private:
  std::string out_;
};

// For launches that write nothing, where there is no output to wait for.
bool waitForServing() {
  for (int i = 0; i < waitSteps; ++i) {
    if (answers())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class ProcessTest : public testenv::BundleHome {
 protected:
  void SetUp() override {
    BundleHome::SetUp();
    // The port is fixed, so a foreign server would answer in place of the process under test; the
    // test is skipped rather than failed.
    if (wire::Client(3990).connected())
      GTEST_SKIP() << "another program serves on port 3990";
  }

  const std::string ready = said(statusText(true, std::nullopt, true));
  const std::string noPowerPoint = said(statusText(true, std::nullopt, false));
};

TEST_F(ProcessTest, HeadlessItServesAndWritesWhatTheWindowWouldShow) {
  placePowerPoint();
  Lumbrevane app;
  ASSERT_TRUE(app.waitForOut(ready)) << app.out();
  EXPECT_TRUE(answers());
  // The executable lies in Contents/MacOS, so two steps up is Contents, which holds the manifest
  // the installed copy must equal.
  const fs::path shipped = fs::path(LUMBREVANE_EXE).parent_path().parent_path() / "Resources/manifest.xml";
  EXPECT_EQ(read(locations.manifestDest), read(shipped));
  EXPECT_NE(read(configHome / "autostart/app.lumbrevane.Lumbrevane.desktop").find(LUMBREVANE_EXE), std::string::npos);
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(app.out(), ready);
}

TEST_F(ProcessTest, ASecondLaunchReopensTheRunningInstanceAndEnds) {
  Lumbrevane first;
  ASSERT_TRUE(first.waitForOut(noPowerPoint)) << first.out();
  Lumbrevane second;
  EXPECT_EQ(second.waitForExit(), 0);
  // The second process hands over and stays silent; the first one writes its status a second time,
  // which is why the text is expected twice below.
  EXPECT_EQ(second.out(), "");
  EXPECT_TRUE(first.waitForOut(noPowerPoint + noPowerPoint)) << first.out();
  EXPECT_TRUE(answers());
}

TEST_F(ProcessTest, ALoginLaunchWritesNothingUntilReopened) {
  Lumbrevane login({"--login-item"});
  ASSERT_TRUE(waitForServing());
  Lumbrevane user;
  EXPECT_EQ(user.waitForExit(), 0);
  EXPECT_TRUE(login.waitForOut(noPowerPoint)) << login.out();
  login.signal(SIGTERM);
  EXPECT_EQ(login.waitForExit(), 0);
  EXPECT_EQ(login.out(), noPowerPoint);  // once: for the reopen, none for the launch
}

TEST_F(ProcessTest, UninstallFlagUndoesTheInstallationAndEnds) {
  placePowerPoint();
  // Puts the installation in place without running the program, so what is gone afterwards was
  // removed by the flag alone.
  placeInstallation("1.0-1");
  Lumbrevane app({"--uninstall"});
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(app.out(), "");
  EXPECT_FALSE(fs::exists(locations.manifestDest));
  EXPECT_FALSE(storedStamp());
  EXPECT_FALSE(fs::exists(configHome / "autostart/app.lumbrevane.Lumbrevane.desktop"));
}

TEST_F(ProcessTest, UninstallFlagDoesItsOwnWorkWhileAnInstanceRuns) {
  Lumbrevane running;
  ASSERT_TRUE(running.waitForOut(noPowerPoint)) << running.out();
  // Establishes that the running instance made the entry; otherwise its absence after the
  // uninstall would prove nothing.
  ASSERT_TRUE(fs::exists(configHome / "autostart/app.lumbrevane.Lumbrevane.desktop"));
  Lumbrevane uninstall({"--uninstall"});
  EXPECT_EQ(uninstall.waitForExit(), 0);
  EXPECT_FALSE(fs::exists(configHome / "autostart/app.lumbrevane.Lumbrevane.desktop"));
  EXPECT_TRUE(answers());
  EXPECT_EQ(running.out(), noPowerPoint);  // not asked to reopen
}

TEST_F(ProcessTest, StopSignalsEndTheProcessCleanly) {
  // Each round's process has to end before the next one starts, because both need the same port.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Lumbrevane app;
    ASSERT_TRUE(app.waitForOut(noPowerPoint)) << app.out();
    app.signal(sig);
    EXPECT_EQ(app.waitForExit(), 0);
  }
}

TEST_F(ProcessTest, InstallPutsTheBundleACommandAndAMenuEntryUnderThePrefix) {
  const fs::path prefix = root / "prefix";
  QProcess install;
  install.start(LUMBREVANE_CMAKE, {"--install", LUMBREVANE_BUILD_DIR, "--prefix", QString::fromStdString(prefix)});
  ASSERT_TRUE(install.waitForFinished(waitSteps * 100));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

  const fs::path entry = prefix / "share/applications/app.lumbrevane.Lumbrevane.desktop";
  const std::string text = read(entry);
  // The pattern is 7 characters long, line break and opening quote included. With a match at 100
  // the path starts at 107, and a closing quote at 140 gives 140 - 100 - 7 = 33 characters.
  const auto exec = text.find("\nExec=\"");
  ASSERT_NE(exec, std::string::npos) << text;
  const fs::path exe = text.substr(exec + 7, text.find('"', exec + 7) - exec - 7);
  // Resolving symbolic links lets the command be a link, as long as it ends at the executable the
  // menu entry names.
  EXPECT_EQ(fs::weakly_canonical(prefix / "bin/lumbrevane"), exe);
  EXPECT_EQ(exe.filename(), "Lumbrevane");
  EXPECT_EQ(exe.parent_path().filename(), "MacOS");
  const fs::path contents = exe.parent_path().parent_path();
  for (const fs::path& f : {contents / "Info.plist", contents / "Resources/manifest.xml",
                            contents / "Resources/web/index.html",
                            prefix / "share/icons/hicolor/scalable/apps/app.lumbrevane.Lumbrevane.svg",
                            prefix / "share/icons/hicolor/256x256/apps/app.lumbrevane.Lumbrevane.png"})
    EXPECT_TRUE(fs::is_regular_file(f)) << f;
  EXPECT_NE(text.find("\nIcon=app.lumbrevane.Lumbrevane\n"), std::string::npos);

  // Started by its command, the installed copy serves its own files.
  QProcess app;
  // Repeats the environment of the Lumbrevane class, which cannot be used here because it starts
  // the built executable and not the installed command.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    env.remove(v);
  app.setProcessEnvironment(env);
  app.start(QString::fromStdString((prefix / "bin/lumbrevane").string()), {});
  ASSERT_TRUE(app.waitForStarted());
  EXPECT_TRUE(waitForServing());
  // On Unix terminate sends SIGTERM, so the installed copy has to stop as cleanly as the built
  // one.
  app.terminate();
  EXPECT_TRUE(app.waitForFinished(waitSteps * 100));
  EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
}  // namespace lumbrevane

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);  // for QProcess
  return RUN_ALL_TESTS();
}
