/*
 * Runs statusText over combinations of its three inputs, whether the server runs, the manifest
 * error and whether PowerPoint was found, and compares headline and paragraph word for word. The
 * inputs have a rank: missing PowerPoint goes before the manifest error, and that before the
 * server. The wordings are written out here, so a changed sentence has to be changed in both
 * places.
 */
#include "app/status_text.h"

#include <gtest/gtest.h>

namespace lumbrevane {
namespace {

const std::string ready = "Lumbrevane is ready";
const std::string attention = "Lumbrevane needs attention";
const std::string noPowerPoint =
    "PowerPoint for Mac was not found. Install Microsoft PowerPoint, then open Lumbrevane again.";
const std::string steps =
    "1. Quit PowerPoint and open it again.\n2. On the Home tab, click Ruzuv.\n\nIf you do not see the button: Home > "
    "Add-ins > Developer add-ins > Lumbrevane.\n\nLumbrevane runs quietly in the background and starts with your "
    "Mac. You can close this window.";
const std::string port = "Another program is using port 3990. Restart the Mac, then open Lumbrevane again.";

std::string registration(const std::string& error) {
  return "Lumbrevane could not register with PowerPoint (" + error +
         "). macOS asks once whether Lumbrevane may access data from other apps: open Lumbrevane again and click "
         "Allow. If you clicked Don't Allow, allow Lumbrevane in System Settings > Privacy & Security.";
}

// Covers six of the eight combinations. The port text appears in just one of them, with PowerPoint
// present, no error and a failed server.
TEST(StatusText, FirstApplicableParagraphWins) {
  struct Case {
    bool serverOK;
    std::optional<std::string> error;
    bool powerPoint;
    std::string headline, paragraph;
  } cases[] = {
      {true, std::nullopt, true, ready, steps},
      // Without PowerPoint nothing else matters.
      {true, std::nullopt, false, attention, noPowerPoint},
      {false, "X", false, attention, noPowerPoint},
      // The manifest error hides the port paragraph.
      {false, "X", true, attention, registration("X")},
      {true, "Permission denied", true, attention, registration("Permission denied")},
      {false, std::nullopt, true, attention, port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "serverOK " << c.serverOK << ", error " << c.error.value_or("none")
                                    << ", PowerPoint " << c.powerPoint);
    const StatusText t = statusText(c.serverOK, c.error, c.powerPoint);
    EXPECT_EQ(t.headline, c.headline);
    EXPECT_EQ(t.paragraph, c.paragraph);
  }
}

// What counts is whether the optional holds a value, not what the text says, so a failure without
// a description must not read as success.
TEST(StatusText, AnEmptyErrorTextIsStillAnError) {
  EXPECT_EQ(statusText(true, "", true).paragraph, registration(""));
}

}  // namespace
}  // namespace lumbrevane
