/*
 * Answers threshold queries on a tag tree from the stuffed bits of a packet header. Each query
 * walks from the root to one leaf and reads only bits that the nodes on its path still leave open.
 * What it learns stays in the nodes, so queries must follow the order in which the bits were
 * written.
 */
#include "jpx/tagtree.h"

#include <algorithm>

namespace quorvel::jpx {

JpxResult<uint32_t> HeaderBitReader::bit() {
  if (left_ == 0) {
    if (pos_ >= data_.size()) return malformed("packet header truncated");
    byte_ = data_[pos_++];
    // Uses the flag of the byte before this one, so it must come before the flag is updated.
    left_ = after_ff_ ? 7 : 8;
    after_ff_ = byte_ == 0xFF;
  }
  --left_;
  return (byte_ >> left_) & 1u;
}

JpxResult<uint32_t> HeaderBitReader::bits(unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    auto b = bit();
    if (!b) return b;
    v = v << 1 | *b;
  }
  return v;
}

void HeaderBitReader::align() {
  left_ = 0;
  // A byte boundary right after FF still owes the stuffed 7-bit byte.
  if (after_ff_ && pos_ < data_.size()) {
    ++pos_;
    after_ff_ = false;
  }
}

TagTree::TagTree(uint32_t width, uint32_t height) : width_(width), height_(height) {
  if (width == 0 || height == 0) return;
  std::vector<std::pair<uint32_t, uint32_t>> dims;
  uint32_t w = width, h = height;
  // A 5x3 grid gives levels of 5x3, 3x2, 2x1 and 1x1, 24 nodes in all.
  for (;;) {
    dims.emplace_back(w, h);
    if (w <= 1 && h <= 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  std::reverse(dims.begin(), dims.end());
  size_t total = 0;
  for (auto [lw, lh] : dims) {
    levels_.push_back({total, lw});
    total += size_t{lw} * lh;
  }
  nodes_.resize(total);
}

JpxResult<bool> TagTree::decode(uint32_t x, uint32_t y, uint32_t threshold, HeaderBitReader& bits) {
  if (x >= width_ || y >= height_)
    return malformed(cat("tag tree leaf (", x, ", ", y, ") outside the ", width_, "x", height_, " grid"));
  uint32_t parent = 0;
  const size_t depth = levels_.size();
  for (size_t l = 0; l < depth; ++l) {
    const unsigned shift = static_cast<unsigned>(depth - 1 - l);
    Node& node = nodes_[levels_[l].first + size_t{y >> shift} * levels_[l].width + (x >> shift)];
    // No node lies below its parent, so the parent's value is a lower bound that costs no bits.
    node.value = std::max(node.value, parent);
    // A 0 bit raises the bound by one, a 1 bit makes it final.
    while (!node.known && node.value < threshold) {
      auto b = bits.bit();
      if (!b) return std::unexpected(b.error());
      if (*b) node.known = true;
      else ++node.value;
    }
    if (node.value >= threshold) return false;
    parent = node.value;
  }
  return true;
}

}  // namespace quorvel::jpx
