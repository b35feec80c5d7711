// Packet-header bits with the bit stuffing of ITU-T T.800 B.10.1, and the
// tag trees of B.10.2 that code inclusion and zero bit-planes.
#pragma once

#include <cstdint>
#include <vector>

#include "jpx/reader.h"
#include "jpx/records.h"

namespace quorvel::jpx {

class HeaderBitReader {
 public:
  explicit HeaderBitReader(ByteSpan data, size_t pos = 0) : data_(data), pos_(pos) {}

  // Most significant bit first; after an FF byte the next byte carries only 7 bits.
  JpxResult<uint32_t> bit();
  JpxResult<uint32_t> bits(unsigned n);
  // Skips to the next byte boundary (a stuffed byte after FF is consumed too).
  void align();
  size_t pos() const { return pos_; }

 private:
  ByteSpan data_;
  size_t pos_;
  uint8_t byte_ = 0;
  unsigned left_ = 0;  // bits still unread in byte_
  bool after_ff_ = false;
};

class TagTree {
 public:
  TagTree() = default;
  TagTree(uint32_t width, uint32_t height);

  // Whether leaf (x, y) has a value below `threshold`, reading bits as needed.
  JpxResult<bool> decode(uint32_t x, uint32_t y, uint32_t threshold, HeaderBitReader& bits);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  struct Level {
    size_t first;
    uint32_t width;
  };
  struct Node {
    uint32_t value = 0;
    bool known = false;
  };
  uint32_t width_ = 0, height_ = 0;
  std::vector<Level> levels_;  // root first
  std::vector<Node> nodes_;
};

}  // namespace quorvel::jpx
