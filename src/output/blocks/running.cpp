/*
 * Finds lines that repeat at the top or bottom of pages and cuts them off the body text. One edge
 * line per page is reduced to a key and a baseline, the keys are compared across the whole
 * document, and the resulting flags tell the caller which pages to split. Only body paragraphs at
 * the very edge of a page are considered, so a page that begins with a heading offers no header
 * line.
 */
#include "output/blocks/running.h"

#include <map>

#include "output/model/boxes.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"

namespace quorvel::output {

namespace {

// Lines that recur on several pages must stand within this of each other.
constexpr float kSameHeight = 2.0f;

// The first or last block when it is a body paragraph.
template <class Blocks>
auto* body_at(Blocks& blocks, Edge edge) {
  // Taking the type from front() lets the same code return a const pointer for const blocks and a
  // mutable one for split_edge.
  decltype(std::get_if<Paragraph>(&blocks.front())) none = nullptr;
  if (blocks.empty()) return none;
  auto* p = std::get_if<Paragraph>(edge == Edge::First ? &blocks.front() : &blocks.back());
  return p && p->role == Role::Body ? p : none;
}

std::string key_of(const Line& l) {
  std::string text = line_text(l.inlines);
  // Each digit is masked singly, so the number of digits still matters: "Part 9" becomes "part #",
  // but "Part 10" becomes "part ##" and falls into another group.
  for (char& c : text) {
    if (c >= '0' && c <= '9') c = '#';
  }
  return collapse_white(to_lower(text));
}

bool hashes(std::string_view s) { return !s.empty() && s.find_first_not_of('#') == std::string_view::npos; }

}  // namespace

bool page_number_key(std::string_view key) {
  std::string_view rest = key;
  if (rest.starts_with("page ")) rest.remove_prefix(5);
  if (hashes(rest)) return true;
  if (size_t of = rest.find(" of "); of != std::string_view::npos) {
    // Both sides must be digits only: "# of ##" passes, "part of #" doesn't.
    return hashes(rest.substr(0, of)) && hashes(rest.substr(of + 4));
  }
  return key.size() >= 2 && key.front() == '-' && key.back() == '-' && hashes(trim(key.substr(1, key.size() - 2)));
}

std::optional<std::pair<std::string, float>> edge_line(const std::vector<Block>& blocks, Edge edge) {
  const auto* p = body_at(blocks, edge);
  if (!p || p->lines.empty()) return std::nullopt;
  const Line& l = edge == Edge::First ? p->lines.front() : p->lines.back();
  std::string key = key_of(l);
  if (key.empty()) return std::nullopt;
  return std::make_pair(std::move(key), l.baseline);
}

std::vector<bool> header_footer_pages(const std::vector<std::optional<std::pair<std::string, float>>>& edges,
                                      uint64_t min_pages) {
  const size_t n = edges.size();
  // With ten pages and a minimum of three, a key must occur on five.
  const uint64_t threshold = std::max<uint64_t>(min_pages, n / 2);
  std::map<std::string, std::vector<std::pair<size_t, float>>> groups;
  for (size_t i = 0; i < n; ++i) {
    if (edges[i]) groups[edges[i]->first].push_back({i, edges[i]->second});
  }
  std::vector<bool> flags(n);
  for (const auto& [key, pages] : groups) {
    if (pages.size() < threshold) continue;
    float lo = kInf, hi = -kInf;
    for (const auto& [i, y] : pages) {
      lo = nan_min(lo, y);
      hi = nan_max(hi, y);
    }
    // The spread is taken over the whole group: baselines 700, 701 and 702 pass, but one more page
    // at 705 rejects them all.
    if (hi - lo <= kSameHeight) {
      for (const auto& [i, y] : pages) flags[i] = true;
    }
  }
  // Page numbers need neither enough repeats nor a common height.
  for (size_t i = 0; i < n; ++i) {
    if (edges[i] && page_number_key(edges[i]->first)) flags[i] = true;
  }
  return flags;
}

void split_edge(std::vector<Block>& blocks, Edge edge, Role role) {
  auto* p = body_at(blocks, edge);
  if (!p || p->lines.empty()) return;
  Line line;
  if (edge == Edge::First) {
    line = std::move(p->lines.front());
    p->lines.erase(p->lines.begin());
  } else {
    line = std::move(p->lines.back());
    p->lines.pop_back();
  }
  Box box = lines_box(std::vector<Line>{line}, 0.0f);
  Paragraph split{role, box, {std::move(line)}};
  // A paragraph of one line changes role in place, so the number of blocks stays the same.
  if (p->lines.empty()) {
    *p = std::move(split);
    return;
  }
  // The remaining box must be updated before the insertion below, which can invalidate p.
  p->bbox = lines_box(p->lines, 0.0f);
  if (edge == Edge::First) {
    blocks.insert(blocks.begin(), std::move(split));
  } else {
    blocks.push_back(std::move(split));
  }
}

}  // namespace quorvel::output
