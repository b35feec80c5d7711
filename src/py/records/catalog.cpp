/*
 * Turns the engine's catalog records into values Python can read, in two steps. The converters at
 * the end come first in that path: they look page references up in a PageIndex and store the
 * result in plain C++ structs, and destination_dict then wraps such structs as Python objects. The
 * register_ functions bind one class to each struct, with getters that build their Python value
 * from the struct at the moment of the read. A page is therefore resolved once, at conversion, and
 * the getters only report the stored index.
 */
#include "py/records/catalog.h"

#include <nanobind/stl/string.h>

#include "py/records/annotations.h"
#include "py/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// Widens each component to double, since a Python float is one. The widening is exact but shows
// the float's rounding: 0.5 reads as 0.5, while 0.1 reads as 0.10000000149011612, so comparisons
// in Python need a tolerance.
nb::object color_tuple(const std::array<float, 3>& c) {
  return nb::make_tuple(static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]));
}

// The getters draw on two places: `page` is the index destination_value resolved, and everything
// else comes from the engine's destination unchanged. A reference that matches no page thus gives
// a `page` of None while `page_ref` still shows what was written.
void register_destination(nb::module_& m) {
  RecordClass<PyDestination>(m, "Destination", "One explicit destination: a page and how the viewer shows it.")
      .attr("page", [](const PyDestination& d) { return none_or(d.page); },
            "The 0-based index of the page; for a destination into another document, the\n"
            "page number as written. None when the page object is no page of this document.")
      .attr("page_ref", [](const PyDestination& d) {
              // page_ref() gives a null pointer when the destination holds a page number, so the
              // pointer is tested before it is read. The explicit nb::object gives both arms of
              // the conditional the same type.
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
        // Shows the resolved index rather than the reference, so a destination whose reference
        // matched no page is told apart only through `page_ref`.
        return Repr("Destination").field("page", d.page).field("fit", core::fit_name(d.dest.fit));
      });
}

// Children are held by value in the struct, so an item owns its whole subtree. Reading `children`
// or `destination` makes new Python objects, which means two reads of the same attribute are equal
// in content but are not the same object.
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
        // Two cases end as an empty value here: an item without a destination, and one whose
        // destination names no page of the document. The children go in as a count, which keeps
        // the text of a large tree to one entry.
        std::optional<uint64_t> page = o.destination ? o.destination->page : std::nullopt;
        return Repr("OutlineItem").field("title", o.title).field("page", page).field("children", Count{o.children.size()});
      });
}

// Wraps the engine's label range without adding state. The `label` method passes its argument
// through index_arg, which names it "index" in errors, and leaves the numbering itself to the
// engine's record; the index counts from the start of the document, not from `first_page`.
void register_page_label(nb::module_& m) {
  RecordClass<PyPageLabel>(m, "PageLabel",
                           "One page-numbering range: how the pages from `first_page` on are\n"
                           "labelled until the next range starts.")
      .attr("first_page", [](const PyPageLabel& p) { return p.label.first_page; },
            "The 0-based index of the first page the range labels.")
      .attr("style",
            [](const PyPageLabel& p) {
              // The style is optional and may be read only after this test; a range without one
              // labels its pages with the prefix alone.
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
        // Stays empty for a range without a style, so that the repr gets an absent value instead
        // of reading through an empty optional.
        std::optional<std::string_view> style;
        if (p.label.style) style = core::label_style_name(*p.label.style);
        return Repr("PageLabel")
            .field("first_page", p.label.first_page)
            .field("style", style)
            .field("prefix", p.label.prefix)
            .field("start_at", p.label.start_at);
      });
}

// `name` and `file_name` come from different places and may differ: the first is the key the
// document lists the file under, the second is worked out by file_spec_name, for which the
// annotations header is included. The size, dates and checksum are the values the file declares;
// no getter here opens the embedded stream to compare them.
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

// Binds the plain boolean preferences from a table and the remaining ones by hand, because those
// need a name lookup, a None or a list.
void register_viewer_preferences(nb::module_& m) {
  using V = PyViewerPreferences;
  // Kept in a named variable, unlike the classes above, because the loop below has to add
  // attributes to it one at a time before the chain goes on.
  RecordClass<V> cls(m, "ViewerPreferences",
                     "The viewer preferences the catalog declares; every entry a missing\n"
                     "one defaults holds its default.");
  // One row of the table: the Python name, the member it reads and its docstring. The member
  // pointer takes only a plain bool of ViewerPreferences; an entry kept as an optional, such as
  // `duplex`, does not fit and has its own getter below.
  struct Flag {
    const char* name;
    bool core::ViewerPreferences::*field;
    const char* doc;
  };
  // A new plain boolean needs only a row here, as the loop below turns each row into one
  // attribute. The strings are literals, so the pointers in the table stay valid for the whole run
  // of the program.
  static constexpr Flag kFlags[] = {
      {"hide_toolbar", &core::ViewerPreferences::hide_toolbar, "/HideToolbar: hide the viewer's tool bars."},
      {"hide_menubar", &core::ViewerPreferences::hide_menubar, "/HideMenubar: hide the viewer's menu bar."},
      {"hide_window_ui", &core::ViewerPreferences::hide_window_ui, "/HideWindowUI: hide the window's controls."},
      {"fit_window", &core::ViewerPreferences::fit_window, "/FitWindow: size the window to the first page."},
      {"center_window", &core::ViewerPreferences::center_window, "/CenterWindow: centre the window on screen."},
      {"display_doc_title", &core::ViewerPreferences::display_doc_title,
       "/DisplayDocTitle: the window title shows the document's title rather than\nits file name."},
  };
  // Each getter captures its own member pointer by value. The first row gives a getter that reads
  // hide_toolbar, the second one that reads hide_menubar, though all six come from this one
  // lambda.
  for (const Flag& f : kFlags) cls.attr(f.name, [field = f.field](const V& v) { return v.prefs.*field; }, f.doc);
  // The engine's enums go out as their text names, so Python code compares strings and sees no
  // enum type or number.
  cls.attr("non_full_screen_page_mode", [](const V& v) { return text(core::enum_name(v.prefs.non_full_screen_page_mode)); },
           "/NonFullScreenPageMode: \"use-none\", \"use-outlines\", \"use-thumbs\" or \"use-oc\".")
      .attr("direction", [](const V& v) { return text(core::enum_name(v.prefs.direction)); },
            "/Direction: \"left-to-right\" or \"right-to-left\".")
      .attr("view_area", [](const V& v) { return text(core::enum_name(v.prefs.view_area)); },
            "/ViewArea: the page box shown, such as \"crop-box\".")
      .attr("view_clip", [](const V& v) { return text(core::enum_name(v.prefs.view_clip)); },
            "/ViewClip: the page box the view is clipped to.")
      .attr("print_area", [](const V& v) { return text(core::enum_name(v.prefs.print_area)); },
            "/PrintArea: the page box printed.")
      .attr("print_clip", [](const V& v) { return text(core::enum_name(v.prefs.print_clip)); },
            "/PrintClip: the page box printing is clipped to.")
      .attr("print_scaling", [](const V& v) { return text(core::enum_name(v.prefs.print_scaling)); },
            "/PrintScaling: \"none\" or \"app-default\".")
      .attr("duplex",
            [](const V& v) { return v.prefs.duplex ? nb::object(text(core::enum_name(*v.prefs.duplex))) : nb::none(); },
            "/Duplex: \"simplex\", \"duplex-flip-short-edge\" or \"duplex-flip-long-edge\";\n"
            "None when left to the viewer.")
      .attr("pick_tray_by_pdf_size", [](const V& v) { return none_or(v.prefs.pick_tray_by_pdf_size); },
            "/PickTrayByPDFSize; None when absent.")
      .attr("print_page_range",
            [](const V& v) {
              // Builds a new list at each read, so changing it in Python leaves the record as it
              // was. Ranges of 1 to 3 and 5 to 5 come out as [(1, 3), (5, 5)], and a record
              // without ranges gives an empty list, not None.
              nb::list out;
              for (auto [first, last] : v.prefs.print_page_range) out.append(nb::make_tuple(first, last));
              return out;
            },
            "/PrintPageRange as `(first, last)` ranges, 1-based as written.")
      .attr("num_copies", [](const V& v) { return none_or(v.prefs.num_copies); }, "/NumCopies.")
      .repr([](const V& v) {
        // `duplex` is the one enum here that may be absent, so its name is looked up only when a
        // value is there.
        std::optional<std::string_view> duplex;
        if (v.prefs.duplex) duplex = core::enum_name(*v.prefs.duplex);
        return Repr("ViewerPreferences")
            .field("direction", core::enum_name(v.prefs.direction))
            .field("print_scaling", core::enum_name(v.prefs.print_scaling))
            .field("duplex", duplex);
      });
}

void register_developer_extension(nb::module_& m) {
  using D = PyDeveloperExtension;
  RecordClass<D>(m, "DeveloperExtension", "One developer extension the catalog declares.")
      .attr("prefix", [](const D& d) { return text(d.ext.prefix); }, "The developer's registered prefix, such as ADBE.")
      .attr("base_version", [](const D& d) { return text(d.ext.base_version); },
            "The PDF version the extension builds on, such as 1.7.")
      .attr("extension_level", [](const D& d) { return d.ext.extension_level; }, "The developer's extension level.")
      .repr([](const D& d) {
        return Repr("DeveloperExtension")
            .field("prefix", d.ext.prefix)
            .field("base_version", d.ext.base_version)
            .field("extension_level", d.ext.extension_level);
      });
}

}  // namespace

// Resolves the page once, for later reads. With a map that holds (12, 0) at 3, a destination to
// (12, 0) gets page 3 and one to (40, 0) gets none; a destination that gives the number 7 gets 7,
// whatever the map holds, as a number is not compared with the page count.
PyDestination destination_value(const core::Destination& d, const PageIndex& pages) {
  // Starts without a page and with a copy of the destination, so the reference or number as
  // written stays readable whatever the lookup finds.
  PyDestination out{std::nullopt, d};
  if (const core::ObjRef* r = d.page_ref()) {
    // A reference missing from the map is no error: the page stays empty and Python sees None.
    if (auto it = pages.find(*r); it != pages.end()) out.page = it->second;
  } else {
    // A null page_ref() means the destination holds a number. std::get relies on that and would
    // throw std::bad_variant_access for another alternative.
    out.page = std::get<uint32_t>(d.page);
  }
  return out;
}

// Gives one pair for each named destination and drops none, even when two names decode to the same
// text; that clash is settled later, in destination_dict.
NamedDestinationPairs named_destination_pairs(std::vector<core::NamedDestination> named, const PageIndex& pages) {
  NamedDestinationPairs out;
  out.reserve(named.size());
  // The raw name is decoded here because the dictionary is keyed by text. Decoding at this stage
  // also leaves destination_dict with nothing but Python work.
  for (auto& [name, dest] : named) out.emplace_back(core::decode_text_string(name), destination_value(dest, pages));
  return out;
}

// Creates Python objects, so the caller must hold the GIL, which named_destination_pairs does not
// need. The pairs A to page 1, B to page 2 and A to page 3 give a dict with A at page 3 first and
// B at page 2 second.
nanobind::dict destination_dict(NamedDestinationPairs pairs) {
  nanobind::dict out;
  // The destination is moved into its instance, which is possible because the pairs were taken by
  // value. If a step throws, `out` releases the partly filled dict on the way out.
  for (auto& [name, dest] : pairs) out[text(name)] = instance(std::move(dest));
  return out;
}

// Converts a list of siblings and calls itself for the children of each, so the recursion goes as
// deep as the outline nests. Order is kept at every level, and an empty list gives an empty
// vector, which ends the recursion.
std::vector<PyOutlineItem> outline_items(std::vector<core::OutlineItem> items, const PageIndex& pages) {
  std::vector<PyOutlineItem> out;
  out.reserve(items.size());
  // Taken by non-const reference because the title and the children are moved out of the item. The
  // vector belongs to this call, so nothing else sees the emptied items.
  for (core::OutlineItem& i : items) {
    PyOutlineItem o;
    o.title = std::move(i.title);
    // Without a destination the optional stays empty, which is how the getters tell "goes nowhere"
    // from "goes to a page that was not found".
    if (i.destination) o.destination = destination_value(*i.destination, pages);
    o.color = i.color;
    o.italic = i.italic;
    o.bold = i.bold;
    o.open = i.open;
    o.structure_element = i.structure_element;
    // Passes the same page map down, so destinations at each depth are resolved against the same
    // document.
    o.children = outline_items(std::move(i.children), pages);
    out.push_back(std::move(o));
  }
  return out;
}

namespace catalog {

// Getters that build an instance of another class, such as OutlineItem's `destination`, run when
// Python reads them and not during registration, so these calls do not depend on one another
// through them.
void register_classes(nb::module_& m) {
  register_destination(m);
  register_outline_item(m);
  register_page_label(m);
  register_embedded_file(m);
  register_viewer_preferences(m);
  register_developer_extension(m);
}

}  // namespace catalog

}  // namespace quorvel::py
