// Small builders for hand-made codestreams and JP2 boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jpx_test {

using Bytes = std::vector<uint8_t>;

// Big-endian, as codestreams and boxes require; bits above the low 16 are dropped.
inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    if (!p.empty()) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes marker(uint16_t m) {
  Bytes b;
  put16(b, m);
  return b;
}
// The length field counts itself and the payload but not the marker, hence the 2. The payload may
// have at most 65533 bytes.
inline Bytes segment(uint16_t m, const Bytes& payload) {
  Bytes b = marker(m);
  put16(b, static_cast<uint32_t>(payload.size() + 2));
  if (!payload.empty()) b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

struct SizSpec {
  uint32_t w = 16, h = 16, tw = 16, th = 16;
  uint16_t csiz = 1;
  uint32_t xo = 0, yo = 0;  // the image's offset on the reference grid; the tiles' stays 0
};
inline Bytes siz(SizSpec s = {}) {
  Bytes p;
  put16(p, 0);
  // The order is fixed: image extent, image offset, tile size, tile offset.
  for (uint32_t v : {s.w, s.h, s.xo, s.yo, s.tw, s.th, 0u, 0u}) put32(p, v);
  put16(p, s.csiz);
  // Each component is unsigned with 8 bits, stored as 7, and not subsampled.
  for (unsigned i = 0; i < s.csiz; ++i) p.insert(p.end(), {7, 1, 1});
  return segment(0xFF51, p);
}
// Scod 0, LRCP, one layer, no MCT, NL 1, 64x64 code-blocks, 5-3 filter.
inline Bytes cod(uint8_t levels = 1) { return segment(0xFF52, {0, 0, 0, 1, 0, levels, 4, 4, 0, 1}); }
// Two guard bits and no quantisation, then the exponents 8, 9, 9 and 10 for the four bands of a
// single decomposition level.
inline Bytes qcd() { return segment(0xFF5C, {0x40, 0x40, 0x48, 0x48, 0x50}); }
inline Bytes main_header(SizSpec s = {}) { return cat({marker(0xFF4F), siz(s), cod(), qcd()}); }

// The length is taken as given, so tests can declare a wrong one.
inline Bytes sot(uint16_t isot, uint32_t psot, uint8_t tpsot = 0, uint8_t tnsot = 1) {
  Bytes p;
  put16(p, isot);
  put32(p, psot);
  p.push_back(tpsot);
  p.push_back(tnsot);
  return segment(0xFF90, p);
}
// A whole tile-part: SOT, header segments, SOD and body, with a correct Psot.
inline Bytes tile_part(uint16_t isot, const Bytes& header, const Bytes& body, uint8_t tpsot = 0, uint8_t tnsot = 1) {
  // Psot counts from the SOT marker itself: 12 bytes of SOT segment and 2 of SOD make 14 for an
  // empty tile-part.
  uint32_t psot = static_cast<uint32_t>(12 + header.size() + 2 + body.size());
  return cat({sot(isot, psot, tpsot, tnsot), header, marker(0xFF93), body});
}
inline Bytes eoc() { return marker(0xFFD9); }

inline Bytes box(const char* type, const Bytes& payload) {
  Bytes b;
  b.reserve(payload.size() + 8);
  // A box length includes its own 8-byte header.
  put32(b, static_cast<uint32_t>(payload.size() + 8));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(type[i]));
  if (!payload.empty()) b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace jpx_test
