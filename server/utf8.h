// UTF-8 checks and repair for bytes that arrive from the network.
#pragma once

#include <string>
#include <string_view>

namespace lumbrevane {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view s) noexcept;

// The bytes with every ill-formed sequence replaced by U+FFFD (one per maximal subpart, as browsers do).
std::string toValidUtf8(std::string_view s);

}  // namespace lumbrevane
