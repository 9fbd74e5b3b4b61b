/*
 * Checks infoDictionaryString() against property lists written to a temporary folder. A string
 * directly in the top dictionary is expected back with its entities decoded; a value of another
 * type, a nested key, unreadable content or a missing file is expected to give no value.
 */
#include "platform/bundle.h"

#include "platform_temp_home.h"

namespace lumbrevane::platform {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;
using BundleTest = TempHome;

// Wraps the body in the XML header and the plist element, so a case needs to spell out only what
// differs.
std::string plist(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)" + body + "\n</plist>\n";
}

TEST_F(BundleTest, ReadsAStringValueAndNothingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> file; // none: no file
    // Here `{}` means no value, which must stay distinct from "", a key that is present with an
    // empty string.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"string", plist("<dict><key>CFBundleName</key><string>X</string>"
                       "<key>CFBundleVersion</key><string>2.1</string></dict>"),
       "2.1"},
      {"empty string", plist("<dict><key>CFBundleVersion</key><string></string></dict>"), ""},
      {"escaped text", plist("<dict><key>CFBundleVersion</key><string>1 &lt;b&gt; &amp;</string></dict>"),
       "1 <b> &"},
      {"absent", plist("<dict><key>CFBundleName</key><string>X</string></dict>"), {}},
      {"an integer", plist("<dict><key>CFBundleVersion</key><integer>3</integer></dict>"), {}},
      {"a real", plist("<dict><key>CFBundleVersion</key><real>2.1</real></dict>"), {}},
      {"nested only", plist("<dict><key>X</key><dict><key>CFBundleVersion</key><string>9</string></dict></dict>"),
       {}},
      {"not a dictionary", plist("<array><string>CFBundleVersion</string></array>"), {}},
      {"not a property list", "CFBundleVersion = 2.1\n", {}},
      {"empty file", "", {}},
      {"no file", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file; otherwise "no file" would read the one left by the case
    // before it. Removing a path that does not exist is no error.
    fs::remove_all(root / "Info.plist");
    if (c.file)
      write(root / "Info.plist", *c.file);
    EXPECT_EQ(infoDictionaryString(root / "Info.plist", "CFBundleVersion"), c.expected);
  }
}

} // namespace
} // namespace lumbrevane::platform
