// Installing the add-in into PowerPoint, starting at login, clearing the older generation, and undoing it all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrevane::Setup {

// The locations the operations work on, computed once at start.
struct Paths {
  std::filesystem::path home;             // the user's home folder
  std::filesystem::path wefDir;           // PowerPoint's add-in folder in its container
  std::filesystem::path manifestDest;     // the installed manifest in wefDir
  std::filesystem::path manifestResource; // the manifest.xml the bundle carries
  std::filesystem::path infoPlist;        // the bundle's information dictionary
};

// The locations for a user's home folder and the bundle's Contents/Resources folder.
Paths paths(const std::filesystem::path& home, const std::filesystem::path& resources);

// The user-defaults key that holds the stamp of the installed manifest.
inline constexpr std::string_view stampKey = "installedManifest";

// PowerPoint's bundle identifier.
inline constexpr std::string_view powerPointId = "com.microsoft.Powerpoint";

// True when PowerPoint is installed; asked afresh at every call.
bool powerPointFound();

// Removes the older generation's manifest from wefDir when it is there; failures are ignored.
void removeOldManifest(const Paths& p);

// Creates wefDir and puts the bundle's manifest there when the bytes in place differ.
// Throws std::system_error with the failing step's error; what() is the system's message.
void installManifest(const Paths& p);

// "<CFBundleVersion or 0>-<byte count of the manifest resource, 0 when unreadable>".
std::string manifestStamp(const Paths& p);

// The launch's manifest step: when PowerPoint is found and the stored stamp differs from manifestStamp(),
// removes the old manifest, installs the manifest and then stores the stamp. Throws what installManifest()
// throws, storing nothing then.
void refreshManifest(const Paths& p);

// Runs command[0] with the rest as arguments, output discarded, and waits; the exit status, or -1 when the
// program could not be started.
int run(const std::vector<std::string>& command);

// Boots out and deletes the older generation's launch agent when its file is there.
void stopOldZELRuzuv(const Paths& p);

// Makes this application start at login unless it already does; failures are ignored.
void registerLoginItem();

// Forgets the stamp, unregisters the login item and removes the installed manifest; failures are ignored.
void uninstall(const Paths& p);

} // namespace lumbrevane::Setup
