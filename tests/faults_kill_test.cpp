// A process killed at any moment of a write leaves the old or the new file, whole, never a torn one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>

#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/login_item.h"
#include "platform_temp_home.h"
#include "setup/setup.h"

namespace lumbrevane {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;

// Runs `step(i)` for i = 0, 1, 2... in a child until it is killed at a random moment, `rounds` times;
// after each kill `check()` looks at what was left.
void killDuring(const std::function<void(unsigned)>& step, const std::function<void()>& check, int rounds = 60) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay(0, 3000);
  for (int r = 0; r < rounds; ++r) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = r % 2;; ++i) step(i);
    }
    ::usleep(static_cast<useconds_t>(delay(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    check();
    if (::testing::Test::HasFailure()) return;
  }
}

class KilledWrite : public TempHome {};

TEST_F(KilledWrite, InstalledManifestIsOldOrNewWhole) {
  const auto res = root / "Resources";
  const std::string a(200'000, 'a'), b(300'000, 'b');
  const auto p = Setup::paths(home, res);
  killDuring(
      [&](unsigned i) {
        write(p.manifestResource, i % 2 ? b : a);
        Setup::installManifest(p);
      },
      [&] {
        if (!fs::exists(p.manifestDest)) return;  // killed before the first install finished
        const std::string got = platform::readFile(p.manifestDest);
        EXPECT_TRUE(got == a || got == b) << "torn manifest of " << got.size() << " bytes";
      });
}

TEST_F(KilledWrite, DefaultsStoreKeepsAWholeValue) {
  const std::string a(5'000, 'a'), b(9'000, 'b');
  killDuring([&](unsigned i) { platform::defaults::setString("installedManifest", i % 2 ? b : a); },
             [&] {
               const auto v = platform::defaults::stringForKey("installedManifest");
               EXPECT_TRUE(!v || *v == a || *v == b) << "torn value of " << v->size() << " bytes";
             });
}

TEST_F(KilledWrite, AutostartEntryIsWholeOrAbsent) {
  killDuring(
      [&](unsigned i) {
        if (i % 2) platform::loginItem::unregisterApp();
        else platform::loginItem::registerApp();
      },
      [&] {
        if (!fs::exists(platform::loginItem::entryLocation())) return;
        EXPECT_EQ(platform::loginItem::status(), platform::loginItem::Status::enabled);
      });
}

}  // namespace
}  // namespace lumbrevane
