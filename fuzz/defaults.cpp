// The user defaults store as a user (or a crash half-way through a foreign tool) may leave it.
#include "desktop_readers.h"
#include "platform/defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzhome::dir();
  namespace d = lumbrevane::platform::defaults;
  fuzzhome::write(d::storeLocation(), data, size);
  (void)d::stringForKey("installedManifest");
  // A store that reads as anything at all can be written over and then holds what was written.
  if (d::setString("installedManifest", "1.0-42")) return 0;
  if (d::stringForKey("installedManifest") != "1.0-42") std::abort();
  return 0;
}
