// The real services of the launch and the status window: the installation operations, the server and the
// desktop.
#pragma once

#include <memory>

#include "app/launch.h"
#include "app/locations.h"
#include "setup/setup.h"

namespace lumbrevane {

class Server;

// The installation operations' locations, taken from the process-wide ones.
Setup::Paths setupPaths(const Locations& locations);

// Services that work on `locations` and start `server`, which they keep alive.
Services realServices(const Locations& locations, std::shared_ptr<Server> server);

}  // namespace lumbrevane
