/*
 * Adds the Document and Page methods that read what the catalog and the page dictionaries declare.
 * A call checks its Python arguments, runs a core reader in a callback passed to a read helper,
 * then turns the plain C++ result into Python values. The callbacks given to read_released and
 * read_private run without the interpreter lock, so they must not touch Python objects; conversion
 * waits until the helper has returned. Where a result names pages, the map from page reference to
 * index is built in the same callback as the data, so that both come from the same document.
 */
#include "py/document_catalog.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "core/catalog/action.h"
#include "core/catalog/article.h"
#include "core/catalog/catalog_misc.h"
#include "core/catalog/annotation.h"
#include "core/catalog/destination.h"
#include "core/catalog/embedded_file.h"
#include "core/catalog/form.h"
#include "core/catalog/permission.h"
#include "core/catalog/measure.h"
#include "core/oc.h"
#include "core/catalog/piece_info.h"
#include "core/catalog/presentation.h"
#include "core/structure.h"
#include "core/catalog/thumbnail.h"
#include "core/catalog/viewer_preferences.h"
#include "core/catalog/outline.h"
#include "core/catalog/page_label.h"
#include "py/convert.h"
#include "py/errors.h"
#include "py/records/annotations.h"
#include "py/records/catalog.h"
#include "py/records/document.h"
#include "py/records/forms.h"
#include "py/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// Shared by `embedded_file_data` and `file_spec_data`, which differ just in where their record
// keeps the specification. `spec` is this call's own copy, so the callback reads no Python-owned
// record while other threads run.
nb::bytes file_data(PyDocument& d, core::FileSpec spec) {
  core::Result<core::Bytes> data =
      read_released(d, [&spec](core::Document& doc) { return core::file_spec_data(doc, spec); });
  // A specification without a stream, or a stream that fails to decode, arrives as an error result
  // and is raised here, once Python objects may be used again.
  core::Bytes b = unwrap(std::move(data));
  // Copies the data by length, so zero bytes inside survive and the C++ buffer can go when the
  // function returns.
  return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

// The helper and the docstring belong together: methods using read_released tell the caller that
// the GIL is released, those using read_held do not. Changing one means changing the other.
void add_catalog_methods(nb::class_<PyDocument>& cls) {
  cls.def(
         "outline",
         [](PyDocument& d) {
           auto items = read_released(d, [](core::Document& doc) {
             // The map lives just for this callback. outline_items() resolves the destinations
             // while it exists, so what leaves the callback holds plain indexes: a destination on
             // the third page object in the list comes out as 2.
             PageIndex pages = page_index_of(doc);
             return outline_items(core::outline::outline(doc), pages);
           });
           // Makes the Python objects from the finished items, which needs the interpreter lock
           // and so stays outside the callback.
           return instances(std::move(items));
         },
         "outline($self)\n--\n\n"
         "The outline, the bookmark panel: the top-level items with their\n"
         "children in panel order, each destination's page resolved to its\n"
         "0-based index. Empty without one. Releases the GIL.")
      .def(
          "named_destinations",
          [](PyDocument& d) {
            auto pairs = read_released(d, [](core::Document& doc) {
              // Gives C++ pairs and not a dict, since a dict cannot be built without the
              // interpreter lock. The two arguments may be evaluated in either order; neither uses
              // the other's result.
              return named_destination_pairs(core::named_destinations(doc), page_index_of(doc));
            });
            return destination_dict(std::move(pairs));
          },
          "named_destinations($self)\n--\n\n"
          "The named destinations from the catalog's `/Dests` dictionary and\n"
          "its `/Names` tree, as a dict from the decoded name to its\n"
          "destination. Releases the GIL while they are read.")
      .def(
          "page_labels",
          [](PyDocument& d) -> nb::object {
            auto labels = read_held(d, [](core::Document& doc) { return core::page_labels(doc); });
            // None tells a document that defines no labels apart from one that yields a list of
            // ranges.
            if (!labels) return nb::none();
            return wrapped<PyPageLabel>(std::move(*labels));
          },
          "page_labels($self)\n--\n\n"
          "The page-numbering ranges, sorted by first page; `None` when the\n"
          "document defines none.")
      .def(
          "page_label",
          [](PyDocument& d, nb::handle index) {
            // Converted before the read starts, so a bad index raises without the document being
            // touched; the callback captures the plain integer.
            uint64_t i = index_arg(index, "index");
            // The label goes back as an optional string, which nanobind's optional and string
            // casters, included at the top, turn into str or None.
            return read_held(d, [i](core::Document& doc) { return core::page_label(doc, i); });
          },
          nb::arg("index").none(),
          "page_label($self, index)\n--\n\n"
          "The label the page at 0-based `index` shows, such as `\"iv\"` or\n"
          "`\"A-3\"`; `None` when the document defines no page labels or has no\n"
          "such page.")
      .def(
          "embedded_files",
          [](PyDocument& d) {
            // The records returned here are what `embedded_file_data` takes back: each keeps its
            // file specification, so the stream is found again without another search by name.
            return wrapped<PyEmbeddedFile>(read_held(d, [](core::Document& doc) { return core::embedded_files(doc); }));
          },
          "embedded_files($self)\n--\n\n"
          "The files embedded at document level, the attachments, in the\n"
          "order of the catalog's name tree; `embedded_file_data` reads one.")
      .def(
          "embedded_file_data",
          [](PyDocument& d, nb::handle file) {
            // None is let through by the argument's `.none()` flag, so that record_arg() refuses
            // it with the same TypeError as other wrong types, naming the argument and the
            // expected class.
            return file_data(d, record_arg<PyEmbeddedFile>(file, "file", "EmbeddedFile").file.spec);
          },
          nb::arg("file").none(),
          "embedded_file_data($self, file)\n--\n\n"
          "The decoded bytes of an embedded file. Releases the GIL. Raises\n"
          "`PdfError` when the specification embeds no stream or the stream\n"
          "will not decode.")
      .def(
          "file_spec_data",
          [](PyDocument& d, nb::handle spec) { return file_data(d, record_arg<PyFileSpec>(spec, "spec", "FileSpec").spec); },
          nb::arg("spec").none(),
          "file_spec_data($self, spec)\n--\n\n"
          "The decoded bytes of the stream a file specification embeds, such\n"
          "as a file attachment annotation's `file`. Releases the GIL. Raises\n"
          "`PdfError` when the specification embeds no stream or the stream\n"
          "will not decode.")
      .def(
          "interactive_form",
          [](PyDocument& d) -> nb::object {
            // Gives the form dictionary as one record; `form_fields` below walks the whole field
            // tree, and it is the one of the two that releases the GIL.
            auto form = read_held(d, [](core::Document& doc) { return core::interactive_form(doc); });
            return form ? instance(PyInteractiveForm{std::move(*form)}) : nb::none();
          },
          "interactive_form($self)\n--\n\n"
          "The interactive form dictionary: the root fields and the defaults\n"
          "their widgets are drawn with. `None` for a document without a form.")
      .def(
          "form_fields",
          [](PyDocument& d) {
            // The result is a flat list, not a tree: a field's children follow it as entries of
            // their own. Without a form it is empty, where `interactive_form` gives None.
            return wrapped<PyFormField>(read_released(d, [](core::Document& doc) { return core::form_fields(doc); }));
          },
          "form_fields($self)\n--\n\n"
          "Every field of the interactive form, depth first from the root\n"
          "fields in the order written, each with the inheritable entries\n"
          "taken from the nearest ancestor that has them. Empty without a\n"
          "form. Releases the GIL while the field tree is read.")
      .def(
          "permission_handlers",
          [](PyDocument& d) -> nb::object {
            auto p = read_held(d, [](core::Document& doc) { return core::permission_handlers(doc); });
            // The value is moved out of the optional into the record, so `p` must not be read
            // after this. The same pattern serves the other methods that return one record or
            // None.
            return p ? instance(PyPermissionHandlers{std::move(*p)}) : nb::none();
          },
          "permission_handlers($self)\n--\n\n"
          "The catalog's permission handlers, the certifying and usage\n"
          "rights signatures read as data; `None` without the dictionary.")
      .def(
          "viewer_preferences",
          [](PyDocument& d) -> nb::object {
            auto p = read_held(d, [](core::Document& doc) { return core::viewer_preferences(doc); });
            return p ? instance(PyViewerPreferences{std::move(*p)}) : nb::none();
          },
          "viewer_preferences($self)\n--\n\n"
          "The viewer preferences the catalog declares; `None` without the\n"
          "dictionary.")
      .def(
          "extensions",
          [](PyDocument& d) {
            // Returns a list even when nothing is declared, unlike the single-record methods
            // around it, so callers can loop without testing for None.
            return wrapped<PyDeveloperExtension>(read_held(d, [](core::Document& doc) { return core::extensions(doc); }));
          },
          "extensions($self)\n--\n\n"
          "The developer extensions the catalog declares, sorted by prefix.")
      .def(
          "output_intents",
          [](PyDocument& d) {
            return wrapped<PyOutputIntent>(read_released(d, [](core::Document& doc) { return core::output_intents(doc); }));
          },
          "output_intents($self)\n--\n\n"
          "The output intents the catalog declares, in array order. Releases\n"
          "the GIL while they are read.")
      .def(
          "piece_info",
          [](PyDocument& d) {
            // Reads the catalog's entry; the Page method of the same name uses page_piece_info()
            // and wraps its result in the same record class, so both give the same shape.
            return wrapped<PyPagePiece>(read_released(d, [](core::Document& doc) { return core::piece_info(doc); }));
          },
          "piece_info($self)\n--\n\n"
          "The page-piece data the catalog carries, one entry per product\n"
          "sorted by product name; `Page.piece_info` reads a page's. Releases\n"
          "the GIL while it is read.")
      .def(
          "articles",
          [](PyDocument& d) {
            // Works as `outline` does: article_threads() turns page references into indexes inside
            // the callback, while the map is alive, and the Python objects follow in instances().
            auto threads = read_released(d, [](core::Document& doc) {
              PageIndex pages = page_index_of(doc);
              return document::article_threads(core::articles(doc), pages);
            });
            return instances(std::move(threads));
          },
          "articles($self)\n--\n\n"
          "The article threads the catalog declares, each with its beads in\n"
          "reading order and their pages resolved to 0-based indices.\n"
          "Releases the GIL while they are read.")
      .def(
          "requirements",
          [](PyDocument& d) {
            return wrapped<PyRequirement>(read_released(d, [](core::Document& doc) { return core::requirements(doc); }));
          },
          "requirements($self)\n--\n\n"
          "The requirements the catalog lists, in order: the features a reader\n"
          "needs to show the document as intended, each with the handlers for\n"
          "a reader that lacks it. Releases the GIL while they are read.")
      .def(
          "legal_attestation",
          [](PyDocument& d) -> nb::object {
            // Read with the GIL released, and therefore converted afterwards: the optional leaves
            // the callback as a C++ value, and the record or None is chosen once Python objects
            // may be made.
            auto l = read_released(d, [](core::Document& doc) { return core::legal_attestation(doc); });
            return l ? instance(PyLegalAttestation{std::move(*l)}) : nb::none();
          },
          "legal_attestation($self)\n--\n\n"
          "The catalog's legal attestation: the counts of content a certifying\n"
          "signature cannot vouch for and the signer's statement about it;\n"
          "`None` without the dictionary. Releases the GIL.")
      .def(
          "optional_content_groups",
          [](PyDocument& d, nb::handle event) {
            // Parsed first, because it inspects a Python object and may raise. The callback
            // captures the result by value and so holds nothing from Python. None is a valid
            // choice here and differs from leaving the argument out, which means "view".
            auto ev = document::event_arg(event);
            return wrapped<PyOptionalContentGroup>(
                read_released(d, [ev](core::Document& doc) { return core::oc::optional_content_groups(doc, ev); }));
          },
          nb::arg("event").none() = "view",
          "optional_content_groups($self, event=\"view\")\n--\n\n"
          "The optional content groups (PDF layers) the catalog declares, in\n"
          "`/OCGs` order, each with its state under `event`: `\"view\"` (the\n"
          "default, what a viewer shows on screen and what text extraction and\n"
          "rendering use), `\"print\"`, `\"export\"`, or `None` for the default\n"
          "configuration alone, without any usage application. Releases the\n"
          "GIL while they are read.")
      .def_prop_ro(
          "language",
          [](PyDocument& d) { return none_or(read_held(d, [](core::Document& doc) { return core::language(doc); })); },
          "The language the catalog declares for the document's text (ISO\n"
          "32000-1 14.9.2), e.g. \"en-US\"; None when it declares none.")
      .def_prop_ro(
          "metadata",
          [](PyDocument& d) { return metadata_dict(read_held(d, [](core::Document& doc) { return core::metadata(doc); })); },
          "Document metadata; only keys present in the file are included.")
      .def(
          "additional_actions",
          [](PyDocument& d) {
            // The map leaves the callback together with the actions, unlike in `outline`:
            // triggered_actions() resolves pages while it makes Python objects, so it has to run
            // after the read and still needs the map then.
            auto [actions, pages] = read_released(d, [](core::Document& doc) {
              PageIndex pages = page_index_of(doc);
              return std::pair(core::additional_actions(doc), std::move(pages));
            });
            return triggered_actions(std::move(actions), pages);
          },
          "additional_actions($self)\n--\n\n"
          "The actions the catalog's `/AA` dictionary fires around closing,\n"
          "saving and printing the document, in table order; empty without\n"
          "one. Releases the GIL while they are read.");
}

// The page versions go through read_private, whose callback also receives the page's own record,
// so a reader is told which page to look at and no index has to be looked up again.
void add_page_catalog_methods(nb::class_<PyPage>& cls) {
  cls.def(
         "annotations",
         [](PyPage& p) {
           // The annotations are read first, then the map is built from the same `doc`. Both are
           // returned, since annotation_instances() needs the map when it turns the records into
           // Python objects.
           auto [records, pages] = read_private(p, [](core::Document& doc, const core::PageRec& rec) {
             auto annots = core::annotations(doc, rec);
             return std::pair(std::move(annots), page_index_of(doc));
           });
           return annotation_instances(std::move(records), pages);
         },
         "annotations($self)\n--\n\n"
         "The page's annotations in the order of its /Annots array; empty for\n"
         "a page without any. Releases the GIL while the records are read.")
      .def(
          "additional_actions",
          [](PyPage& p) {
            // Same flow as the document's `additional_actions`, with the page's record as the
            // source. Both end in triggered_actions(), so the two methods return the same kind of
            // result.
            auto [actions, pages] = read_private(p, [](core::Document& doc, const core::PageRec& rec) {
              auto found = core::page_additional_actions(doc, rec);
              return std::pair(std::move(found), page_index_of(doc));
            });
            return triggered_actions(std::move(actions), pages);
          },
          "additional_actions($self)\n--\n\n"
          "The actions the page's /AA dictionary fires when the page opens and\n"
          "closes, in that order; empty without one. Releases the GIL while\n"
          "the records are read.")
      .def(
          "beads",
          [](PyPage& p) {
            // What comes back is plain references, and the tuples are made in the loop below,
            // because ref_to_py() creates Python objects. A page without beads gives an empty
            // list.
            auto refs = read_private(p, [](core::Document& doc, const core::PageRec& rec) { return core::page_beads(doc, rec); });
            nb::list out;
            for (core::ObjRef r : refs) out.append(ref_to_py(r));
            return out;
          },
          "beads($self)\n--\n\n"
          "The beads of article threads on the page, as `(num, gen)` in the\n"
          "order its /B lists them. Releases the GIL.")
      .def(
          "piece_info",
          [](PyPage& p) {
            // The callback's result is passed straight to wrapped(), which runs after read_private
            // has returned, so the records are still made with the interpreter lock held.
            return wrapped<PyPagePiece>(
                read_private(p, [](core::Document& doc, const core::PageRec& rec) { return core::page_piece_info(doc, rec); }));
          },
          "piece_info($self)\n--\n\n"
          "The page's page-piece data, one entry per product sorted by\n"
          "product name. Releases the GIL.")
      .def(
          "viewports",
          [](PyPage& p) {
            return wrapped<PyViewport>(
                read_private(p, [](core::Document& doc, const core::PageRec& rec) { return core::viewports(doc, rec); }));
          },
          "viewports($self)\n--\n\n"
          "The page's measurement viewports in order, each a rectangle with the\n"
          "scale that maps it to real-world units; empty for a page without\n"
          "any. Releases the GIL.")
      .def(
          "presentation",
          [](PyPage& p) -> nb::object {
            // The empty optional stands for a page that sets neither entry, so None is not the
            // same as a presentation record with default values.
            auto pr = read_private(p, [](core::Document& doc, const core::PageRec& rec) { return core::presentation(doc, rec); });
            return pr ? instance(PyPresentation{std::move(*pr)}) : nb::none();
          },
          "presentation($self)\n--\n\n"
          "How the page is shown in a presentation, its display duration and\n"
          "transition; None when the page sets neither. Releases the GIL.")
      .def(
          "thumbnail",
          [](PyPage& p) -> nb::object {
            // Returns the image's description and data as one record; a page without a thumbnail
            // gives None and is not an error.
            auto t = read_private(p, [](core::Document& doc, const core::PageRec& rec) { return core::thumbnail(doc, rec); });
            return t ? instance(PyThumbnail{std::move(*t)}) : nb::none();
          },
          "thumbnail($self)\n--\n\n"
          "The page's thumbnail image as written (size, bit depth, colour\n"
          "space, decode array); None for a page without one. Releases the GIL.")
      .def(
          "separation_info",
          [](PyPage& p) -> nb::object {
            // The return type is spelled out because the two returns, nullopt and a
            // PySeparationInfo, would otherwise give the lambda conflicting types.
            auto info = read_private(p, [](core::Document& doc, const core::PageRec& rec) -> std::optional<PySeparationInfo> {
              auto found = core::separation_info(doc, rec);
              // Leaves before the page map is built, so a page without separation data does not
              // pay for a pass over the document's pages.
              if (!found) return std::nullopt;
              // make() runs inside the callback, without the interpreter lock. It must therefore
              // work on C++ values alone, though it builds a record class meant for Python.
              return PySeparationInfo::make(std::move(*found), page_index_of(doc));
            });
            // Already the finished record, so it is moved into its Python object directly and,
            // unlike the cases above, needs no wrapping first.
            return info ? instance(std::move(*info)) : nb::none();
          },
          "separation_info($self)\n--\n\n"
          "The colorant a pre-separated page prints and the pages of its\n"
          "separation set as 0-based indices; None for a page without one.\n"
          "Releases the GIL.")
      .def(
          "content_items",
          [](PyPage& p) {
            // An empty list can mean that the structure tree does not reach this page, so it does
            // not show that the page itself has no content.
            return wrapped<PyContentItem>(read_private(
                p, [](core::Document& doc, const core::PageRec& rec) { return core::structure::content_items(doc, rec); }));
          },
          "content_items($self)\n--\n\n"
          "The page's content items in structure-tree order; empty for a page\n"
          "the tree does not reach. Releases the GIL.");
}

}  // namespace quorvel::py
