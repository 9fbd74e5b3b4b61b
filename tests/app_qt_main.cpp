// Test entry for the window tests: the application object first, on Qt's offscreen platform.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app_qt.h"

namespace lumbrevane::testenv {
namespace {
platform::qt::Application* app = nullptr;
}

platform::qt::Application& application() { return *app; }

}  // namespace lumbrevane::testenv

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  lumbrevane::platform::qt::Application app(argc, argv);
  lumbrevane::identifyApplication(app);
  lumbrevane::testenv::app = &app;
  return RUN_ALL_TESTS();
}
