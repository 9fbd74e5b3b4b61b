/*
 * Looks up applications by identifier through desktop entries placed in the fixture's temporary
 * XDG data folders, then launches one. The lookup tests vary which folders hold an entry and what
 * it says, and expect the path of the entry that wins, or nothing. The launch test follows the
 * full path from identifier to entry to running script, and sees the effect through a marker file.
 */
#include "platform/workspace.h"

#include "platform_temp_home.h"

#include <chrono>
#include <thread>

namespace lumbrevane::platform {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;
using WorkspaceTest = TempHome;

// The matching file is this identifier with ".desktop" added, in an "applications" folder.
constexpr const char* powerPoint = "com.microsoft.Powerpoint";

TEST_F(WorkspaceTest, FindsTheDesktopEntryTheWayTheDesktopDoes) {
  const fs::path userEntry = dataHome / "applications/com.microsoft.Powerpoint.desktop";
  const fs::path systemEntry = systemData / "applications/com.microsoft.Powerpoint.desktop";
  struct Case {
    const char* name;
    std::optional<std::string> user, system; // entry contents, none for no file
    std::optional<fs::path> expected;
  };
  // The user's entry decides even when it yields nothing: with Hidden=true it masks the
  // system-wide entry, and the search does not fall through to it.
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"user's", desktopEntry(), {}, userEntry},
      {"system-wide", {}, desktopEntry(), systemEntry},
      {"user's before system-wide", desktopEntry(), desktopEntry(), userEntry},
      {"hidden by the user", desktopEntry("Hidden=true\n"), desktopEntry(), {}},
      {"not an application", "[Desktop Entry]\nType=Link\nName=Test\nURL=https://example.com/\n", {}, {}},
      {"not a desktop entry", "garbage\n", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees go before each case, so an entry from the previous one cannot be found again.
    fs::remove_all(dataHome);
    fs::remove_all(systemData);
    if (c.user)
      write(userEntry, *c.user);
    if (c.system)
      write(systemEntry, *c.system);
    EXPECT_EQ(urlForApplication(powerPoint), c.expected);
  }
}

TEST_F(WorkspaceTest, EachSearchedFolderCounts) {
  // Several system folders in order, the first missing; without XDG_DATA_HOME the user's is ~/.local/share.
  const fs::path second = root / "second";
  // A relative folder in the list is to be skipped, as is the missing one, so the search has to
  // reach the third element.
  setEnv("XDG_DATA_DIRS", (root / "missing").string() + ":relative/ignored:" + second.string());
  write(second / "applications/com.microsoft.Powerpoint.desktop", desktopEntry());
  EXPECT_EQ(urlForApplication(powerPoint), second / "applications/com.microsoft.Powerpoint.desktop");

  // The entry in second still exists, so this also shows that the default user folder comes before
  // the system ones.
  setEnv("XDG_DATA_HOME", std::nullopt);
  write(home / ".local/share/applications/com.microsoft.Powerpoint.desktop", desktopEntry());
  EXPECT_EQ(urlForApplication(powerPoint), home / ".local/share/applications/com.microsoft.Powerpoint.desktop");
}

TEST_F(WorkspaceTest, ADashInTheIdentifierMayBeASubfolder) {
  // The path below "applications" gives the identifier with each slash turned into a dash:
  // org.example/viewer.desktop becomes org.example-viewer.
  write(dataHome / "applications/org.example/viewer.desktop", desktopEntry());
  EXPECT_EQ(urlForApplication("org.example-viewer"), dataHome / "applications/org.example/viewer.desktop");
}

// The entry appears and disappears within one process, so an answer remembered from an earlier
// call would fail here.
TEST_F(WorkspaceTest, AskedAfreshAtEveryCall) {
  const fs::path entry = dataHome / "applications/com.microsoft.Powerpoint.desktop";
  EXPECT_FALSE(urlForApplication(powerPoint));
  write(entry, desktopEntry());
  EXPECT_EQ(urlForApplication(powerPoint), entry);
  fs::remove(entry);
  EXPECT_FALSE(urlForApplication(powerPoint));
}

TEST_F(WorkspaceTest, OpenApplicationLaunchesTheEntryWithoutWaiting) {
  const fs::path marker = root / "launched";
  const fs::path script = root / "app.sh";
  write(script, "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  // The script is created without execute permission and could not be launched without this.
  fs::permissions(script, fs::perms::owner_all);
  write(dataHome / "applications/com.microsoft.Powerpoint.desktop", desktopEntry("", script.string()));

  auto location = urlForApplication(powerPoint);
  ASSERT_TRUE(location);
  openApplication(*location);

  // The launch is not awaited by the call; this waits for its effect, with an upper bound for a broken run.
  for (int i = 0; i < 1000 && read(marker) != "started\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop allows about ten seconds, 1000 rounds of 10 ms. It compares the content rather than
  // the file's existence, because the shell creates the marker before echo writes to it.
  EXPECT_EQ(read(marker), "started\n");
}

TEST_F(WorkspaceTest, OpeningSomethingThatIsNotThereIsQuiet) {
  // Nothing is compared: the test passes when both calls return, and an exception from either
  // would fail it.
  openApplication(root / "missing.desktop");
  openURL("not a url");
}

} // namespace
} // namespace lumbrevane::platform
