// Send bodies of the relay: strict reading into a Message, and the fixed reply texts of the send endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrevane {

// A send body reduced to the compact JSON text of its "from" and "msg" values ("null" where absent).
struct Message {
  std::string from = "null";
  std::string msg = "null";
};

// Deepest nesting a send body may have; the top-level object counts as the first level.
inline constexpr std::size_t maxDepth = 512;

// Strict reading of a send body (RFC 8259, UTF-8); an empty body counts as "{}"; std::nullopt means "bad json".
// Values keep their source form apart from insignificant white space: numbers digit for digit, members in order.
std::optional<Message> readSendBody(std::string_view body);

// Send reply: {"rev":N}.
std::string sendReply(std::int64_t rev);

// Send error, answered with status 400: {"error":"bad json"}.
std::string_view sendError();

}  // namespace lumbrevane
