// A synthetic page for table tests: lines of cell texts at given x
// positions and baselines, with the rulings drawn around them. The sheet
// owns its spans; groups and segments point into it.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "output/lines/lines.h"
#include "output/span_fixture.h"
#include "text/ruling.h"

namespace quorvel::output::fixture {

struct Sheet {
  std::deque<text::TextSpan> spans;
  std::vector<Group> groups;  // one per line, in the order added
  std::vector<text::Ruling> rulings;

  Sheet() = default;
  // A copy's groups point into the copy's own spans.
  Sheet(const Sheet& o) : spans(o.spans), groups(o.groups), rulings(o.rulings) {
    for (auto& g : groups) {
      for (auto& s : g.spans) {
        for (size_t i = 0; i < o.spans.size(); ++i) {
          if (&o.spans[i] == s) {
            s = &spans[i];
            break;
          }
        }
      }
    }
  }
  Sheet& operator=(const Sheet& o) {
    if (this != &o) *this = Sheet(o);
    return *this;
  }
  Sheet(Sheet&&) = default;
  Sheet& operator=(Sheet&&) = default;

  // A line of cells, each a text starting at its x.
  Sheet& line(float y, std::vector<std::pair<std::string, float>> cells, float size = 10.0f, Style style = {}) {
    Group g;
    g.baseline = y;
    g.size = size;
    for (auto& [t, x] : cells) {
      spans.push_back(span(t, x, y, size, style));
      g.spans.push_back(&spans.back());
    }
    groups.push_back(std::move(g));
    return *this;
  }
  Sheet& hrule(float y, float x0, float x1) {
    rulings.push_back({x0, y, x1, y, 0.5f});
    return *this;
  }
  Sheet& vrule(float x, float y0, float y1) {
    rulings.push_back({x, y0, x, y1, 0.5f});
    return *this;
  }
  // A ruled box: its outer frame, inner column rules and row rules.
  Sheet& frame(std::vector<float> xs, std::vector<float> ys) {
    for (float y : ys) hrule(y, xs.front(), xs.back());
    for (float x : xs) vrule(x, ys.front(), ys.back());
    return *this;
  }
  std::vector<text::TextSpan> span_list() const { return {spans.begin(), spans.end()}; }
  std::vector<SpanRef> refs() const {
    std::vector<SpanRef> out;
    for (const auto& s : spans) out.push_back(&s);
    return out;
  }
};

}  // namespace quorvel::output::fixture
