// What the status window says for an outcome of the launch.
#pragma once

#include <optional>
#include <string>

namespace lumbrevane {

struct StatusText {
  std::string headline;
  std::string paragraph;
};

// The headline and the paragraph for the server's start, the manifest installation's error and whether
// PowerPoint is installed.
StatusText statusText(bool serverOK, const std::optional<std::string>& manifestError, bool powerPointFound);

}  // namespace lumbrevane
