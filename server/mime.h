// The content-type table for static files.
#pragma once

#include <string_view>

namespace lumbrevane {

// Content type for a file-name extension (matched in lower case); "application/octet-stream" otherwise.
std::string_view mime(std::string_view extension) noexcept;

}  // namespace lumbrevane
