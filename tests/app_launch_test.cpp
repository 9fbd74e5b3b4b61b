/*
 * Runs finishLaunching() inside the test process, with real services on a temporary home and
 * bundle, and judges a launch by the order of its service calls, the LaunchState it returns and
 * what it leaves on disk. A test first prepares files, stamp and port, then calls launch(), which
 * wraps the services so that they write their names to the shared `log`. The log grows until it is
 * cleared, and build() replaces both server and services, so changes to `services` must follow it.
 */
#include "app/launch.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app_bundle_home.h"
#include "wire.h"

namespace lumbrevane {
namespace {

namespace fs = std::filesystem;

using testenv::BundleHome;
using Log = std::vector<std::string>;
using namespace std::chrono_literals;

template <class R, class... A>
void wrap(std::function<R(A...)>& f, Log& log, const char* name) {
  // The old function is copied into `inner` before `f` is overwritten, so the wrapper calls the
  // real service and not itself. `log` is held by reference and must outlive the wrapper. A
  // service that throws has already left its name.
  f = [inner = f, &log, name](A... a) -> R {
    log.emplace_back(name);
    return inner(a...);
  };
}

// The same services, each writing its name to `log` before it runs.
Services logged(Services s, Log& log) {
  // Only the parameter's copy is wrapped: the fixture's own `services` stay bare, so a second
  // launch in one test does not log each call twice.
  wrap(s.uninstall, log, "uninstall");
  wrap(s.stopOldZELRuzuv, log, "stopOldZELRuzuv");
  wrap(s.startServer, log, "startServer");
  wrap(s.pause, log, "pause");
  wrap(s.manifestStamp, log, "manifestStamp");
  wrap(s.powerPointFound, log, "powerPointFound");
  wrap(s.storedStamp, log, "storedStamp");
  wrap(s.storeStamp, log, "storeStamp");
  wrap(s.removeOldManifest, log, "removeOldManifest");
  wrap(s.installManifest, log, "installManifest");
  wrap(s.registerLoginItem, log, "registerLoginItem");
  return s;
}

// The order when PowerPoint is found, the stamp differs and the first start succeeds, hence no
// "pause". The stamp is stored after the installation, never before. Tests below cut this list by
// position, so a new step may shift their offsets.
const Log fullLaunch = {"stopOldZELRuzuv", "startServer",       "manifestStamp",   "powerPointFound",
                        "storedStamp",     "removeOldManifest", "installManifest", "storeStamp",
                        "registerLoginItem", "showWindow"};

class LaunchTest : public BundleHome {
 protected:
  // Runs the sequence with the real services, logged; the state it leaves.
  LaunchState launch(std::vector<std::string> args = {"/x/Lumbrevane"}, bool atLogin = false) {
    LaunchState state;
    state.launchedAtLogin = atLogin;
    // Showing the window and terminating are only logged, so the test needs no display and its
    // process lives on.
    finishLaunching(state, logged(services, log), args, [this] { log.emplace_back("showWindow"); },
                    [this] { log.emplace_back("terminate"); });
    return state;
  }

  // A port that is taken until `blocker` closes.
  std::uint16_t blockPort() {
    // Port 0 lets the system choose a free one, and this constructor also binds and listens, so
    // the port is taken from here on.
    blocker.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return blocker->local_endpoint().port();
  }

  Log log;
  // Declared before `blocker`, since members are destroyed in reverse order and the acceptor must
  // go before its context.
  boost::asio::io_context io;
  std::optional<boost::asio::ip::tcp::acceptor> blocker;
};

TEST(UninstallFlag, MatchesOnlyTheWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool flag;
  } cases[] = {
      {{"/x/Lumbrevane", "--uninstall"}, true},
      {{"/x/Lumbrevane", "--login-item", "--uninstall"}, true},
      {{"--uninstall"}, true},  // the program path counts too
      {{"/x/Lumbrevane", "--uninstallx"}, false},
      {{"/x/Lumbrevane", "--uninstall=yes"}, false},
      {{"/x/Lumbrevane", "-uninstall"}, false},
      {{"/x/Lumbrevane", "--UNINSTALL"}, false},
      {{"/x/Lumbrevane", " --uninstall"}, false},
      {{"/x/Lumbrevane"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(hasUninstallFlag(c.args), c.flag);
  }
}

TEST_F(LaunchTest, UninstallFlagUninstallsAndTerminatesOnly) {
  // With PowerPoint present, a launch that wrongly went on would have a manifest to install and
  // would show it in the log.
  placePowerPoint();
  placeInstallation(stamp());
  write(legacyAgent(), "agent");

  const LaunchState state = launch({"/x/Lumbrevane", "--uninstall"});

  EXPECT_EQ(log, (Log{"uninstall", "terminate"}));
  EXPECT_FALSE(state.serverOK);
  EXPECT_FALSE(fs::exists(locations.manifestDest));
  EXPECT_FALSE(storedStamp());
  EXPECT_FALSE(loginItemEnabled());
  EXPECT_TRUE(fs::exists(legacyAgent()));  // no legacy clean-up either
}

TEST_F(LaunchTest, AnArgumentThatOnlyBeginsWithTheFlagLaunchesNormally) {
  placePowerPoint();
  const LaunchState state = launch({"/x/Lumbrevane", "--uninstall-later"});
  EXPECT_EQ(log, fullLaunch);
  EXPECT_TRUE(state.serverOK);
}

TEST_F(LaunchTest, FirstLaunchWithPowerPointInstallsEverythingInOrder) {
  placePowerPoint();
  write(legacyManifest(), "old");
  write(legacyAgent(), "agent");

  const LaunchState state = launch();

  EXPECT_EQ(log, fullLaunch);
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(state.serverOK);
  EXPECT_FALSE(state.manifestError);
  // The server was built with port 0, so only port() knows which one it got.
  EXPECT_EQ(wire::exchange(server->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
  EXPECT_FALSE(fs::exists(legacyAgent()));
  EXPECT_FALSE(fs::exists(legacyManifest()));
  EXPECT_EQ(read(locations.manifestDest), manifest);
  // The manifest has 50 bytes, so the stamp is "3.2-50".
  EXPECT_EQ(storedStamp(), stamp());
  EXPECT_TRUE(loginItemEnabled());
}

TEST_F(LaunchTest, StoredStampDecidesWhetherTheManifestIsInstalled) {
  struct Case {
    std::optional<std::string> stored;
    bool installs;
  } cases[] = {{std::nullopt, true}, {"3.1-10", true}, {"3.2-" + std::to_string(manifest.size()), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("none"));
    log.clear();
    // Each case needs a server that has not been started yet.
    build(0);
    fs::remove_all(locations.wefDir);
    fs::remove_all(configHome);
    placePowerPoint();
    write(legacyManifest(), "old");
    if (c.stored)
      platform::defaults::setString("installedManifest", *c.stored);

    const LaunchState state = launch();

    const bool installed = std::find(log.begin(), log.end(), "installManifest") != log.end();
    const bool removed = std::find(log.begin(), log.end(), "removeOldManifest") != log.end();
    const bool stored = std::find(log.begin(), log.end(), "storeStamp") != log.end();
    EXPECT_EQ(installed, c.installs);
    EXPECT_EQ(removed, c.installs);
    EXPECT_EQ(stored, c.installs);
    // The stamp alone decides: in the last case the manifest is missing, yet a matching "3.2-50"
    // means that it is not put back.
    EXPECT_EQ(fs::exists(locations.manifestDest), c.installs);
    EXPECT_EQ(fs::exists(legacyManifest()), !c.installs);
    EXPECT_EQ(storedStamp(), stamp());
    EXPECT_FALSE(state.manifestError);
    EXPECT_EQ(log.back(), "showWindow");
  }
}

TEST_F(LaunchTest, FailedInstallationIsReportedAndLeavesTheStamp) {
  placePowerPoint();
  platform::defaults::setString("installedManifest", "1.0-1");
  // A plain file at this path makes creating the folder fail, so installManifest() throws before
  // anything is stored.
  write(locations.wefDir, "a file where the folder belongs");

  const LaunchState state = launch();

  ASSERT_TRUE(state.manifestError);
  EXPECT_FALSE(state.manifestError->empty());
  EXPECT_EQ(storedStamp(), "1.0-1");
  EXPECT_TRUE(state.serverOK);
  // The rest of the launch goes on.
  EXPECT_EQ(std::vector(log.end() - 2, log.end()), (Log{"registerLoginItem", "showWindow"}));
  EXPECT_TRUE(loginItemEnabled());
}

TEST_F(LaunchTest, WithoutPowerPointTheManifestStepOnlyFormsTheStamp) {
  write(legacyManifest(), "old");

  const LaunchState state = launch();

  // The stamp is formed before PowerPoint is looked for, so it appears here, while the stored one
  // is never read.
  EXPECT_EQ(log, (Log{"stopOldZELRuzuv", "startServer", "manifestStamp", "powerPointFound", "registerLoginItem",
                      "showWindow"}));
  EXPECT_FALSE(state.manifestError);
  EXPECT_TRUE(fs::exists(legacyManifest()));
  EXPECT_FALSE(fs::exists(locations.manifestDest));
  EXPECT_FALSE(storedStamp());
}

TEST_F(LaunchTest, TenFailedStartsPauseNineTimesAndTheLaunchGoesOn) {
  build(blockPort());
  placePowerPoint();

  const LaunchState state = launch();

  EXPECT_FALSE(state.serverOK);
  EXPECT_EQ(std::count(log.begin(), log.end(), "startServer"), 10);
  // The fixture records the pauses instead of waiting; in a real launch they would add up to 4.5
  // s.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(9, 500ms));
  // Entry 0 is stopOldZELRuzuv. Ten starts and nine pauses fill entries 1 to 19, and no pause
  // follows the tenth start.
  Log starts(log.begin() + 1, log.begin() + 20);
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(starts[i], i % 2 == 0 ? "startServer" : "pause") << i;
  EXPECT_EQ(std::vector(log.begin() + 20, log.end()),
            std::vector(fullLaunch.begin() + 2, fullLaunch.end()));
}

TEST_F(LaunchTest, StartSucceedsOnceThePortIsFreed) {
  const std::uint16_t port = blockPort();
  build(port);
  // Set after build(), which would put its own recorder back. The port is freed during the second
  // pause, so starts one and two fail and the third succeeds on the same Server object.
  services.pause = [this](std::chrono::milliseconds d) {
    pauses.push_back(d);
    if (pauses.size() == 2)
      blocker->close();
  };

  const LaunchState state = launch();

  EXPECT_TRUE(state.serverOK);
  EXPECT_EQ(std::count(log.begin(), log.end(), "startServer"), 3);
  EXPECT_EQ(pauses.size(), 2u);
  EXPECT_EQ(wire::exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
}

TEST_F(LaunchTest, LoginLaunchRunsEverythingButShowsNoWindow) {
  placePowerPoint();
  const LaunchState state = launch({"/x/Lumbrevane", "--login-item"}, true);
  // Everything except the last entry, showWindow.
  EXPECT_EQ(log, Log(fullLaunch.begin(), fullLaunch.end() - 1));
  EXPECT_TRUE(state.serverOK);
  EXPECT_EQ(storedStamp(), stamp());
}

}  // namespace
}  // namespace lumbrevane
