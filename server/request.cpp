#include "server/request.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/url/parse.hpp>

#include "server/utf8.h"

namespace lumbrevane {
namespace {

// Length of the white space (tab or a Unicode space separator) that starts s, 0 when none does.
std::size_t spaceAt(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  const unsigned char c = b(0);
  if (c == '\t' || c == ' ') return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;                                   // U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                   // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xAF) && b(2) >= 0x80) return 3;  // U+2000..200A, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                   // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                   // U+3000
  return 0;
}

// The same at the end of s: the separators are 1 to 3 bytes long, so try each length.
std::size_t spaceBefore(std::string_view s) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) noexcept {
  while (std::size_t n = spaceAt(s)) s.remove_prefix(n);
  while (std::size_t n = spaceBefore(s)) s.remove_suffix(n);
  return s;
}

// Header names are compared in ASCII lower case: no non-ASCII character lower-cases to one of the
// letters of the three names read here, so this finds exactly what Unicode lower-casing would.
bool nameIs(std::string_view name, std::string_view lower) noexcept {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool loopbackName(std::string_view name) {
  const std::string n = asciiLower(name);
  return n == "localhost" || n == "localhost." || n.ends_with(".localhost") || n.ends_with(".localhost.");
}

}  // namespace

std::size_t findHeadEnd(std::string_view buf, std::size_t from) noexcept {
  if (from > buf.size()) from = buf.size();
  const auto at = buf.find("\r\n\r\n", from);
  return at;
}

std::optional<std::int64_t> parseInt64(std::string_view s) noexcept {
  const bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);  // from_chars takes "-" but not "+"
  const bool negative = !plus && !s.empty() && s[0] == '-';
  if (s.size() == (negative ? 1u : 0u)) return std::nullopt;
  if (!std::all_of(s.begin() + (negative ? 1 : 0), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

RequestHead parseHead(std::string_view raw) {
  const std::string text = toValidUtf8(raw);
  const std::string_view head = text;
  RequestHead r;

  std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  int parts = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t j = std::min(line.find(' ', i), line.size());
    if (parts == 0) r.method.assign(line.substr(i, j - i));
    if (parts == 1) r.target.assign(line.substr(i, j - i));
    ++parts;
    i = j;
  }
  r.lineOk = parts >= 2;

  std::optional<std::string_view> length, host, origin;
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view h = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
    // A later line replaces an earlier one of the same name.
    if (nameIs(name, "content-length")) length = value;
    else if (nameIs(name, "host")) host = value;
    else if (nameIs(name, "origin")) origin = value;
  }
  r.length = parseInt64(length.value_or("0")).value_or(0);
  r.foreign = (host && !hostAllowed(*host)) || (origin && !originAllowed(*origin));
  return r;
}

bool hostAllowed(std::string_view host) {
  if (host.empty()) return true;
  const auto a = boost::urls::parse_authority(host);
  if (!a) return host.find('.') == std::string_view::npos;
  if (a->host_type() != boost::urls::host_type::name) return true;  // an IP literal
  const std::string name = a->host_name();
  const std::string_view bare = std::string_view(name).substr(0, name.size() - (name.ends_with('.') ? 1 : 0));
  return bare.find('.') == std::string_view::npos || loopbackName(name);
}

bool originAllowed(std::string_view origin) {
  const auto u = boost::urls::parse_uri(origin);
  // "null", anything that is not a URL, and anything beyond scheme://host:port. The last also keeps
  // out "http://127.0.0.1.evil.example", which this URL parser reads as an IPv4 host and a path.
  if (!u || !u->has_authority() || !u->encoded_path().empty() || u->has_query() || u->has_fragment() ||
      u->has_userinfo())
    return false;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv4:
      return u->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return u->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return loopbackName(u->host_name());
    default:
      return false;
  }
}

}  // namespace lumbrevane
