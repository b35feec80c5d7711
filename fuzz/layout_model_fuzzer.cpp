// Random spans through line grouping and font-size statistics, and random
// layout models through both renderers: output stays valid UTF-8, every span
// lands in exactly one line, and plain text keeps every non-white character
// of the inlines.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/utf8.h"
#include "layout_input.h"
#include "output/lines/lines.h"
#include "output/model/sizes.h"
#include "output/model/unicode.h"
#include "output/renderers/markdown.h"
#include "output/renderers/plain_text.h"

using namespace quorvel;
using namespace quorvel::output;

namespace {

// The first bool drawn picks one of two separate runs. One groups random spans into lines in two
// ways and compares the group sizes with the span count, then runs the size statistics for their
// own sake. The other builds up to three pages of random blocks, renders them as plain text and as
// Markdown, and keeps a tally of characters: up for the inlines, down for the plain text. A broken
// rule ends in abort, which the fuzzer reports as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) {
  return core::is_valid_utf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

Line random_line(FuzzedDataProvider& in) {
  Line l;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < n; ++i) {
    // A braced list is evaluated left to right, so the text and then the three flags come from the
    // input in a fixed order.
    l.inlines.push_back({fuzz::random_text(in), in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool()});
  }
  l.baseline = fuzz::random_float(in, 0, 800);
  l.size = fuzz::random_float(in, 0, 30);
  return l;
}

std::vector<Line> random_lines(FuzzedDataProvider& in) {
  std::vector<Line> v(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (auto& l : v) l = random_line(in);
  return v;
}

Block random_block(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      // Levels 0 and 7 to 8 lie outside Markdown's six heading levels, so the renderers have to
      // cope with them.
      return Heading{in.ConsumeIntegralInRange<uint8_t>(0, 8), {}, random_lines(in)};
    case 1:
      return Paragraph{static_cast<Role>(in.ConsumeIntegralInRange<int>(0, 3)), {}, random_lines(in)};
    case 2: {
      List l;
      l.items.resize(in.ConsumeIntegralInRange<size_t>(0, 4));
      for (auto& item : l.items) {
        item.lines = random_lines(in);
        item.marker = in.ConsumeBool() ? Marker::unordered() : Marker::ordered(in.ConsumeIntegral<uint32_t>());
        // Drawn without looking at the text, so it can exceed what the item holds, such as 20 for
        // an item with no lines.
        item.marker_chars = in.ConsumeIntegralInRange<size_t>(0, 20);
      }
      return l;
    }
    default: {
      Table t;
      t.rows.resize(in.ConsumeIntegralInRange<size_t>(0, 4));
      for (auto& row : t.rows) {
        row.resize(in.ConsumeIntegralInRange<size_t>(0, 5));
        for (auto& c : row) {
          if (in.ConsumeBool()) c.line = random_line(in);
          // About one draw in eight gives any span from 0 to 255, the others 1. When the input is
          // used up each draw yields its minimum, so the span is then 0.
          c.colspan = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegral<uint8_t>() : 1;
          c.rowspan = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegral<uint8_t>() : 1;
        }
      }
      return t;
    }
  }
}

void add_dark(std::map<char32_t, long>& counts, std::string_view s, long by) {
  for (size_t i = 0; i < s.size();) {
    // next_char moves i forward itself, which is why the loop has no step of its own.
    char32_t c = next_char(s, i);
    if (!is_white_space(c)) counts[c] += by;
  }
}

void add_lines(std::map<char32_t, long>& counts, const std::vector<Line>& lines) {
  for (const auto& l : lines) {
    for (const auto& i : l.inlines) add_dark(counts, i.text, 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    auto spans = fuzz::random_spans(in);
    auto refs = span_refs(spans);
    float overlap = fuzz::random_float(in, -1, 2);
    for (const auto& groups : {line_groups(refs, overlap), sequential_groups(refs, overlap)}) {
      // A lost span leaves the total short and a doubled one makes it too large.
      size_t total = 0;
      for (const auto& g : groups) total += g.spans.size();
      check(total == spans.size());
    }
    (void)baseline_count(refs);
    SizeWeights w;
    w.count(spans);
    (void)w.stats(fuzz::random_float(in, -2, 10));
    return 0;
  }
  std::vector<PageLayout> pages(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& p : pages) {
    p.blocks.resize(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (auto& b : p.blocks) b = random_block(in);
  }
  std::string text = Text::render(pages);
  std::string md = Markdown::render(pages);
  check(valid_utf8(text) && valid_utf8(md));
  std::map<char32_t, long> counts;
  for (const auto& p : pages) {
    for (const auto& b : p.blocks) {
      // A block holds one kind, so at most one of these tests matches. A new kind needs its own
      // branch here, or its characters come out negative.
      if (const auto* h = std::get_if<Heading>(&b)) add_lines(counts, h->lines);
      if (const auto* para = std::get_if<Paragraph>(&b)) add_lines(counts, para->lines);
      if (const auto* l = std::get_if<List>(&b)) {
        for (const auto& item : l->items) add_lines(counts, item.lines);
      }
      if (const auto* t = std::get_if<Table>(&b)) {
        for (const auto& row : t->rows) {
          for (const auto& c : row) {
            // The cell's line counts whatever its spans are, even 0, so the plain text must still
            // print it.
            if (c.line) add_lines(counts, {*c.line});
          }
        }
      }
    }
  }
  add_dark(counts, text, -1);
  // Inlines "ab" printed as "a b" balance to zero. A dropped character leaves 1 and an added one
  // -1, so plain text may not add visible markers either. Markdown is left out because its markup
  // adds characters.
  check(std::all_of(counts.begin(), counts.end(), [](const auto& kv) { return kv.second == 0; }));
  return 0;
}
