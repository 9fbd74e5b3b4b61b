/*
 * Exercises a string store through setString(), stringForKey() and removeKey(), with its file
 * under the config folder of a temporary home. The writing calls return an error that is false on
 * success, hence EXPECT_FALSE around them, while a read shows trouble only as an absent value.
 */
#include "platform/defaults.h"

#include "platform_temp_home.h"

namespace lumbrevane::platform::defaults {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;
using DefaultsTest = TempHome;

TEST_F(DefaultsTest, StoredUnderTheConfigFolder) {
  // Two steps up: the file lies in a folder of its own directly below the config folder.
  EXPECT_EQ(storeLocation().parent_path().parent_path(), configHome);
  setEnv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(storeLocation().parent_path().parent_path(), home / ".config");
}

TEST_F(DefaultsTest, ValuesReadBackUnchangedFromTheStore) {
  // Blanks at the ends, line breaks, backslashes and the characters "#;[]=" could be taken for
  // syntax in a text store, so they show whether values are escaped.
  const std::string values[] = {"2.1-980", "", " leading and trailing ", "line\nbreak\ttab\\back", "#;[x]=y", "ü € 🦋"};
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(setString("installedManifest", v));
    EXPECT_EQ(stringForKey("installedManifest"), v);
  }
  EXPECT_TRUE(fs::is_regular_file(storeLocation()));
  // The store must be the only entry in its folder, so writing may leave no temporary file behind.
  EXPECT_EQ(list(storeLocation().parent_path()), std::vector<std::string>{storeLocation().filename().string()});
}

TEST_F(DefaultsTest, RemoveMakesOnlyThatKeyAbsent) {
  EXPECT_FALSE(removeKey("installedManifest")); // nothing stored: no error, nothing written
  EXPECT_FALSE(fs::exists(storeLocation()));

  setString("installedManifest", "1-1");
  setString("other", "kept");
  EXPECT_FALSE(removeKey("installedManifest"));
  EXPECT_EQ(stringForKey("installedManifest"), std::nullopt);
  EXPECT_EQ(stringForKey("other"), "kept");
}

TEST_F(DefaultsTest, AMissingOrCorruptStoreReadsAsEmpty) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The binary case passes its length because its first byte is null, which would otherwise end
  // the string at once. In the last case \xc3 opens a two-byte sequence that \x28 cannot continue.
  const Case cases[] = {
      {"binary", std::string("\0\xff\xfe garbage", 12)},
      {"not a key file", "installedManifest\n"},
      {"invalid UTF-8", "[Defaults]\ninstalledManifest=\xc3\x28\n"},
  };
  EXPECT_EQ(stringForKey("installedManifest"), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(storeLocation(), c.bytes);
    EXPECT_EQ(stringForKey("installedManifest"), std::nullopt);
    EXPECT_FALSE(setString("installedManifest", "2-2")); // a corrupt store is replaced, not fatal
    EXPECT_EQ(stringForKey("installedManifest"), "2-2");
  }
}

TEST_F(DefaultsTest, AnUnwritableStoreReportsTheErrorAndReadsAsEmpty) {
  fs::create_directories(storeLocation()); // a folder where the file belongs
  EXPECT_EQ(stringForKey("installedManifest"), std::nullopt);
  EXPECT_EQ(setString("installedManifest", "1-1"), std::errc::is_a_directory);

  // A regular file now stands where the config folder should be, so no folder can be made below
  // it.
  write(root / "file", "");
  setEnv("XDG_CONFIG_HOME", (root / "file").string());
  EXPECT_EQ(setString("installedManifest", "1-1"), std::errc::not_a_directory);
  EXPECT_EQ(stringForKey("installedManifest"), std::nullopt);
}

} // namespace
} // namespace lumbrevane::platform::defaults
