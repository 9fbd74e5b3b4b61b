// The port and the file locations every subsystem reads, fixed once at start.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lumbrevane {

inline constexpr std::uint16_t PORT = 3990;

struct Locations {
  std::filesystem::path resources;         // the bundle's Contents/Resources
  std::filesystem::path webRoot;           // resources/web, standardized
  std::filesystem::path manifestResource;  // resources/manifest.xml, the add-in manifest the bundle carries
  std::filesystem::path infoPlist;         // the bundle's Contents/Info.plist
  std::filesystem::path home;
  std::filesystem::path wefDir;            // PowerPoint's add-in folder in its container
  std::filesystem::path manifestDest;      // wefDir/lumbrevane.xml
};

// From the running executable (Contents/MacOS/<exe>) and the user's home folder; computes only.
Locations computeLocations(const std::filesystem::path& executable, const std::filesystem::path& home);

}  // namespace lumbrevane
