#pragma once
// Helpers shared by the font program tests: byte builders and a compact
// text form of segment lists.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "render/font/seg.h"

namespace quorvel::render::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline void put(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}

inline std::string num(float v) {
  std::string s = std::to_string(v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// "M x y L x y Q cx cy x y C ... Z"
inline std::string text(const Segs& segs) {
  std::string out;
  static const char* kNames = "MLQCZ";
  for (const Seg& s : segs) {
    if (!out.empty()) out += ' ';
    out += kNames[s.kind];
    for (int i = 0; i < s.point_count(); ++i) out += ' ' + num(s.p[i].x) + ' ' + num(s.p[i].y);
  }
  return out;
}

}  // namespace quorvel::render::test
