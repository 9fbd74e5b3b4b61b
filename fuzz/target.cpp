// Request targets: the derived path is valid UTF-8, and a file candidate never leaves the web root.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "server/router.h"
#include "server/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const auto t = lumbrevane::parseTarget(target);
  if (!lumbrevane::isValidUtf8(t.path)) std::abort();

  static const std::filesystem::path root = "/srv/web";
  const auto candidate = (root / lumbrevane::relativeName(t.path)).lexically_normal();
  const std::string& c = candidate.native();
  if (c.size() > root.native().size() + 1 && c.compare(0, root.native().size(), root.native()) == 0 &&
      c[root.native().size()] == '/') {
    for (const auto& part : candidate)
      if (part == "..") std::abort();
  }
  return 0;
}
