#include "render/annot/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel::render::annot {

bool append_number(std::string& out, float v) {
  if (!std::isfinite(v)) return false;
  // The scientific form gives the shortest round-trip digits; the fixed
  // form would print the exact decimal expansion of a large float instead.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t pos = 0;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Digits d1 d2 ... dn stand for d1.d2...dn x 10^exponent.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return true;
}

std::string number_text(float v) {
  std::string s;
  if (!append_number(s, v)) return "nan";
  return s;
}

}  // namespace quorvel::render::annot
