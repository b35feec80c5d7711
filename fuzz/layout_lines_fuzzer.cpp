// Random spans through line assembly (marks, right-to-left and logical text,
// random glyph positions), the blocks of a column and table rows, and random
// text through the four marker readers. Assembly must keep every character
// exactly once, adding nothing but spaces, and write valid UTF-8.
#include <cstdlib>
#include <map>

#include "core/utf8.h"
#include "layout_input.h"
#include "output/blocks/blocks.h"
#include "output/lines/assemble.h"
#include "output/lines/markers.h"
#include "output/model/unicode.h"
#include "output/tables/table_row.h"

using namespace quorvel;
using namespace quorvel::output;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void count(std::map<char32_t, long>& m, std::string_view s, long by) {
  for (size_t i = 0; i < s.size();) m[next_char(s, i)] += by;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      auto spans = fuzz::random_spans(in, 60);
      auto refs = span_refs(spans);
      auto a = assemble_line(refs, fuzz::random_float(in, 0, 800), fuzz::random_float(in, 0, 30));
      std::map<char32_t, long> chars;
      for (const auto& s : spans) count(chars, s.text, 1);
      for (const auto& i : a.inlines) {
        check(core::is_valid_utf8({reinterpret_cast<const uint8_t*>(i.text.data()), i.text.size()}));
        count(chars, i.text, -1);
      }
      for (const auto& [c, n] : chars) check(c == U' ' ? n <= 0 : n == 0);
      break;
    }
    case 1: {
      auto spans = fuzz::random_spans(in, 300);
      auto refs = span_refs(spans);
      auto groups = line_groups(refs, 0.5f);
      SizeWeights w;
      w.count(spans);
      LayoutOptions o;
      o.paragraph_pitch = in.ConsumeBool() ? ParagraphPitch::Median : ParagraphPitch::LowerHalfMedian;
      o.list_min_lines = in.ConsumeIntegralInRange<uint64_t>(0, 3);
      std::vector<Block> blocks;
      push_blocks(assembled(groups), w.stats(1.0f), o, blocks);
      Columns cols = cell_columns(refs, lanes_of(groups, gutter_min(groups)));
      for (const auto& g : groups) {
        if (auto row = table_row(g, cols)) {
          check(row->size() <= cols.size());
          (void)label_row(*row);
          (void)row_y(*row);
        }
      }
      break;
    }
    default: {
      std::string t = in.ConsumeBool() ? fuzz::random_text(in, 8) : in.ConsumeRandomLengthString(40);
      if (auto m = list_marker(t)) check(m->chars <= char_count(t));
      (void)label_marker(t);
      if (!t.empty()) {
        (void)roman_label(t, in.ConsumeBool() ? LetterCase::Upper : LetterCase::Lower);
        (void)alpha_label(t, in.ConsumeBool() ? LetterCase::Upper : LetterCase::Lower);
      }
    }
  }
  return 0;
}
