// The one response format: a fixed head of four headers, then the body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumbrevane {

// Response bodies are shared, never copied per connection (one long-poll result may answer thousands).
using Body = std::shared_ptr<const std::string>;

Body makeBody(std::string s);

std::string_view statusText(std::int64_t status) noexcept;

// The head for a body of `length` bytes, terminator included.
std::string responseHead(std::int64_t status, std::string_view contentType, std::size_t length);

}  // namespace lumbrevane
