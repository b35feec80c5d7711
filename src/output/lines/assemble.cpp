#include "output/lines/assemble.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/structure.h"
#include "output/lines/bidi.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"

namespace quorvel::output {

namespace {

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

std::string utf8_of(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_char(out, c);
  return out;
}

bool marks_span(const text::TextSpan& s) {
  return !s.glyph_x.empty() && !s.logical && !s.vertical && marks_only(s.text);
}

// A span's text with one position per character, rewritten as marks land.
struct Rewritten {
  std::vector<char32_t> chars;
  std::vector<float> pos;
};

struct MarkPass {
  std::vector<std::optional<Rewritten>> rewritten;  // per span
  std::vector<std::optional<std::string>> leftover;  // per marks span that placed a mark
};

// Moves marks drawn as text of their own onto the characters they sit over.
MarkPass attach_marks(std::span<const SpanRef> spans) {
  MarkPass pass;
  pass.rewritten.resize(spans.size());
  pass.leftover.resize(spans.size());
  std::vector<bool> candidate(spans.size());
  std::vector<std::vector<char32_t>> own_chars(spans.size());
  for (size_t j = 0; j < spans.size(); ++j) {
    const auto& s = *spans[j];
    if (s.logical || s.vertical || s.glyph_x.empty() || marks_only(s.text)) continue;
    own_chars[j] = chars_of(s.text);
    candidate[j] = s.glyph_x.size() == own_chars[j].size();
  }
  for (size_t m = 0; m < spans.size(); ++m) {
    const auto& ms = *spans[m];
    if (!marks_span(ms)) continue;
    std::vector<char32_t> mchars = chars_of(ms.text);
    bool per_char = ms.glyph_x.size() == mchars.size();
    auto position = [&](size_t k) { return per_char ? ms.glyph_x[k] : ms.x; };
    std::vector<char32_t> left;
    bool placed = false;
    for (size_t c0 = 0; c0 < mchars.size();) {
      float p = position(c0);
      size_t c1 = c0 + 1;
      while (c1 < mchars.size() && position(c1) == p) ++c1;
      // The base: the non-white character of a candidate whose advance holds p;
      // the rightmost such character wins, the earlier span on a tie.
      std::optional<size_t> best_span, best_char;
      float best_cur = 0.0f;
      for (size_t j = 0; j < spans.size(); ++j) {
        if (!candidate[j]) continue;
        const std::vector<char32_t>& chars = pass.rewritten[j] ? pass.rewritten[j]->chars : own_chars[j];
        const std::vector<float>& pos = pass.rewritten[j] ? pass.rewritten[j]->pos : spans[j]->glyph_x;
        for (size_t k = 0; k < chars.size(); ++k) {
          float cur = pos[k];
          float next = k + 1 < chars.size() ? pos[k + 1] : spans[j]->end_x;
          float lo = nan_min(cur, next), hi = nan_max(cur, next);
          if (is_white_space(chars[k]) || !(p < hi)) continue;
          if (lo < p || (lo == p && j < m)) {
            if (!best_span || cur > best_cur) {
              best_span = j;
              best_char = k;
              best_cur = cur;
            }
            break;
          }
        }
      }
      if (best_span) {
        placed = true;
        auto& rw = pass.rewritten[*best_span];
        if (!rw) rw = Rewritten{own_chars[*best_span], spans[*best_span]->glyph_x};
        size_t i = *best_char + 1;
        while (i < rw->chars.size() && is_mark(rw->chars[i])) ++i;
        float v = i < rw->pos.size() ? rw->pos[i] : spans[*best_span]->end_x;
        rw->chars.insert(rw->chars.begin() + static_cast<std::ptrdiff_t>(i), mchars.begin() + static_cast<std::ptrdiff_t>(c0),
                         mchars.begin() + static_cast<std::ptrdiff_t>(c1));
        rw->pos.insert(rw->pos.begin() + static_cast<std::ptrdiff_t>(i), c1 - c0, v);
      } else {
        left.insert(left.end(), mchars.begin() + static_cast<std::ptrdiff_t>(c0), mchars.begin() + static_cast<std::ptrdiff_t>(c1));
      }
      c0 = c1;
    }
    if (placed) pass.leftover[m] = utf8_of(left);
  }
  return pass;
}

bool is_code(const text::TextSpan& s) {
  static const core::structure::StandardType kCode = core::structure::StandardType::from_name("Code");
  if (!s.structure) return false;
  return std::any_of(s.structure->path.begin(), s.structure->path.end(),
                     [](const text::PathEntry& e) { return e.standard_type == kCode; });
}

bool has_lowercase(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (is_lowercase(next_char(s, i))) return true;
  }
  return false;
}

float dominant_size(std::span<const SpanRef> spans, float size) {
  const text::TextSpan* first = nullptr;
  bool several = false;
  for (auto s : spans) {
    if (blank(s->text)) continue;
    if (!first) {
      first = s;
    } else if (half_point_key(s->size) != half_point_key(first->size)) {
      several = true;
    }
  }
  if (!first) return size;
  if (!several) return first->size;
  std::map<int32_t, uint64_t> chars;
  bool lower = false;
  float largest = -kInf;
  for (auto s : spans) {
    if (blank(s->text)) continue;
    chars[half_point_key(s->size)] += char_count(s->text);
    lower = lower || has_lowercase(s->text);
    largest = nan_max(largest, s->size);
  }
  // Two sizes in capitals only: small capitals, so the larger size counts.
  if (chars.size() == 2 && !lower) return largest;
  auto best = chars.begin();
  for (auto it = chars.begin(); it != chars.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return static_cast<float>(best->first) * 0.5f;
}

// A ToUnicode entry maps one code to the characters it stands for in
// reading order (a ligature, or a whole word some producers map to one
// glyph), so right-to-left letters that share one glyph position are
// already logical and must not be turned around with the drawing order.
// Records each stretch from the first to the last such letter at one
// position (with its marks, and no left-to-right letter inside) that holds
// two letters or more and whose glyph advanced: a font without widths puts
// every glyph at one position, and those letters are in drawing order.
// `base` is where the span's text starts in inline `index`.
void push_shared_glyph_runs(std::string_view text, std::span<const float> pos, float end_x, size_t base, size_t index,
                            std::vector<LogicalText>& out) {
  size_t start = 0, end = 0;  // byte offsets of the open stretch
  size_t letters = 0;         // right-to-left letters in it
  float at = 0.0f;            // its glyph position
  auto close = [&](size_t k) {
    if (letters >= 2) {
      while (k < pos.size() && pos[k] == at) ++k;
      float next = k < pos.size() ? pos[k] : end_x;
      if (next != at) out.push_back({base + start, base + end, index});
    }
    letters = 0;
  };
  size_t k = 0;
  for (size_t i = 0; i < text.size() && k < pos.size(); ++k) {
    size_t from = i;
    char32_t c = next_char(text, i);
    bool rtl = c >= 0x590 && is_right_to_left(c);
    // Spaces, digits and punctuation between the letters stay inside; a
    // left-to-right letter ends the stretch.
    if (letters > 0 && pos[k] == at && !is_left_to_right(c)) {
      letters += rtl;
      if (rtl || is_mark(c)) end = i;
      continue;
    }
    close(k);
    if (rtl) {
      start = from;
      end = i;
      letters = 1;
      at = pos[k];
    }
  }
  close(k);
}

bool needs_reordering(const std::vector<Inline>& inlines) {
  for (const auto& inl : inlines) {
    const std::string& t = inl.text;
    for (size_t i = 0; i < t.size();) {
      if (static_cast<unsigned char>(t[i]) < 0x80) {
        ++i;
        continue;
      }
      char32_t c = next_char(t, i);
      if (c >= 0x590 && is_right_to_left(c)) return true;
    }
  }
  return false;
}

}  // namespace

bool marks_only(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    if (!is_mark(next_char(text, i))) return false;
  }
  return true;
}

Assembled assemble_line(std::span<const SpanRef> spans, float baseline, float size) {
  Assembled out;
  out.baseline = baseline;
  out.size = size;
  if (spans.empty()) {
    out.dominant_size = size;
    return out;
  }
  out.x0 = spans.front()->x;
  out.x1 = spans.back()->end_x;

  MarkPass pass;
  if (std::any_of(spans.begin(), spans.end(), [](SpanRef s) { return marks_span(*s); })) pass = attach_marks(spans);

  size_t room = 0;
  for (auto s : spans) room += s->text.size() + 1;
  std::vector<LogicalText> logical;
  std::optional<std::pair<float, float>> gap_ref;  // (end, size)
  std::string rewritten_text;
  struct Positioned {
    size_t span, index, start, size;  // where a span with glyph positions landed
  };
  std::vector<Positioned> positioned;
  for (size_t k = 0; k < spans.size(); ++k) {
    const auto& s = *spans[k];
    std::string_view text = s.text;
    if (!pass.rewritten.empty()) {
      if (pass.rewritten[k]) {
        rewritten_text = utf8_of(pass.rewritten[k]->chars);
        text = rewritten_text;
      } else if (pass.leftover[k]) {
        if (pass.leftover[k]->empty()) continue;
        text = *pass.leftover[k];
      }
    }
    bool separated = gap_ref && s.x - gap_ref->first > 0.15f * nan_max(gap_ref->second, s.size);
    bool code = is_code(s);
    auto& in = out.inlines;
    // An empty text neither ends nor begins with white space.
    if (!in.empty() && separated && !(!in.back().text.empty() && is_white_space(last_char(in.back().text))) &&
        !(!text.empty() && is_white_space(first_char(text)))) {
      in.back().text += ' ';
    }
    if (!in.empty() && in.back().bold == s.bold && in.back().italic == s.italic && in.back().code == code) {
      in.back().text += text;
    } else {
      Inline inl{std::string(), s.bold, s.italic, code};
      // Most lines are one run: the first gets room for the whole line.
      if (in.empty()) inl.text.reserve(room);
      inl.text += text;
      in.push_back(std::move(inl));
    }
    if (s.logical) {
      size_t end = in.back().text.size();
      logical.push_back({end - text.size(), end, in.size() - 1});
    } else if (!s.vertical && !s.glyph_x.empty()) {
      positioned.push_back({k, in.size() - 1, in.back().text.size() - text.size(), text.size()});
    }
    if (separated || !marks_only(text)) gap_ref = {{s.end_x, s.size}};
  }
  out.dominant_size = dominant_size(spans, size);
  if (needs_reordering(out.inlines)) {
    const size_t own_records = logical.size();
    for (const Positioned& p : positioned) {
      std::string_view text = std::string_view(out.inlines[p.index].text).substr(p.start, p.size);
      const bool own = pass.rewritten.empty() || !pass.rewritten[p.span];
      std::span<const float> pos = own ? std::span<const float>(spans[p.span]->glyph_x) : pass.rewritten[p.span]->pos;
      if (own && pos.size() != char_count(text)) continue;
      push_shared_glyph_runs(text, pos, spans[p.span]->end_x, p.start, p.index, logical);
    }
    if (logical.size() > own_records) {
      std::stable_sort(logical.begin(), logical.end(), [](const LogicalText& a, const LogicalText& b) {
        return a.inline_index != b.inline_index ? a.inline_index < b.inline_index : a.start < b.start;
      });
    }
    out.inlines = reorder_inlines(std::move(out.inlines), logical);
  }
  return out;
}

Assembled assembled(const Group& g) { return assemble_line(g.spans, g.baseline, g.size); }

std::vector<Assembled> assembled(const std::vector<Group>& groups) {
  std::vector<Assembled> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(assembled(g));
  return out;
}

std::vector<Line> tagged_lines(std::span<const SpanRef> spans, float line_overlap) {
  std::vector<Line> out;
  for (const auto& g : sequential_groups(spans, line_overlap)) out.push_back(assembled(g).line());
  return out;
}

}  // namespace quorvel::output
