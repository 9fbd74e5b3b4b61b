/*
 * Checks how the manifest gets from the app bundle into PowerPoint's wef folder, and when that
 * work is skipped. refreshManifest is the main entry: without PowerPoint, or with a stored stamp
 * equal to the computed one, it changes nothing; otherwise it clears the legacy manifest, installs
 * the new one and stores the stamp. The fixture lays out a small bundle under a temporary root,
 * and the tests vary one condition at a time. The stored stamp is the state that links one run to
 * the next, so it must change only after a successful installation.
 */
#include "setup/setup.h"

#include "platform/defaults.h"
#include "platform_temp_home.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrevane::Setup {
namespace {

namespace defaults = platform::defaults;
using testenv::TempHome;
namespace fs = std::filesystem;

// 56 bytes long, so with version 2.1 the stamp comes out as 2.1-56.
constexpr std::string_view manifest = "<?xml version=\"1.0\"?>\n<OfficeApp>lumbrevane</OfficeApp>\n";

// The caller passes the whole version entry, key and value, so a test can leave it out or give it
// another type.
std::string infoPlist(const std::string& versionEntry) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>CFBundleIdentifier</key><string>app.lumbrevane.Lumbrevane</string>\n" +
         versionEntry + "</dict>\n</plist>\n";
}

class ManifestTest : public TempHome {
protected:
  void SetUp() override {
    TempHome::SetUp();
    resources = root / "Lumbrevane.app/Contents/Resources";
    write(resources / "manifest.xml", manifest);
    // Info.plist sits in Contents, one level above Resources, which is where paths() looks for it.
    write(resources.parent_path() / "Info.plist", infoPlist("<key>CFBundleVersion</key><string>2.1</string>\n"));
    p = paths(home, resources);
  }

public:
  void placePowerPoint() {
    write(dataHome / "applications/com.microsoft.Powerpoint.desktop", desktopEntry());
  }

  std::optional<std::string> storedStamp() { return defaults::stringForKey(std::string(stampKey)); }

  std::string expectedStamp() { return "2.1-" + std::to_string(manifest.size()); }

  fs::path legacy() { return p.wefDir / "zel-ruzuv.xml"; }

  fs::path resources;
  Paths p;
};

TEST_F(ManifestTest, PathsFollowFromHomeAndResources) {
  // The trailing slash matters: the parent_path of ".../Resources/" is ".../Resources", so taking
  // the parent without care would place Info.plist inside Resources and not in Contents.
  auto q = paths("/Users/ann", "/Apps/Lumbrevane.app/Contents/Resources/");
  EXPECT_EQ(q.home, fs::path("/Users/ann"));
  EXPECT_EQ(q.wefDir, fs::path("/Users/ann/Library/Containers/com.microsoft.Powerpoint/Data/Documents/wef"));
  EXPECT_EQ(q.manifestDest, q.wefDir / "lumbrevane.xml");
  EXPECT_EQ(q.manifestResource, fs::path("/Apps/Lumbrevane.app/Contents/Resources/manifest.xml"));
  EXPECT_EQ(q.infoPlist, fs::path("/Apps/Lumbrevane.app/Contents/Info.plist"));
}

TEST_F(ManifestTest, PowerPointIsFoundByItsDesktopEntry) {
  EXPECT_FALSE(powerPointFound());
  placePowerPoint();
  EXPECT_TRUE(powerPointFound());
}

TEST_F(ManifestTest, StampIsVersionDashByteCount) {
  struct Case {
    const char* name;
    std::optional<std::string> plist; // none: no Info.plist
    bool manifestReadable;
    std::string expected;
  };
  const std::string size = std::to_string(manifest.size());
  // A missing version, a version that is not a string and a missing Info.plist all fall back to 0.
  // An unreadable manifest counts as 0 bytes, so manifestStamp still returns a stamp and does not
  // throw.
  const Case cases[] = {
      {"version and manifest", infoPlist("<key>CFBundleVersion</key><string>2.1</string>\n"), true, "2.1-" + size},
      {"version absent", infoPlist(""), true, "0-" + size},
      {"version a number", infoPlist("<key>CFBundleVersion</key><integer>21</integer>\n"), true, "0-" + size},
      {"no Info.plist", {}, true, "0-" + size},
      {"manifest unreadable", infoPlist("<key>CFBundleVersion</key><string>2.1</string>\n"), false, "2.1-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed first, so no case inherits a file from the one before.
    fs::remove_all(p.infoPlist);
    fs::remove_all(p.manifestResource);
    if (c.plist)
      write(p.infoPlist, *c.plist);
    if (c.manifestReadable)
      write(p.manifestResource, manifest);
    EXPECT_EQ(manifestStamp(p), c.expected);
  }
}

TEST_F(ManifestTest, FirstInstallCreatesTheMissingFoldersAndStoresTheStamp) {
  placePowerPoint();
  // Guards the premise: with Library already there, the test would not show that the whole folder
  // chain gets created.
  ASSERT_FALSE(fs::exists(home / "Library"));

  refreshManifest(p);

  EXPECT_EQ(read(p.manifestDest), manifest);
  EXPECT_EQ(list(p.wefDir), std::vector<std::string>{"lumbrevane.xml"});
  EXPECT_EQ(storedStamp(), expectedStamp());
}

TEST_F(ManifestTest, NothingHappensWithoutPowerPoint) {
  // The old file and the differing stamp would both change if the refresh ran, so their survival
  // shows that the PowerPoint check comes before the legacy removal too.
  write(legacy(), "old");
  defaults::setString(std::string(stampKey), "1.0-5");

  refreshManifest(p);

  EXPECT_EQ(list(p.wefDir), std::vector<std::string>{"zel-ruzuv.xml"});
  EXPECT_EQ(storedStamp(), "1.0-5");
}

TEST_F(ManifestTest, AnEqualStampRunsNothingEvenWithTheManifestGone) {
  placePowerPoint();
  write(legacy(), "old");
  // With the stamps equal, the legacy file stays and the missing lumbrevane.xml is not restored:
  // the decision rests on the stamp, not on what the wef folder holds.
  defaults::setString(std::string(stampKey), expectedStamp());

  refreshManifest(p);

  EXPECT_EQ(list(p.wefDir), std::vector<std::string>{"zel-ruzuv.xml"});
}

TEST_F(ManifestTest, TheSameBytesInPlaceAreNotWrittenButTheStampIsStored) {
  placePowerPoint();
  write(p.manifestDest, manifest);
  // A differing stamp gets past the equal-stamp shortcut, which leaves the comparison of the bytes
  // as the reason for not writing.
  defaults::setString(std::string(stampKey), "1.0-5");
  struct stat before {};
  ASSERT_EQ(::stat(p.manifestDest.c_str(), &before), 0);

  refreshManifest(p);

  struct stat after {};
  ASSERT_EQ(::stat(p.manifestDest.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino); // an atomic write would have put a new file in place
  EXPECT_EQ(storedStamp(), expectedStamp());
}

TEST_F(ManifestTest, DifferentBytesInPlaceAreReplaced) {
  placePowerPoint();
  // Equal length means that comparing sizes alone would miss the difference. installManifest is
  // called directly, so no stamp is involved.
  write(p.manifestDest, std::string(manifest.size(), 'x')); // same length, other bytes

  installManifest(p);

  EXPECT_EQ(read(p.manifestDest), manifest);
  EXPECT_EQ(list(p.wefDir), std::vector<std::string>{"lumbrevane.xml"});
}

TEST_F(ManifestTest, TheLegacyManifestIsRemovedBeforeInstalling) {
  placePowerPoint();
  write(legacy(), "old");
  refreshManifest(p);
  EXPECT_EQ(list(p.wefDir), std::vector<std::string>{"lumbrevane.xml"});
}

TEST_F(ManifestTest, RemovingAnAbsentLegacyManifestTouchesNothing) {
  // The folder chain must not be created just to look for a file in it.
  removeOldManifest(p);
  EXPECT_FALSE(fs::exists(home / "Library"));
}

// Makes the legacy manifest one that cannot be removed, for a test run by any user.
class Unremovable {
public:
  // The legacy path becomes a folder holding locked/item. As long as item cannot be deleted,
  // neither locked nor the legacy folder can be emptied, so even a recursive removal fails.
  explicit Unremovable(const fs::path& legacy) : locked_(legacy / "locked") {
    TempHome::write(locked_ / "item", "old");
    if (::geteuid() != 0) {
      // Deleting an entry needs write permission on its folder, so read and execute alone protect
      // item from an ordinary user.
      fs::permissions(locked_, fs::perms::owner_read | fs::perms::owner_exec);
      ok_ = true;
      return;
    }
    // Root may remove anything from a writable folder, but not an immutable file.
    int fd = ::open((locked_ / "item").c_str(), O_RDONLY);
    int flags = 0;
    // The current flags are read first and one bit is added, which keeps the others. If the file
    // system or the process's rights do not allow this, ok_ stays false and the test is skipped.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0)
      ::close(fd);
  }
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;
  // Undoes the lock so that the temporary tree can be deleted. It runs when the test body ends,
  // also on a skip or a failed assertion, and the error_code overload keeps permissions() from
  // throwing out of a destructor.
  ~Unremovable() {
    std::error_code ec;
    fs::permissions(locked_, fs::perms::owner_all, ec);
    int fd = ::open((locked_ / "item").c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
      ::close(fd);
  }
  bool ok() const { return ok_; }

private:
  fs::path locked_;
  bool ok_ = false;
};

TEST_F(ManifestTest, ALegacyManifestThatCannotBeRemovedStaysAndTheInstallationGoesOn) {
  placePowerPoint();
  Unremovable lock(legacy());
  if (!lock.ok())
    GTEST_SKIP() << "this file system cannot make a file unremovable for this user";

  refreshManifest(p);

  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_EQ(read(p.manifestDest), manifest);
  EXPECT_EQ(storedStamp(), expectedStamp());
}

// The failing step's error reaches the caller with the system's message, and the stored stamp stays.
TEST_F(ManifestTest, FailuresThrowTheFailingStepsErrorAndKeepTheStamp) {
  struct Case {
    const char* name;
    void (*prepare)(ManifestTest& t);
    std::errc expected;
  };
  // The second case has two faults at once and expects the folder's error, which fixes the order:
  // the wef folder is created before the resource is read. In the last case the destination is
  // itself a folder, so the write is what fails.
  const Case cases[] = {
      {"wef folder not creatable", [](ManifestTest& t) { write(t.home / "Library", "a file"); },
       std::errc::not_a_directory},
      {"wef folder not creatable and no resource",
       [](ManifestTest& t) {
         write(t.home / "Library", "a file");
         fs::remove(t.p.manifestResource);
       },
       std::errc::not_a_directory},
      {"resource unreadable", [](ManifestTest& t) { fs::remove(t.p.manifestResource); },
       std::errc::no_such_file_or_directory},
      {"write refused", [](ManifestTest& t) { write(t.p.manifestDest / "occupied", "x"); },
       std::errc::is_a_directory},
  };
  placePowerPoint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left in home. The desktop entry is placed once before the loop
    // and has to outlast this, since without it refreshManifest would return without an error.
    fs::remove_all(home);
    fs::create_directories(home);
    write(p.manifestResource, manifest);
    defaults::setString(std::string(stampKey), "1.0-5");
    c.prepare(*this);
    try {
      refreshManifest(p);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      // Comparing two error_code values compares the category as well as the number, so the
      // generic category is required. The message must be the bare system text, with no prefix
      // such as a path.
      EXPECT_EQ(e.code(), std::make_error_code(c.expected));
      EXPECT_STREQ(e.what(), std::strerror(static_cast<int>(c.expected)));
    }
    EXPECT_EQ(storedStamp(), "1.0-5");
  }
}

} // namespace
} // namespace lumbrevane::Setup
