// Request framing: finding the head, splitting it, and the few header values that shape the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrevane {

inline constexpr std::int64_t MAX_BODY = 20'000'000;

// What one request head says, as far as the server acts on it.
struct RequestHead {
  bool lineOk = false;         // the request line has at least two parts
  std::string method;          // first part, unchanged
  std::string target;          // second part, unchanged (not decoded)
  std::int64_t length = 0;     // Content-Length; 0 when missing or not a strict integer
  bool foreign = false;        // Host names a web domain or Origin is not loopback
};

// Offset of the first "\r\n\r\n" in buf at or after `from`, or npos.
std::size_t findHeadEnd(std::string_view buf, std::size_t from) noexcept;

// Splits a head (the bytes before the terminator); invalid UTF-8 becomes U+FFFD.
RequestHead parseHead(std::string_view head);

// Strict decimal 64-bit integer: an optional single sign, then one or more ASCII digits, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view s) noexcept;

// Host header value that a local client or one of our own pages would send (not a rebound domain name).
bool hostAllowed(std::string_view host);
// Origin header value of a page served from this machine.
bool originAllowed(std::string_view origin);

}  // namespace lumbrevane
