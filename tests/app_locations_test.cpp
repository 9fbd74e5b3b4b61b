/*
 * Pins what computeLocations derives from two strings, the executable's path and the home folder,
 * and that dot components in the first do not reach the results. fs::path values compare component
 * by component without looking at the disk, so a leftover dot would fail here even where it names
 * the same folder.
 */
#include "app/locations.h"

#include <gtest/gtest.h>

namespace lumbrevane {
namespace {

namespace fs = std::filesystem;

TEST(Locations, FollowFromExecutableAndHome) {
  const Locations l = computeLocations("/Applications/Lumbrevane.app/Contents/MacOS/Lumbrevane", "/Users/ann");
  EXPECT_EQ(PORT, 3990);
  EXPECT_EQ(l.resources, fs::path("/Applications/Lumbrevane.app/Contents/Resources"));
  EXPECT_EQ(l.webRoot, fs::path("/Applications/Lumbrevane.app/Contents/Resources/web"));
  EXPECT_EQ(l.manifestResource, fs::path("/Applications/Lumbrevane.app/Contents/Resources/manifest.xml"));
  EXPECT_EQ(l.infoPlist, fs::path("/Applications/Lumbrevane.app/Contents/Info.plist"));
  EXPECT_EQ(l.home, fs::path("/Users/ann"));
  EXPECT_EQ(l.wefDir, fs::path("/Users/ann/Library/Containers/com.microsoft.Powerpoint/Data/Documents/wef"));
  EXPECT_EQ(l.manifestDest,
            fs::path("/Users/ann/Library/Containers/com.microsoft.Powerpoint/Data/Documents/wef/lumbrevane.xml"));
}

TEST(Locations, DotComponentsAreResolved) {
  // In the second spelling the parent of Contents/./MacOS is "Contents/.", so climbing by
  // parent_path alone would stop one level short of the bundle.
  for (const char* exe : {"/opt/x/../Lumbrevane.app/Contents/MacOS/./Lumbrevane",
                          "/opt/Lumbrevane.app/Contents/./MacOS/Lumbrevane"}) {
    SCOPED_TRACE(exe);
    const Locations l = computeLocations(exe, "/home/ann");
    const fs::path bundle = "/opt/Lumbrevane.app";
    EXPECT_EQ(l.webRoot, bundle / "Contents/Resources/web");
    EXPECT_EQ(l.infoPlist, bundle / "Contents/Info.plist");
  }
}

}  // namespace
}  // namespace lumbrevane
