/*
 * Builds blocks from the structure path that tagged spans carry. push_tagged_blocks cuts the spans
 * into runs with the same governing element and makes a heading, list, table or paragraph of each,
 * while figures and plain text go to the lane builder. Lists and tables cut their run again in the
 * same way, by the first LI, TR, or TH or TD entry below the element. Paths read from the outside
 * in: a later entry lies inside an earlier one. Runs join only neighbouring spans, so an element
 * that is interrupted and resumed gives two blocks.
 */
#include "output/segments/tagged.h"

#include <optional>

#include "core/structure.h"
#include "output/lines/assemble.h"
#include "output/lines/markers.h"
#include "output/model/boxes.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"
#include "output/tables/lanes.h"

namespace quorvel::output {

namespace {

using core::structure::StandardOwner;
using core::structure::StandardType;
using text::PathEntry;

struct Types {
  StandardType part, art, sect, block_quote, caption, toci, p, h, h1, l, li, lbl, table, tr, th, td, tfoot, figure,
      formula, form;
  Types() {
    auto t = [](const char* n) { return StandardType::from_name(n); };
    part = t("Part"), art = t("Art"), sect = t("Sect"), block_quote = t("BlockQuote"), caption = t("Caption");
    toci = t("TOCI"), p = t("P"), h = t("H"), h1 = t("H1"), l = t("L"), li = t("LI"), lbl = t("Lbl");
    table = t("Table"), tr = t("TR"), th = t("TH"), td = t("TD"), tfoot = t("TFoot");
    figure = t("Figure"), formula = t("Formula"), form = t("Form");
  }
};
// The names are looked up once, on the first call, and shared from then on.
const Types& types() {
  static const Types t;
  return t;
}

// The standard types from P to TFoot: paragraphs, headings, lists, tables.
bool block_element(StandardType t) { return t.value >= types().p.value && t.value <= types().tfoot.value; }

// An entry without a standard type counts as a figure too.
bool figure_like(StandardType t) {
  const auto& T = types();
  return t == T.figure || t == T.formula || t == T.form || t.value == StandardType::kNone;
}

const std::vector<PathEntry>* path_of(SpanRef s) { return s->structure ? &s->structure->path : nullptr; }

// The element that governs a span's run, a figure, or plain text.
struct RunKey {
  // The element has meaning only for kind Element, and equality ignores it otherwise, so
  // neighbouring figures fall into one run.
  enum Kind { Plain, Figure, Element } kind = Plain;
  PathEntry element{};
  bool operator==(const RunKey& o) const { return kind == o.kind && (kind != Element || element == o.element); }
};

RunKey run_key(SpanRef s) {
  const auto* path = path_of(s);
  if (!path) return {};
  // The outermost block element wins: a span under Table, TR, TD, P belongs to the Table, which
  // keeps the whole table in one run.
  for (const auto& e : *path) {
    if (block_element(e.standard_type)) return {RunKey::Element, e};
  }
  // Searched from the inside out, and only when no block element is present, so a P inside a
  // Caption is governed by the P.
  for (auto it = path->rbegin(); it != path->rend(); ++it) {
    if (it->standard_type == types().caption || it->standard_type == types().toci) return {RunKey::Element, *it};
  }
  for (const auto& e : *path) {
    if (figure_like(e.standard_type)) return {RunKey::Figure, {}};
  }
  return {};
}

// Consecutive spans with equal keys.
template <class Key, class F>
void for_each_run(std::span<const SpanRef> spans, Key&& key, F&& f) {
  // The key of a run is taken from its first span, and each round takes at least that span, so the
  // loop ends.
  for (size_t i = 0; i < spans.size();) {
    auto k = key(spans[i]);
    size_t j = i + 1;
    while (j < spans.size() && key(spans[j]) == k) ++j;
    f(k, spans.subspan(i, j - i));
    i = j;
  }
}

// Index of the last entry denoting the element, if any.
std::optional<size_t> last_index_of(const std::vector<PathEntry>& path, const PathEntry& element) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == element) return i - 1;
  }
  return std::nullopt;
}

// The first entry of one of the types after the given element.
std::optional<PathEntry> first_after(SpanRef s, const PathEntry& element, StandardType a, StandardType b) {
  const auto* path = path_of(s);
  if (!path) return std::nullopt;
  auto at = last_index_of(*path, element);
  if (!at) return std::nullopt;
  // The search starts below the element and stops at the first match. For the outer list in L, LI,
  // L, LI that is the outer LI, so the text of a nested list stays with the item that holds it.
  for (size_t i = *at + 1; i < path->size(); ++i) {
    if ((*path)[i].standard_type == a || (*path)[i].standard_type == b) return (*path)[i];
  }
  return std::nullopt;
}

Box block_box(const std::vector<Line>& lines) { return lines_box(lines, 0.0f); }

// A numbered heading takes its level from its distance to H1, so H3 gives 3; this needs the values
// of H1 to H6 to be consecutive. A plain H counts the Part, Art and Sect entries on its path:
// Part, Sect, Sect, H gives 3, and none at all gives 1.
uint8_t heading_level_of(const PathEntry& key, std::span<const SpanRef> run) {
  const auto& T = types();
  if (key.standard_type != T.h) return static_cast<uint8_t>(key.standard_type.value - T.h1.value + 1);
  const auto* path = path_of(run.front());
  if (!path) return 1;
  size_t n = 0;
  for (const auto& e : *path) n += e.standard_type == T.part || e.standard_type == T.art || e.standard_type == T.sect;
  return static_cast<uint8_t>(std::clamp<size_t>(n, 1, 6));
}

// The span must have a structure, as it is read without a check; callers pass spans whose path has
// already been found. Later attributes win, and a value that usable refuses is passed over for an
// earlier one.
const core::Object* attribute(SpanRef s, const core::ObjRef& element, uint8_t owner, std::string_view key,
                              bool (*usable)(const core::Object&)) {
  const auto& attrs = s->structure->attributes;
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
    if (!(it->element == element) || StandardOwner::from_name(it->owner).value != owner) continue;
    const core::Object* v = it->dict.get(key);
    if (v && usable(*v)) return v;
  }
  return nullptr;
}

NumberingStyle numbering_of(SpanRef first, const PathEntry& list) {
  const auto* path = path_of(first);
  if (!path) return NumberingStyle::None;
  auto at = last_index_of(*path, list);
  if (!at) return NumberingStyle::None;
  // Goes from the list itself outward through its ancestors, so the nearest ListNumbering name
  // decides.
  for (size_t i = *at + 1; i > 0; --i) {
    const core::Object* v = attribute(first, (*path)[i - 1].reference, StandardOwner::kList, "ListNumbering",
                                      [](const core::Object& o) { return o.as_name() != nullptr; });
    if (!v) continue;
    std::string_view n = v->as_name()->view();
    if (n == "Decimal") return NumberingStyle::Decimal;
    if (n == "UpperRoman") return NumberingStyle::UpperRoman;
    if (n == "LowerRoman") return NumberingStyle::LowerRoman;
    if (n == "UpperAlpha") return NumberingStyle::UpperAlpha;
    if (n == "LowerAlpha") return NumberingStyle::LowerAlpha;
    // Any other name, Disc for example, ends the search as well; an outer list's style does not
    // show through.
    return NumberingStyle::None;
  }
  return NumberingStyle::None;
}

std::optional<uint32_t> read_by_style(std::string_view v, NumberingStyle style) {
  switch (style) {
    case NumberingStyle::Decimal:
      return decimal_u32(v);
    case NumberingStyle::UpperRoman:
      return roman_label(v, LetterCase::Upper);
    case NumberingStyle::LowerRoman:
      return roman_label(v, LetterCase::Lower);
    case NumberingStyle::UpperAlpha:
      return alpha_label(v, LetterCase::Upper);
    case NumberingStyle::LowerAlpha:
      return alpha_label(v, LetterCase::Lower);
    default:
      return std::nullopt;
  }
}

// The concatenated, trimmed texts of the item's Lbl spans; spans of a
// nested list give nothing.
std::string label_of(std::span<const SpanRef> item, const PathEntry& li) {
  const auto& T = types();
  std::string label;
  for (auto s : item) {
    const auto* path = path_of(s);
    if (!path) continue;
    auto at = last_index_of(*path, li);
    if (!at) continue;
    for (size_t i = *at + 1; i < path->size(); ++i) {
      // Entries below a further L belong to a nested list, so their labels must not join this one.
      if ((*path)[i].standard_type == T.l) break;
      if ((*path)[i].standard_type == T.lbl) {
        label += trim(s->text);
        break;
      }
    }
  }
  return label;
}

// The marker comes from the Lbl text if there is any, else from the start of the first line. A
// declared numbering style then has the last word on how it is read. The character count says how
// much of the first line is marker.
FoundMarker item_marker(const std::string& label, const std::string& first_line, NumberingStyle style,
                        uint32_t next) {
  FoundMarker m;
  if (!label.empty()) {
    auto k = label_marker(label);
    m.marker = k ? Marker::ordered(*k) : Marker::unordered();
    size_t w = leading_white_chars(first_line);
    std::string_view s = trim_start(first_line);
    if (s.starts_with(label)) {
      std::string_view after = s.substr(label.size());
      // Counts the white space on both sides too: for label "2." and a line of one space, "2.",
      // two spaces and text, 1 + 2 + 2 = 5.
      m.chars = w + char_count(label) + leading_white_chars(after);
    }
  } else if (auto found = list_marker(first_line)) {
    m = *found;
  } else {
    std::string_view t = trim(first_line);
    // A first line that holds only its bullet or number is all marker.
    if (char_count(t) == 1 && is_bullet(first_char(t))) {
      m = {Marker::unordered(), char_count(first_line)};
    } else if (auto k = label_marker(t)) {
      m = {Marker::ordered(*k), char_count(first_line)};
    } else {
      m = {Marker::unordered(), 0};
    }
  }
  if (style == NumberingStyle::None) return m;
  if (!label.empty()) {
    std::string_view v = label;
    // One closing mark is dropped before reading, so "iv)" is read as "iv". If the style cannot
    // read the rest, the marker found above stays.
    if (v.ends_with('.') || v.ends_with(')')) v.remove_suffix(1);
    if (v.empty()) return m;
    if (auto k = read_by_style(v, style)) m.marker = Marker::ordered(*k);
    return m;
  }
  // Without a label, a declared style makes every item ordered: a number found in the text is
  // kept, and a bullet or bare item takes the running number.
  m.marker = Marker::ordered(m.marker.is_ordered() ? m.marker.number : next);
  return m;
}

void push_list(std::span<const SpanRef> run, const PathEntry& list, const LayoutOptions& o, std::vector<Block>& out) {
  const NumberingStyle style = numbering_of(run.front(), list);
  const auto& T = types();
  // Runs on across loose text, so items after an interruption continue the count.
  uint32_t next = 1;
  std::vector<ListItem> items;
  for_each_run(
      run, [&](SpanRef s) { return first_after(s, list, T.li, T.li); },
      [&](const std::optional<PathEntry>& li, std::span<const SpanRef> item) {
        // Text of the list outside any item closes the items so far as a list of their own, which
        // keeps the blocks in span order.
        if (!li) {
          push_tagged_list_items(items, out);
          push_tagged_paragraph(item, out, o.line_overlap);
          return;
        }
        auto lines = tagged_lines(item, o.line_overlap);
        if (lines.empty()) return;
        FoundMarker m = item_marker(label_of(item, *li), line_text(lines.front().inlines), style, next);
        // An item numbered 3 makes the next default 4. The largest value stays as it is instead of
        // wrapping to 0.
        if (m.marker.is_ordered()) next = m.marker.number == UINT32_MAX ? UINT32_MAX : m.marker.number + 1;
        ListItem it;
        it.bbox = block_box(lines);
        it.lines = std::move(lines);
        it.marker = m.marker;
        it.marker_chars = m.chars;
        items.push_back(std::move(it));
      });
  push_tagged_list_items(items, out);
}

uint8_t span_count(SpanRef first, const PathEntry& cell, std::string_view key) {
  const core::Object* v = attribute(first, cell.reference, StandardOwner::kTable, key,
                                    [](const core::Object& o) { return o.as_int().has_value(); });
  if (!v) return 1;
  int64_t n = *v->as_int();
  // Limited to what the return type holds: 0 and negative values give 1, and 300 gives 255.
  return static_cast<uint8_t>(n < 2 ? 1 : n >= 255 ? 255 : n);
}

// A cell's lines as one line; a space goes between lines that do not meet
// at white space.
Line joined_line(std::vector<Line> lines) {
  // Needs at least one line. The result starts as the first line and widens to cover the others.
  Line out = std::move(lines.front());
  for (size_t i = 1; i < lines.size(); ++i) {
    Line& l = lines[i];
    bool ends_white = !out.inlines.empty() && !out.inlines.back().text.empty() &&
                      is_white_space(last_char(out.inlines.back().text));
    bool starts_white = !l.inlines.empty() && !l.inlines.front().text.empty() &&
                        is_white_space(first_char(l.inlines.front().text));
    // Keeps words apart where a line broke: "net" and "total" become "net total".
    if (!ends_white && !starts_white) out.inlines.push_back(Inline{" "});
    out.inlines.insert(out.inlines.end(), std::make_move_iterator(l.inlines.begin()),
                       std::make_move_iterator(l.inlines.end()));
    out.x0 = nan_min(out.x0, l.x0);
    out.x1 = nan_max(out.x1, l.x1);
    out.size = nan_max(out.size, l.size);
  }
  return out;
}

void push_table(std::span<const SpanRef> run, const PathEntry& table, const LayoutOptions& o,
                std::vector<Block>& out) {
  const auto& T = types();
  // Spans of the table outside any TR are gathered from the whole run and put out as one paragraph
  // before the table, wherever they stood.
  std::vector<SpanRef> loose;
  std::vector<Row> rows;
  for_each_run(
      run, [&](SpanRef s) { return first_after(s, table, T.tr, T.tr); },
      [&](const std::optional<PathEntry>& tr, std::span<const SpanRef> row_run) {
        if (!tr) {
          loose.insert(loose.end(), row_run.begin(), row_run.end());
          return;
        }
        Row row;
        for_each_run(
            row_run, [&](SpanRef s) { return first_after(s, *tr, T.th, T.td); },
            [&](const std::optional<PathEntry>& cell_el, std::span<const SpanRef> cell_run) {
              Cell c;
              auto lines = tagged_lines(cell_run, o.line_overlap);
              // A cell whose spans give no line still joins the row, so later cells keep their
              // column.
              if (!lines.empty()) c.line = joined_line(std::move(lines));
              // Row text outside TH and TD also becomes a cell, with the default spans.
              if (cell_el) {
                c.colspan = span_count(cell_run.front(), *cell_el, "ColSpan");
                c.rowspan = span_count(cell_run.front(), *cell_el, "RowSpan");
              }
              row.push_back(std::move(c));
            });
        rows.push_back(std::move(row));
      });
  if (!loose.empty()) push_tagged_paragraph(loose, out, o.line_overlap);
  if (rows.empty()) return;
  BoxBuilder box(0.0f);
  for (const auto& r : rows) {
    for (const auto& c : r) {
      if (c.line) box.add(*c.line);
    }
  }
  out.push_back(Table{box.box(), std::move(rows)});
}

}  // namespace

// One matching entry anywhere on the path is enough. push_segment_blocks uses this to decide
// whether the tagged route is taken at all.
bool tagged_block_span(const text::TextSpan& s) {
  if (!s.structure) return false;
  const auto& T = types();
  for (const auto& e : s.structure->path) {
    StandardType t = e.standard_type;
    if (block_element(t) || t == T.caption || t == T.toci || figure_like(t)) return true;
  }
  return false;
}

void push_tagged_paragraph(std::span<const SpanRef> spans, std::vector<Block>& out, float line_overlap) {
  auto lines = tagged_lines(spans, line_overlap);
  if (lines.empty()) return;
  Role role = Role::Body;
  // A single span under a BlockQuote makes the whole paragraph a quote.
  for (auto s : spans) {
    const auto* path = path_of(s);
    if (path && std::any_of(path->begin(), path->end(),
                            [](const PathEntry& e) { return e.standard_type == types().block_quote; })) {
      role = Role::Quote;
      break;
    }
  }
  Box box = block_box(lines);
  out.push_back(Paragraph{role, box, std::move(lines)});
}

// Puts the items out as one list and leaves the vector empty, so push_list can go on filling it.
// An empty vector gives no block, which makes the call after the last item harmless.
void push_tagged_list_items(std::vector<ListItem>& items, std::vector<Block>& out) {
  if (items.empty()) return;
  BoxBuilder box(0.0f);
  for (const auto& i : items) {
    for (const auto& l : i.lines) box.add(l);
  }
  List list;
  list.bbox = box.box();
  list.items = std::move(items);
  items.clear();
  out.emplace_back(std::in_place_type<List>, std::move(list));
}

void push_tagged_blocks(std::span<const SpanRef> spans, const SizeStats& stats, const LayoutOptions& o,
                        std::vector<Block>& out) {
  const auto& T = types();
  for_each_run(spans, run_key, [&](const RunKey& key, std::span<const SpanRef> run) {
    if (key.kind != RunKey::Element) {
      auto groups = sequential_groups(run, o.line_overlap);
      push_lane_blocks(groups, stats, o, out);
      return;
    }
    StandardType t = key.element.standard_type;
    // Like heading_level_of, this relies on six consecutive values from H1.
    if (t == T.h || (t.value >= T.h1.value && t.value < T.h1.value + 6)) {
      auto lines = tagged_lines(run, o.line_overlap);
      if (lines.empty()) return;
      Box box = block_box(lines);
      out.push_back(Heading{heading_level_of(key.element, run), box, std::move(lines)});
    } else if (t == T.l) {
      push_list(run, key.element, o, out);
    } else if (t == T.table) {
      push_table(run, key.element, o, out);
    } else {
      // Takes P, Caption and TOCI, and also parts such as an LI or TR whose path has no list or
      // table around them.
      push_tagged_paragraph(run, out, o.line_overlap);
    }
  });
}

}  // namespace quorvel::output
