/*
 * Derives the bundle's and PowerPoint's paths from two inputs by path arithmetic alone, so
 * symbolic links are not resolved.
 */
#include "app/locations.h"

namespace lumbrevane {

Locations computeLocations(const std::filesystem::path& executable, const std::filesystem::path& home) {
  Locations l;
  // For /A.app/Contents/MacOS/x the parent is Contents/MacOS, and ".." folds that to
  // /A.app/Contents/.
  const std::filesystem::path contents = (executable.parent_path() / "..").lexically_normal();
  l.resources = (contents / "Resources").lexically_normal();
  l.webRoot = (l.resources / "web").lexically_normal();
  l.manifestResource = l.resources / "manifest.xml";
  l.infoPlist = contents / "Info.plist";
  l.home = home;
  l.wefDir = home / "Library/Containers/com.microsoft.Powerpoint/Data/Documents/wef";
  l.manifestDest = l.wefDir / "lumbrevane.xml";
  return l;
}

}  // namespace lumbrevane
