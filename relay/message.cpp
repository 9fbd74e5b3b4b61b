#include "relay/message.h"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstdint>
#include <cstring>

namespace lumbrevane {
namespace {

namespace json = boost::json;

// What a character must become inside a JSON string: 0 to stay as it is, 'u' for \u00XX, else the letter after \.
constexpr std::array<char, 256> escapes = [] {
  std::array<char, 256> e{};
  for (int c = 0; c < 0x20; ++c) e[c] = 'u';
  e['"'] = '"';
  e['\\'] = '\\';
  e['\b'] = 'b';
  e['\f'] = 'f';
  e['\n'] = 'n';
  e['\r'] = 'r';
  e['\t'] = 't';
  return e;
}();

// Whether any of the eight bytes of w is a control character, '"' or '\\' (exact, as the classic zero-byte test).
constexpr bool needsEscape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto zeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  return ((w - ones * 0x20) & ~w & highs) | zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\'));
}

// Boost.JSON's serializer copies long strings a byte at a time (about 100 MB/s); this copies runs whole and
// looks for the end of a run eight bytes at a time.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p != end) {
    const char* run = p;
    for (std::uint64_t w; end - p >= 8 && (std::memcpy(&w, p, 8), !needsEscape(w));) p += 8;
    while (p != end && !escapes[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char e = escapes[c];
    if (e == 'u') {
      const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, sizeof u);
    } else {
      const char pair[] = {'\\', e};
      out.append(pair, sizeof pair);
    }
  }
}

// Turns the parser's events straight into the compact text of "from" and "msg"; everything else is only validated.
// Numbers are copied from their source text, strings re-escaped from their decoded characters.
class BodyHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit BodyHandler(std::size_t bound) : bound(bound) {}

  Message m;
  const std::size_t bound;  // the body's size

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    if (depth_++ == 0) return true;  // the body itself is not part of any value
    openContainer('{');
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    if (--depth_ == 0) return true;
    closeContainer('}');
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (depth_ == 0) return notObject(ec);
    ++depth_;
    openContainer('[');
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    closeContainer(']');
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1)
      key_.append(s.data(), s.size());
    else
      textPart(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) {
      key_.append(s.data(), s.size());
      // A repeated key replaces the earlier value, as in a dictionary.
      out_ = key_ == "from" ? &m.from : key_ == "msg" ? &m.msg : nullptr;
      if (out_) {
        out_->clear();
        // A value's compact text is never longer than its source, so this is the only allocation it needs.
        out_->reserve(bound);
      }
      key_.clear();
    } else if (out_) {
      textPart(s);
      out_->append("\":");
      inText_ = false;
    }
    needComma_ = false;
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ == 0) return notObject(ec);
    textPart(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ == 0) return notObject(ec);
    if (out_) {
      textPart(s);
      out_->push_back('"');
      inText_ = false;
    }
    endValue();
    return true;
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    if (out_) num_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, json::string_view s, json::error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code& ec) { return number(s, ec); }
  bool on_double(double, json::string_view s, json::error_code& ec) { return number(s, ec); }
  bool on_bool(bool b, json::error_code& ec) { return scalar(b ? "true" : "false", ec); }
  bool on_null(json::error_code& ec) { return scalar("null", ec); }

 private:
  static bool notObject(json::error_code& ec) {
    ec = json::error::not_object;
    return false;
  }

  void separate() {
    if (needComma_) out_->push_back(',');
  }

  void openContainer(char c) {
    if (out_) {
      separate();
      out_->push_back(c);
    }
    needComma_ = false;
  }
  void closeContainer(char c) {
    if (out_) out_->push_back(c);
    endValue();
  }

  // After a complete value: a sibling needs a comma, and a finished top-level value stops the capture.
  void endValue() {
    needComma_ = true;
    if (depth_ == 1) out_ = nullptr;
  }

  bool scalar(std::string_view text, json::error_code& ec) {
    if (depth_ == 0) return notObject(ec);
    if (out_) {
      separate();
      out_->append(text);
    }
    endValue();
    return true;
  }
  bool number(json::string_view s, json::error_code& ec) {
    if (depth_ == 0) return notObject(ec);
    if (out_) {
      separate();
      out_->append(num_);
      out_->append(s.data(), s.size());
      num_.clear();
    }
    endValue();
    return true;
  }

  // Appends decoded characters of a string or key as JSON text, opening the quotes on the first piece.
  void textPart(json::string_view s) {
    if (!out_) return;
    if (!inText_) {
      separate();
      out_->push_back('"');
      inText_ = true;
    }
    appendEscaped(*out_, s);
  }

  std::size_t depth_ = 0;       // open arrays and objects, the body's object included
  std::string* out_ = nullptr;  // the value being captured, if any
  bool needComma_ = false;
  bool inText_ = false;
  std::string key_;  // a top-level key read so far
  std::string num_;  // leading pieces of a number
};

}  // namespace

std::optional<Message> readSendBody(std::string_view body) {
  if (body.empty()) return Message{};
  json::parse_options opt;  // strict RFC 8259 apart from the depth
  opt.max_depth = maxDepth;
  json::basic_parser<BodyHandler> p(opt, body.size());
  json::error_code ec;
  std::size_t n = p.write_some(false, body.data(), body.size(), ec);
  if (ec || !p.done() || n != body.size()) return std::nullopt;
  Message& m = p.handler().m;
  // Give back what the reservation did not use; copying a value that fills less than half costs little.
  for (std::string* s : {&m.from, &m.msg})
    if (s->size() < s->capacity() / 2) s->shrink_to_fit();
  return std::move(m);
}

std::string sendReply(std::int64_t rev) { return "{\"rev\":" + std::to_string(rev) + "}"; }

std::string_view sendError() { return R"({"error":"bad json"})"; }

}  // namespace lumbrevane
