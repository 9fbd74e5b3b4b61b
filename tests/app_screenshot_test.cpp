// Renders the status window in its four states to PNG files, for people to look at.
#include <gtest/gtest.h>

#include <sstream>

#include <QImage>

#include "app/app_delegate.h"
#include "app_bundle_home.h"
#include "app_qt.h"

namespace lumbrevane {
namespace {

namespace fs = std::filesystem;

class Screenshots : public testenv::BundleHome {};

TEST_F(Screenshots, FourStates) {
  const fs::path dir = LUMBREVANE_SCREENSHOT_DIR;
  fs::create_directories(dir);
  struct State {
    const char* name;
    bool serverOK;
    std::optional<std::string> error;
    bool powerPoint;
  } states[] = {
      {"ready", true, std::nullopt, true},
      {"no-powerpoint", true, std::nullopt, false},
      {"manifest-error", true, "Permission denied", true},
      {"port-taken", false, std::nullopt, true},
  };
  std::ostringstream out;
  // One delegate serves all four states. Its launch methods are not called: the test sets the
  // outcome of a launch by hand, so "port-taken" needs no port to be taken.
  AppDelegate delegate(testenv::application(), services, server, out);
  for (const auto& s : states) {
    SCOPED_TRACE(s.name);
    // Starts from an empty data home, so that the PowerPoint placed for "ready" is gone again in
    // "no-powerpoint".
    fs::remove_all(dataHome);
    if (s.powerPoint)
      placePowerPoint();
    delegate.state.serverOK = s.serverOK;
    delegate.state.manifestError = s.error;
    delegate.showWindow();
    const fs::path file = dir / (std::string("status-") + s.name + ".png");
    ASSERT_TRUE(delegate.window->grab().save(QString::fromStdString(file.string()), "PNG"));
    // Read back from disk, so that the size check also covers the file: a PNG that does not load
    // gives a null image of 0 x 0.
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(520, 260));
  }
}

}  // namespace
}  // namespace lumbrevane
