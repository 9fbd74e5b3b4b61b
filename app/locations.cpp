#include "app/locations.h"

namespace lumbrevane {

Locations computeLocations(const std::filesystem::path& executable, const std::filesystem::path& home) {
  Locations l;
  l.resources = (executable.parent_path() / ".." / "Resources").lexically_normal();
  l.webRoot = (l.resources / "web").lexically_normal();
  l.home = home;
  l.wefDir = home / "Library/Containers/com.microsoft.Powerpoint/Data/Documents/wef";
  l.manifestDest = l.wefDir / "lumbrevane.xml";
  return l;
}

}  // namespace lumbrevane
