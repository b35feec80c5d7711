// Font-size statistics: a histogram of characters per half-point size, and
// the body and heading sizes read from it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "output/lines/lines.h"
#include "text/span.h"

namespace quorvel::output {

struct SizeStats {
  std::vector<float> headings;  // heading sizes, largest first
  float body = 0.0f;
};

class SizeWeights {
 public:
  using Entry = std::pair<int32_t, uint64_t>;  // half-point key, characters

  // Adds each span's character count under its size's key; an empty text
  // still enters its key.
  void count(std::span<const text::TextSpan> spans);
  void count(std::span<const SpanRef> spans);
  void add(int32_t key, uint64_t weight);
  // Key by key: equal keys add up, the others are kept.
  void merge(const SizeWeights& other);
  SizeStats stats(float heading_min_delta) const;

  const std::vector<Entry>& entries() const { return entries_; }
  bool operator==(const SizeWeights&) const = default;

 private:
  std::vector<Entry> entries_;  // ascending by key, each key once
};

}  // namespace quorvel::output
