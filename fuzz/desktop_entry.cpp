// Desktop entries: the autostart entry this application reads back, and the one that stands for PowerPoint.
#include "desktop_readers.h"
#include "platform/login_item.h"
#include "platform/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzhome::dir();
  fuzzhome::write(lumbrevane::platform::loginItem::entryLocation(), data, size);
  (void)lumbrevane::platform::loginItem::status();
  fuzzhome::write(fuzzhome::dir() / "data/applications/com.microsoft.Powerpoint.desktop", data, size);
  (void)lumbrevane::platform::urlForApplication("com.microsoft.Powerpoint");
  return 0;
}
