// Pure parts of routing: the request path and the poll's `since`, from a request target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbrevane {

struct RouteTarget {
  std::string path;        // percent-decoded; "/" when the target does not parse or decode
  std::int64_t since = 0;  // the first "since" query item, strictly parsed; 0 otherwise
};

RouteTarget parseTarget(std::string_view target);

// The relative file name a path asks for: "index.html" for "/", else the path without leading "/".
std::string relativeName(std::string_view path);

}  // namespace lumbrevane
