// Send bodies against Boost.JSON's own strict parser: the same verdict, and the same values back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "relay/message.h"

namespace {

boost::json::value strict(std::string_view text, bool& ok) {
  boost::json::parse_options opt;
  opt.max_depth = lumbrevane::maxDepth;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec, {}, opt);
  ok = !ec;
  return v;
}

// Value equality up to Boost.JSON's own number reading: it reads "0e400" as 0 times infinity (NaN), and the
// same digits may round to neighbouring doubles depending on what follows them in the document.
bool same(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_number() && b.is_number() && (a.is_double() || b.is_double())) {
    const double x = a.to_number<double>(), y = b.to_number<double>();
    if (x == y || (x != x && y != y)) return true;
    return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.is_array() && b.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
      if (i->key() != j->key() || !same(i->value(), j->value())) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto m = lumbrevane::readSendBody(body);
  if (body.empty()) return 0;

  bool ok = false;
  const auto reference = strict(body, ok);
  const bool object = ok && reference.is_object();
  if (m.has_value() != object) std::abort();
  if (!m) return 0;

  // What comes back must itself be JSON and mean what the client sent.
  bool backOk = false;
  const auto back = strict("{\"from\":" + m->from + ",\"msg\":" + m->msg + "}", backOk);
  if (!backOk) std::abort();
  const auto& o = reference.as_object();
  const auto expect = [&](const char* key) {
    const auto* v = o.if_contains(key);
    return v ? *v : boost::json::value(nullptr);
  };
  if (!same(back.at("from"), expect("from")) || !same(back.at("msg"), expect("msg"))) std::abort();
  return 0;
}
