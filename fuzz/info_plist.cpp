// Info.plist as found in a bundle: XML or binary property lists, well formed or not.
#include "desktop_readers.h"
#include "platform/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzzhome::dir() / "Info.plist";
  fuzzhome::write(p, data, size);
  (void)lumbrevane::platform::infoDictionaryString(p, "CFBundleVersion");
  return 0;
}
