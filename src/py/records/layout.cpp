/*
 * Carries data both ways between Python layout calls and the layout analysis. On the way in,
 * layout_options hands each keyword to read_knob, which finds its field by name and converts the
 * value to that field's type. On the way out, blocks_of and selected_pages copy the analysed pages
 * into plain C++ values through block_of, item_of and row_of. Python objects come last, from
 * block_list and from the getters that register_classes installs, so register_classes must have
 * run before a block is handed to Python.
 */
#include "py/records/layout.h"

#include <nanobind/stl/string.h>

#include "core/numeric.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"
#include "py/records/record.h"
#include "py/write/args.h"

namespace nb = nanobind;

namespace quorvel::py::layout {
namespace {

// Ties a keyword to a pointer to the member it sets, so a new uint64_t option needs one more row
// in kCountKnobs and no new branch in read_knob.
struct CountKnob {
  std::string_view name;
  uint64_t output::LayoutOptions::* field;
};
struct FloatKnob {
  std::string_view name;
  float output::LayoutOptions::* field;
};

using O = output::LayoutOptions;
constexpr CountKnob kCountKnobs[] = {
    {"min_pitch_steps", &O::min_pitch_steps},
    {"heading_max_chars", &O::heading_max_chars},
    {"bold_heading_max_chars", &O::bold_heading_max_chars},
    {"list_min_lines", &O::list_min_lines},
    {"header_footer_min_pages", &O::header_footer_min_pages},
};
constexpr FloatKnob kFloatKnobs[] = {
    {"line_overlap", &O::line_overlap},
    {"redraw_tolerance", &O::redraw_tolerance},
    {"paragraph_gap", &O::paragraph_gap},
    {"flow_step_up", &O::flow_step_up},
    {"flow_line_up", &O::flow_line_up},
    {"flow_step_aside", &O::flow_step_aside},
    {"heading_min_delta", &O::heading_min_delta},
    {"heading_merge_step", &O::heading_merge_step},
    {"list_continuation_indent", &O::list_continuation_indent},
    {"page_title_min_gap", &O::page_title_min_gap},
};

// The view borrows the UTF-8 buffer that the str object caches, so it is good only while that str
// is alive. A str with a lone surrogate has no UTF-8 form and ends in the exception.
std::string_view str_view(PyObject* s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) throw nb::python_error();
  return {p, static_cast<size_t>(n)};
}

// The interpreter's own index conversion: TypeError for a float or a str,
// OverflowError below 0 or past 2^64 - 1.
uint64_t count_value(PyObject* value) {
  nb::object index = nb::steal(PyNumber_Index(value));
  if (!index.is_valid()) throw nb::python_error();
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
  // All bits set is both the failure marker and the legal value 18446744073709551615, so only a
  // pending Python error tells them apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
  return v;
}

// Takes whatever PyFloat_AsDouble does: a float, an int, or an object with __float__ or __index__.
// As -1.0 is also its failure marker, a real -1.0 passes only because no error is pending.
float float_value(PyObject* value) {
  const double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return core::narrow_f32(v);
}

output::ParagraphPitch pitch_value(PyObject* value) {
  // Checked ahead of str_view so that a wrong type is reported under the keyword's name and not
  // with the interpreter's generic message.
  if (!PyUnicode_Check(value)) write::raise_type("paragraph_pitch", "str", value);
  const std::string_view name = str_view(value);
  if (auto p = output::paragraph_pitch_from_name(name)) return *p;
  const std::string msg =
      "paragraph_pitch must be \"median\" or \"lower_half_median\", got " + message_quoted(name);
  throw nb::value_error(msg.c_str());
}

// Tries the count table, then the float table, then the one keyword that takes a name. Each value
// is stored as soon as it converts, so an exception leaves the earlier knobs set in `o`;
// layout_options passes its own local, which is then dropped.
void read_knob(output::LayoutOptions& o, PyObject* key, PyObject* value) {
  const std::string_view name = str_view(key);
  for (const CountKnob& k : kCountKnobs) {
    if (k.name == name) {
      o.*k.field = count_value(value);
      return;
    }
  }
  for (const FloatKnob& k : kFloatKnobs) {
    if (k.name == name) {
      o.*k.field = float_value(value);
      return;
    }
  }
  if (name == "paragraph_pitch") {
    o.paragraph_pitch = pitch_value(value);
    return;
  }
  const std::string msg = "layout() got an unexpected keyword argument " + message_quoted(name);
  throw nb::type_error(msg.c_str());
}

// Returns an owning string, so callers may pass a temporary and keep the result.
std::string trimmed(std::string_view s) { return std::string(output::trim(s)); }

PyLayoutListItem item_of(const output::ListItem& item) {
  PyLayoutListItem out;
  out.bbox = item.bbox;
  // An item without lines keeps its box, with marker and text empty; the code below needs
  // lines[0].
  if (item.lines.empty()) return out;
  const std::string first = output::line_text(item.lines[0].inlines);
  // The marker's length is counted in characters but substr works in bytes, hence the conversion.
  // For "1. Milk" with marker_chars 2 the cut is 2, giving marker "1." and, once trimmed, text
  // "Milk". The cut must not pass the end of `first`, or the second substr throws
  // std::out_of_range.
  const size_t cut = output::char_offset(first, item.marker_chars);
  out.marker = trimmed(std::string_view(first).substr(0, cut));
  out.text = trimmed(std::string_view(first).substr(cut));
  for (size_t i = 1; i < item.lines.size(); ++i) {
    out.text += '\n';
    out.text += output::trim(output::line_text(item.lines[i].inlines));
  }
  return out;
}

std::vector<PyLayoutCell> row_of(const output::Row& row) {
  std::vector<PyLayoutCell> out;
  out.reserve(row.size());
  for (const output::Cell& c : row) {
    // A cell without a line still gets an entry with empty text, so the output row has as many
    // cells as the input row and positions match.
    out.push_back({c.line ? trimmed(output::line_text(c.line->inlines)) : std::string(), c.colspan, c.rowspan});
  }
  return out;
}

PyLayoutBlock block_of(const output::Block& block) {
  PyLayoutBlock out;
  // The kind, like the role below, is held as a view, so the names behind them must outlive the
  // block value.
  out.kind = output::block_kind_name(block);
  out.bbox = output::bbox_of(block);
  // The plain text renderer works on pages, so the block is copied into a page of its own and
  // rendered alone.
  const output::PageLayout alone{{block}};
  out.text = std::string(output::trim_end(output::Text::render(std::span(&alone, 1))));
  // Just the fields of the matching kind are filled. The rest keep their defaults, which the
  // getters show as None or an empty list.
  if (auto* h = std::get_if<output::Heading>(&block)) {
    out.level = h->level;
  } else if (auto* p = std::get_if<output::Paragraph>(&block)) {
    out.role = output::role_name(p->role);
  } else if (auto* l = std::get_if<output::List>(&block)) {
    out.items.reserve(l->items.size());
    for (const output::ListItem& item : l->items) out.items.push_back(item_of(item));
  } else if (auto* t = std::get_if<output::Table>(&block)) {
    out.rows.reserve(t->rows.size());
    for (const output::Row& row : t->rows) out.rows.push_back(row_of(row));
  }
  return out;
}

}  // namespace

output::LayoutOptions layout_options(PyObject* knobs) {
  output::LayoutOptions o;
  if (!knobs) return o;
  // PyDict_Next lends its references, so key and value are not released here, and `pos` must start
  // at 0.
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(knobs, &pos, &key, &value)) read_knob(o, key, value);
  return o;
}

std::vector<PyLayoutBlock> blocks_of(const output::PageLayout& page) {
  std::vector<PyLayoutBlock> out;
  out.reserve(page.blocks.size());
  for (const output::Block& b : page.blocks) out.push_back(block_of(b));
  return out;
}

// Without `pages` every layout is converted, while an empty list gives an empty result. With a
// list, all indexes are checked before the first page is converted, so a bad one at the end costs
// no conversion work. An index given twice yields its page twice.
std::vector<std::vector<PyLayoutBlock>> selected_pages(std::span<const output::PageLayout> layouts,
                                                       const std::optional<std::vector<int64_t>>& pages) {
  std::vector<std::vector<PyLayoutBlock>> out;
  if (!pages) {
    out.reserve(layouts.size());
    for (const output::PageLayout& l : layouts) out.push_back(blocks_of(l));
    return out;
  }
  const auto n = static_cast<int64_t>(layouts.size());
  std::vector<size_t> picked;
  picked.reserve(pages->size());
  for (int64_t given : *pages) {
    // With 3 pages, -1 becomes 2 and -3 becomes 0, while -4 becomes -1 and is refused. The message
    // quotes the index as the caller gave it.
    const int64_t i = given < 0 ? given + n : given;
    if (i < 0 || i >= n) {
      const std::string msg = "page index " + std::to_string(given) + " out of range";
      throw nb::index_error(msg.c_str());
    }
    picked.push_back(static_cast<size_t>(i));
  }
  out.reserve(picked.size());
  for (size_t i : picked) out.push_back(blocks_of(layouts[i]));
  return out;
}

nb::list block_list(std::vector<PyLayoutBlock>&& blocks) { return instances(std::move(blocks)); }

// The getters for items, rows and bbox build new Python objects on each read, so changing a
// returned list does not alter the block.
void register_classes(nb::module_& m) {
  RecordClass<PyLayoutBlock>(m, "LayoutBlock",
                             "One block of a page's layout, in reading order: a \"heading\" (its\n"
                             "`level`), a \"paragraph\" (its `role`: \"body\", \"quote\", \"page_header\" or\n"
                             "\"page_footer\"), a \"list\" (its `items`) or a \"table\" (its `rows`).")
      .attr("kind", [](const PyLayoutBlock& b) { return text(b.kind); },
            "\"heading\", \"paragraph\", \"list\" or \"table\".")
      .attr("level", [](const PyLayoutBlock& b) { return none_or(b.level); },
            "A heading's level, 1 to 6; None for other blocks.")
      .attr("role",
            [](const PyLayoutBlock& b) { return b.role ? nb::object(text(*b.role)) : nb::none(); },
            "A paragraph's role: \"body\", \"quote\", \"page_header\" or \"page_footer\"; None for\n"
            "other blocks.")
      .attr("bbox", [](const PyLayoutBlock& b) { return rect_tuple(b.bbox); },
            "`(x0, y0, x1, y1)` in user space, y up, as `Span.bbox` gives boxes.")
      .attr("text", [](const PyLayoutBlock& b) { return text(b.text); },
            "The block as plain text, as `extract_text` writes it, without trailing white\n"
            "space.")
      .attr("items", [](const PyLayoutBlock& b) { return instances(b.items); },
            "A list's items in order, as new `LayoutListItem` objects; empty for other blocks.")
      .attr("rows",
            [](const PyLayoutBlock& b) {
              // `instances` wraps one flat vector, so the outer list is built here with one inner
              // list per row.
              nb::list out;
              for (const auto& row : b.rows) out.append(instances(row));
              return out;
            },
            "A table's rows of `LayoutCell`, top to bottom and left to right; empty for\n"
            "other blocks.")
      .repr([](const PyLayoutBlock& b) {
        return Repr("LayoutBlock").field("kind", b.kind).field("bbox", b.bbox).field("text", b.text);
      });
  RecordClass<PyLayoutListItem>(m, "LayoutListItem",
                                "One item of a layout list: the marker as written (such as - or 1.),\n"
                                "the item's text after it, and the box of the item's lines.")
      .attr("marker", [](const PyLayoutListItem& i) { return text(i.marker); }, "The marker as the page writes it.")
      .attr("text", [](const PyLayoutListItem& i) { return text(i.text); },
            "The item's text without the marker, its lines joined by \"\\n\".")
      .attr("bbox", [](const PyLayoutListItem& i) { return rect_tuple(i.bbox); }, "The box of the item's lines.")
      .repr([](const PyLayoutListItem& i) {
        return Repr("LayoutListItem").field("marker", i.marker).field("text", i.text).field("bbox", i.bbox);
      });
  RecordClass<PyLayoutCell>(m, "LayoutCell",
                            "One cell of a layout table: its text and how many columns and rows it\n"
                            "spans. A covered or empty cell has empty text.")
      .attr("text", [](const PyLayoutCell& c) { return text(c.text); }, "The cell's text.")
      .attr("colspan", [](const PyLayoutCell& c) { return c.colspan; }, "Columns the cell spans.")
      .attr("rowspan", [](const PyLayoutCell& c) { return c.rowspan; }, "Rows the cell spans.")
      .repr([](const PyLayoutCell& c) {
        return Repr("LayoutCell").field("text", c.text).field("colspan", c.colspan).field("rowspan", c.rowspan);
      });
}

}  // namespace quorvel::py::layout
