// The one application object of the Qt tests, under the offscreen platform.
#pragma once

#include "platform/qt/application.h"

namespace lumbrevane::testenv {

platform::qt::Application& application();

}  // namespace lumbrevane::testenv
