/*
 * Weighs font sizes by how many characters use them, then derives the body size and the larger
 * sizes that count as headings. Entries stay sorted by half-point key without duplicates;
 * insertion keeps that order and the statistics rely on it.
 */
#include "output/model/sizes.h"

#include <algorithm>

#include "core/numeric.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"

namespace quorvel::output {

void SizeWeights::add(int32_t key, uint64_t weight) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, int32_t k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) {
    it->second = core::saturating_add(it->second, weight);
  } else {
    entries_.insert(it, {key, weight});
  }
}

void SizeWeights::count(std::span<const text::TextSpan> spans) {
  // Size 10.2 gives key 20 and 10.3 gives key 21, so nearby sizes share an entry.
  for (const auto& s : spans) add(half_point_key(s.size), char_count(s.text));
}

void SizeWeights::count(std::span<const SpanRef> spans) {
  for (auto s : spans) add(half_point_key(s->size), char_count(s->text));
}

void SizeWeights::merge(const SizeWeights& other) {
  for (const auto& [key, weight] : other.entries_) add(key, weight);
}

SizeStats SizeWeights::stats(float heading_min_delta) const {
  SizeStats out;
  if (entries_.empty()) return out;
  // Ascending keys: a strictly greater weight is needed to move on, so the
  // smaller key wins a tie.
  const Entry* best = &entries_.front();
  for (const auto& e : entries_) {
    if (e.second > best->second) best = &e;
  }
  out.body = static_cast<float>(best->first) * 0.5f;
  float threshold = out.body + heading_min_delta;
  // Walks from the largest key down, so headings come out in descending size. With body 10 and a
  // delta of 1, size 11 qualifies and 10.5 does not.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    float size = static_cast<float>(it->first) * 0.5f;
    if (size >= threshold) out.headings.push_back(size);
  }
  return out;
}

}  // namespace quorvel::output
