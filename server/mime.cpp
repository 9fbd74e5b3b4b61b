/*
 * Maps a file extension, given without its dot, to a content type by scanning a small constant
 * table in order.
 */
#include "server/mime.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumbrevane {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> TYPES{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
}};

// Folds only ext, so lower must already be lower case: "PNG" matches "png". The four-iterator
// std::equal also compares lengths, so "js" does not match "json".
bool equalsLower(std::string_view ext, std::string_view lower) noexcept {
  return std::equal(ext.begin(), ext.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace

std::string_view mime(std::string_view extension) noexcept {
  for (const auto& [ext, type] : TYPES)
    if (equalsLower(extension, ext)) return type;
  return "application/octet-stream";
}

}  // namespace lumbrevane
