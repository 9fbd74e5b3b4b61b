// The real executable in a copy of its bundle with something broken: the launch goes on, says what it found,
// and keeps serving; nothing crashes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <QProcess>

#include "app/status_text.h"
#include "platform/defaults.h"
#include "platform_temp_home.h"
#include "wire.h"

namespace lumbrevane {
namespace {

namespace fs = std::filesystem;

// launchSays() compares the whole standard output with this text, so both line ends count.
std::string said(const StatusText& t) { return t.headline + "\n" + t.paragraph + "\n"; }

// Each test damages its own copy of the bundle before launchSays() starts it, and TearDown() ends
// the process. The port is fixed, so two of these tests cannot run at the same time.
class BrokenBundle : public testenv::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Otherwise that program could answer the requests below. A skip leaves SetUp() here and
    // passes over the test body, yet TearDown() still runs, with `app` never started.
    if (wire::Client(3990).connected()) GTEST_SKIP() << "another program serves on port 3990";
    const auto runtime = root / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setEnv("XDG_RUNTIME_DIR", runtime.string());
    bundle = root / "Lumbrevane.app";
    // Three parents up from Contents/MacOS/Lumbrevane is the bundle folder itself.
    fs::copy(fs::path(LUMBREVANE_EXE).parent_path().parent_path().parent_path(), bundle, fs::copy_options::recursive);
    resources = bundle / "Contents/Resources";
    write(dataHome / "applications/com.microsoft.Powerpoint.desktop",
          "[Desktop Entry]\nType=Application\nName=PowerPoint\nExec=/bin/true\n");
  }

  // Runs the copied executable headless until it has said `expected` (20 s at most); true when it did.
  bool launchSays(const std::string& expected) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    app.setProcessEnvironment(env);
    app.start(QString::fromStdString((bundle / "Contents/MacOS/Lumbrevane").string()), {});
    app.waitForStarted();
    // Output may come in pieces and is gathered over 200 rounds of 100 ms. Only exact equality
    // ends the loop early, so an extra line that arrives with the expected text makes this return
    // false.
    for (int i = 0; i < 200 && out != expected; ++i) {
      app.waitForReadyRead(100);
      out += app.readAllStandardOutput().toStdString();
    }
    return out == expected;
  }

  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
      EXPECT_TRUE(app.waitForFinished(10'000));
      // Death by the signal itself would count as a crash exit, so the program has to handle
      // SIGTERM and leave normally.
      EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    }
    TempHome::TearDown();
  }

  static int get(const char* target) { return wire::exchange(3990, std::string("GET ") + target + " HTTP/1.1\r\n\r\n").status; }

  fs::path bundle, resources;
  QProcess app;
  std::string out;
  const std::string ready = said(statusText(true, std::nullopt, true));
};

TEST_F(BrokenBundle, CorruptDefaultsStoreReadsAsEmptyAndIsReplaced) {
  // The explicit length keeps the zero byte at the front, where a plain literal would end as an
  // empty string.
  write(platform::defaults::storeLocation(), std::string("\x00\xff[[broken\n=\x01", 14));
  ASSERT_TRUE(launchSays(ready)) << out;
  EXPECT_TRUE(platform::defaults::stringForKey("installedManifest").has_value());
  EXPECT_EQ(get("/"), 200);
}

TEST_F(BrokenBundle, UnreadableManifestResourceIsReportedAndTheServerStillServes) {
  fs::remove(resources / "manifest.xml");
  fs::create_directory(resources / "manifest.xml");  // unreadable even for root
  ASSERT_TRUE(launchSays(said(statusText(true, std::string("Is a directory"), true)))) << out;
  // The stamp is stored only after a successful installation, so the next launch tries again.
  EXPECT_FALSE(platform::defaults::stringForKey("installedManifest").has_value());
  EXPECT_EQ(get("/"), 200);
}

TEST_F(BrokenBundle, MissingWebFolderServesNotFound) {
  fs::remove_all(resources / "web");
  ASSERT_TRUE(launchSays(ready)) << out;
  EXPECT_EQ(get("/"), 404);
  EXPECT_EQ(wire::exchange(3990, "POST /relay/send HTTP/1.1\r\n\r\n").body, R"({"rev":1})");
}

TEST_F(BrokenBundle, MissingInfoPlistStampsVersionZero) {
  fs::remove(bundle / "Contents/Info.plist");
  ASSERT_TRUE(launchSays(ready)) << out;
  const auto stamp = platform::defaults::stringForKey("installedManifest");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->rfind("0-", 0), 0u) << *stamp;
}

TEST_F(BrokenBundle, PortHeldByAnotherProgramGivesThePortParagraphAndTheProcessStaysUp) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;  // earlier tests leave connections of this port in TIME_WAIT
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3990);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Linux lets two sockets with SO_REUSEADDR bind one port as long as neither listens, so it is
  // the listening that makes the server's bind fail.
  ASSERT_EQ(::listen(holder, 8), 0);
  const auto start = std::chrono::steady_clock::now();
  const bool saidPort = launchSays(said(statusText(false, std::nullopt, true)));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(holder);
  // Checked after the close, because a failed ASSERT leaves the test at once and would keep the
  // port taken for later tests.
  ASSERT_TRUE(saidPort) << out;
  EXPECT_GE(took, std::chrono::milliseconds(4500));  // nine pauses of 0.5 s between ten attempts
  EXPECT_FALSE(app.waitForFinished(500));            // still running without a server
}

}  // namespace
}  // namespace lumbrevane
