#include "py/records/catalog.h"

#include <nanobind/stl/string.h>

#include "py/records/annotations.h"
#include "py/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

nb::object color_tuple(const std::array<float, 3>& c) {
  return nb::make_tuple(static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]));
}

void register_destination(nb::module_& m) {
  RecordClass<PyDestination>(m, "Destination", "One explicit destination: a page and how the viewer shows it.")
      .attr("page", [](const PyDestination& d) { return none_or(d.page); },
            "The 0-based index of the page; for a destination into another document, the\n"
            "page number as written. None when the page object is no page of this document.")
      .attr("page_ref", [](const PyDestination& d) {
              const core::ObjRef* r = d.dest.page_ref();
              return r ? nb::object(ref_to_py(*r)) : nb::none();
            },
            "The page object's `(num, gen)` reference; None when the destination\n"
            "gives a page number.")
      .attr("fit", [](const PyDestination& d) { return text(core::fit_name(d.dest.fit)); },
            "How the viewer fits the page: \"xyz\", \"fit\", \"fit-h\", \"fit-v\", \"fit-r\",\n"
            "\"fit-b\", \"fit-bh\" or \"fit-bv\".")
      .attr("left", [](const PyDestination& d) { return none_or(d.dest.left); },
            "The left edge (xyz, fit-v, fit-bv, fit-r); None when the viewer keeps its own.")
      .attr("top", [](const PyDestination& d) { return none_or(d.dest.top); },
            "The top edge (xyz, fit-h, fit-bh, fit-r); None when the viewer keeps its own.")
      .attr("right", [](const PyDestination& d) { return none_or(d.dest.right); },
            "The right edge of a fit-r rectangle; None for the other kinds.")
      .attr("bottom", [](const PyDestination& d) { return none_or(d.dest.bottom); },
            "The bottom edge of a fit-r rectangle; None for the other kinds.")
      .attr("zoom", [](const PyDestination& d) { return none_or(d.dest.zoom); },
            "The zoom factor of an xyz destination; None when the viewer keeps its own.")
      .repr([](const PyDestination& d) {
        return Repr("Destination").field("page", d.page).field("fit", core::fit_name(d.dest.fit));
      });
}

void register_outline_item(nb::module_& m) {
  RecordClass<PyOutlineItem>(m, "OutlineItem", "One entry of the outline (the bookmark panel) with its children.")
      .attr("title", [](const PyOutlineItem& o) { return text(o.title); },
            "The title shown in the panel; empty when the item has none.")
      .attr("destination",
            [](const PyOutlineItem& o) { return o.destination ? instance(*o.destination) : nb::none(); },
            "Where activating the item goes, a new `Destination` at every read; None\n"
            "without a destination or for an action other than a go-to in this document.")
      .attr("page", [](const PyOutlineItem& o) { return o.destination ? none_or(o.destination->page) : nb::none(); },
            "The destination's 0-based page index; None without one.")
      .attr("open", [](const PyOutlineItem& o) { return o.open; }, "Whether the item shows its children.")
      .attr("color", [](const PyOutlineItem& o) { return color_tuple(o.color); },
            "The title's `(r, g, b)` colour, each 0 to 1; black when the item gives none.")
      .attr("italic", [](const PyOutlineItem& o) { return o.italic; }, "Whether the title is set in italic.")
      .attr("bold", [](const PyOutlineItem& o) { return o.bold; }, "Whether the title is set in bold.")
      .attr("structure_element", [](const PyOutlineItem& o) { return none_or(o.structure_element); },
            "The `(num, gen)` reference of the structure element the item refers to.")
      .attr("children", [](const PyOutlineItem& o) { return instances(o.children); },
            "The item's children in panel order, new instances at every read.")
      .repr([](const PyOutlineItem& o) {
        std::optional<uint64_t> page = o.destination ? o.destination->page : std::nullopt;
        return Repr("OutlineItem").field("title", o.title).field("page", page).field("children", Count{o.children.size()});
      });
}

void register_page_label(nb::module_& m) {
  RecordClass<PyPageLabel>(m, "PageLabel",
                           "One page-numbering range: how the pages from `first_page` on are\n"
                           "labelled until the next range starts.")
      .attr("first_page", [](const PyPageLabel& p) { return p.label.first_page; },
            "The 0-based index of the first page the range labels.")
      .attr("style",
            [](const PyPageLabel& p) {
              return p.label.style ? nb::object(text(core::label_style_name(*p.label.style))) : nb::none();
            },
            "The numbering style: \"decimal\", \"roman-upper\", \"roman-lower\",\n"
            "\"letters-upper\" or \"letters-lower\"; None for labels that are the prefix alone.")
      .attr("prefix", [](const PyPageLabel& p) { return none_or(p.label.prefix); },
            "The text put before each label's number.")
      .attr("start_at", [](const PyPageLabel& p) { return p.label.start_at; },
            "The number the range's first page gets.")
      .method(
          "label", [](const PyPageLabel& p, nb::handle index) { return p.label.label(index_arg(index, "index")); },
          "index"_a,
          "label($self, index)\n--\n\n"
          "The label of the page at 0-based `index`, which must be in the\nrange.")
      .repr([](const PyPageLabel& p) {
        std::optional<std::string_view> style;
        if (p.label.style) style = core::label_style_name(*p.label.style);
        return Repr("PageLabel")
            .field("first_page", p.label.first_page)
            .field("style", style)
            .field("prefix", p.label.prefix)
            .field("start_at", p.label.start_at);
      });
}

void register_embedded_file(nb::module_& m) {
  RecordClass<PyEmbeddedFile>(m, "EmbeddedFile", "One file embedded at document level, an attachment.")
      .attr("name", [](const PyEmbeddedFile& f) { return text(f.file.name); },
            "The name the document files the attachment under.")
      .attr("file_name", [](const PyEmbeddedFile& f) { return text(file_spec_name(f.file.spec)); },
            "The file name the specification gives: /UF, else /F decoded, else ''.")
      .attr("description", [](const PyEmbeddedFile& f) { return none_or(f.file.spec.description); },
            "The specification's /Desc.")
      .attr("file_system", [](const PyEmbeddedFile& f) { return none_or(f.file.spec.file_system); },
            "The specification's /FS; \"URL\" is the one the standard defines.")
      .attr("volatile", [](const PyEmbeddedFile& f) { return f.file.spec.volatile_; },
            "The specification's /V: the file changes often.")
      .attr("ref", [](const PyEmbeddedFile& f) { return none_or(f.file.spec.ref); },
            "The embedded file stream's `(num, gen)`; None when nothing is embedded.")
      .attr("mime", [](const PyEmbeddedFile& f) { return none_or(f.file.mime); },
            "The embedded file's MIME type, its /Subtype.")
      .attr("size", [](const PyEmbeddedFile& f) { return none_or(f.file.size); },
            "The declared uncompressed size in bytes, /Params /Size.")
      .attr("created", [](const PyEmbeddedFile& f) { return iso_or_none(f.file.created); },
            "The creation date as ISO 8601 text; None without one.")
      .attr("modified", [](const PyEmbeddedFile& f) { return iso_or_none(f.file.modified); },
            "The modification date as ISO 8601 text; None without one.")
      .attr("checksum", [](const PyEmbeddedFile& f) { return none_or(f.file.checksum); },
            "The stored /CheckSum bytes (an MD5 digest by the standard), never verified.")
      .repr([](const PyEmbeddedFile& f) {
        return Repr("EmbeddedFile").field("name", f.file.name).field("mime", f.file.mime).field("size", f.file.size);
      });
}

}  // namespace

PyDestination destination_value(const core::Destination& d, const PageIndex& pages) {
  PyDestination out{std::nullopt, d};
  if (const core::ObjRef* r = d.page_ref()) {
    if (auto it = pages.find(*r); it != pages.end()) out.page = it->second;
  } else {
    out.page = std::get<uint32_t>(d.page);
  }
  return out;
}

std::vector<PyOutlineItem> outline_items(std::vector<core::OutlineItem> items, const PageIndex& pages) {
  std::vector<PyOutlineItem> out;
  out.reserve(items.size());
  for (core::OutlineItem& i : items) {
    PyOutlineItem o;
    o.title = std::move(i.title);
    if (i.destination) o.destination = destination_value(*i.destination, pages);
    o.color = i.color;
    o.italic = i.italic;
    o.bold = i.bold;
    o.open = i.open;
    o.structure_element = i.structure_element;
    o.children = outline_items(std::move(i.children), pages);
    out.push_back(std::move(o));
  }
  return out;
}

namespace catalog {

void register_classes(nb::module_& m) {
  register_destination(m);
  register_outline_item(m);
  register_page_label(m);
  register_embedded_file(m);
}

}  // namespace catalog

}  // namespace quorvel::py
