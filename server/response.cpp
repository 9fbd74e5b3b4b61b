/*
 * Builds shared bodies and the head text written before them; the length passed in must be the
 * body's byte count.
 */
#include "server/response.h"

#include <charconv>

namespace lumbrevane {

Body makeBody(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string_view statusText(std::int64_t status) noexcept {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    // Any status without a case reads "OK", so a new error status needs its own line above.
    default: return "OK";
  }
}

std::string responseHead(std::int64_t status, std::string_view contentType, std::size_t length) {
  // A 64-bit number takes at most 20 characters, sign included, so to_chars cannot run out of
  // room.
  char code[24], len[24];
  const auto codeEnd = std::to_chars(code, code + sizeof code, status).ptr;
  const auto lenEnd = std::to_chars(len, len + sizeof len, length).ptr;
  const std::string_view text = statusText(status);
  std::string head;
  head.reserve(96 + contentType.size());
  head.append("HTTP/1.1 ").append(code, codeEnd).append(" ").append(text);
  head.append("\r\nContent-Type: ").append(contentType);
  head.append("\r\nContent-Length: ").append(len, lenEnd);
  head.append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  return head;
}

}  // namespace lumbrevane
