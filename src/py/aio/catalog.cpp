// The catalogue coroutines of AsyncDocument and AsyncPage. Each runs the
// reader its synchronous twin runs, over the call's own object source, and
// gives the same Python value; the readers are lenient, so none of these
// raises PdfError but the two file-data members.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <utility>

#include "core/catalog/action.h"
#include "core/catalog/annotation.h"
#include "core/catalog/article.h"
#include "core/catalog/catalog_misc.h"
#include "core/catalog/destination.h"
#include "core/catalog/embedded_file.h"
#include "core/catalog/form.h"
#include "core/catalog/measure.h"
#include "core/catalog/outline.h"
#include "core/catalog/page_label.h"
#include "core/catalog/permission.h"
#include "core/catalog/piece_info.h"
#include "core/catalog/presentation.h"
#include "core/catalog/viewer_preferences.h"
#include "core/oc.h"
#include "py/aio/call.h"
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

// The reference points into the document held by the call's source, so it is good only while that
// source lives and must not be captured by a Deliver.
const core::Dict& trailer_of(aio::AsyncObjectSource& src) { return src.document().inner().trailer; }

// The body over the call's object source; `read` gives what delivery runs.
template <class Read>
nb::object doc_call(const PyAsyncDocument& d, Read read) {
  // read runs on the worker without the lock, and the source it gets ends with the body. The
  // Deliver it returns therefore captures its data by value and leaves the creation of Python
  // objects to delivery. Since AioBody is a std::function, read and its captures must be copyable.
  return aio_spawn(d.doc, [read = std::move(read)](AioCall& call) -> Deliver { return read(call.source()); });
}

// The same with a copy of the page record taken at the call.
template <class Read>
nb::object page_call(const PyAsyncPage& p, Read read) {
  // The copy is made on the calling thread, so the body never reaches back into the Python
  // instance, which may be gone by the time a worker picks the job up.
  return aio_spawn(p.doc, [read = std::move(read), page = p.page](AioCall& call) -> Deliver {
    // page belongs to the stored closure and is const here; a reader can look at it but cannot
    // move parts out of it.
    return read(call.source(), page);
  });
}

// A list of records wrapped one by one into W on delivery.
template <class W, class T>
Deliver wrapped_later(std::vector<T> values) {
  // mutable lets the records be moved out instead of copied, which makes the Deliver good for a
  // single run; a second run would wrap whatever the move left behind. The bridge calls it once.
  return [values = std::move(values)]() mutable { return nb::object(wrapped<W>(std::move(values))); };
}

// An optional record wrapped into W on delivery, None without one.
template <class W, class T>
Deliver instance_later(std::optional<T> value) {
  // Like wrapped_later this moves its value out on delivery and is meant to run once. The optional
  // stays plain C++ data until then, because even handing out None touches a Python object and
  // needs the lock.
  return [value = std::move(value)]() mutable -> nb::object {
    if (!value) return nb::none();
    return instance(W{std::move(*value)});
  };
}

// The file data coroutines fail as the async document's parse failure, not
// with the engine error's own text as their twins do.
Deliver file_bytes(aio::AsyncObjectSource& src, const core::FileSpec& spec) {
  // A failed read throws here, on the worker, before there is a Deliver. run catches the exception
  // and passes it on as the failure, so the future ends with a PdfError and the lambda below is
  // never made.
  core::Bytes data = parse_unwrap(core::file_spec_data_with(src, spec));
  return [data = std::move(data)]() -> nb::object {
    // The constructor copies the data into a Python object, so the native buffer can go with the
    // Deliver. Passing the size keeps zero bytes in the data from ending it early.
    return nb::bytes(reinterpret_cast<const char*>(data.data()), data.size());
  };
}

}  // namespace

// The members share one shape: arguments are converted at the call, the reader runs on the worker,
// and the returned Deliver makes the Python value under the lock. An argument error is thus raised
// by the method itself, while a reader's exception arrives through the future. A new member must
// keep to this split, since a Python object touched in the reader part would be used without the
// lock.
void bind_aio_catalog(nb::class_<PyAsyncDocument>& cls) {
  cls.def(
         "metadata",
         [](PyAsyncDocument& d) {
           return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
             core::Metadata m = core::document_metadata_with(src, trailer_of(src));
             // The dict is built here and not next to the reader, because filling it creates
             // Python objects.
             return [m = std::move(m)]() -> nb::object { return metadata_dict(m); };
           });
         },
         "metadata($self)\n--\n\n"
         "The document information as a dict holding only the keys present;\n"
         "the asynchronous twin of `Document.metadata`.")
      .def(
          "language",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
              auto lang = core::language_with(src, trailer_of(src));
              // lang is only read, so this closure needs no mutable, unlike those that move their
              // capture out.
              return [lang = std::move(lang)]() { return none_or(lang); };
            });
          },
          "language($self)\n--\n\n"
          "The language the catalog declares, or None; the asynchronous twin\n"
          "of `Document.language`.")
      .def(
          "outline",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
              // Built anew for each call. With a page list of objects 5 0 and 8 0 it maps 5 0 to 0
              // and 8 0 to 1; without a page list it is empty and no reference can be found in it.
              PageIndex pages = aio_page_index(src.document());
              // outline_items takes the index while still on the worker, so pages need not be
              // captured; only the finished items travel to the delivery.
              auto items = outline_items(core::outline::outline_with(src, trailer_of(src)), pages);
              return [items = std::move(items)]() mutable { return nb::object(instances(std::move(items))); };
            });
          },
          "outline($self)\n--\n\n"
          "The outline's top-level items with their children in panel order;\n"
          "the asynchronous twin of `Document.outline`.")
      .def(
          "named_destinations",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
              PageIndex pages = aio_page_index(src.document());
              // The pairs remain C++ values up to the Deliver, which turns them into the dict; the
              // index has done its work by then and is left behind.
              auto pairs = named_destination_pairs(core::named_destinations_with(src, trailer_of(src)), pages);
              return [pairs = std::move(pairs)]() mutable { return nb::object(destination_dict(std::move(pairs))); };
            });
          },
          "named_destinations($self)\n--\n\n"
          "The named destinations as a dict from name to destination; the\n"
          "asynchronous twin of `Document.named_destinations`.")
      .def(
          "page_labels",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
              auto labels = core::page_labels_with(src, trailer_of(src));
              return [labels = std::move(labels)]() mutable -> nb::object {
                // A missing set of labels gives None, whereas a set that is present but empty
                // still goes through wrapped, so callers can tell the two apart.
                if (!labels) return nb::none();
                return wrapped<PyPageLabel>(std::move(*labels));
              };
            });
          },
          "page_labels($self)\n--\n\n"
          "The page-numbering ranges sorted by first page, or None; the\n"
          "asynchronous twin of `Document.page_labels`.")
      .def(
          "page_label",
          [](PyAsyncDocument& d, nb::handle index) {
            // Converted before doc_call, so whatever index_arg raises leaves page_label directly
            // and no future is made. The plain integer is what the body captures, not the Python
            // handle.
            uint64_t i = index_arg(index, "index");
            return doc_call(d, [i](aio::AsyncObjectSource& src) -> Deliver {
              std::optional<std::string> label;
              // An index past the end skips reading the labels altogether. With a page_count() of
              // 10, index 9 is looked up while index 10 fails 10 < 10 and leaves label empty, so
              // the future resolves to None instead of raising an error. A document without label
              // ranges ends the same way.
              if (i < src.document().page_count())
                if (auto ranges = core::page_labels_with(src, trailer_of(src))) label = core::label_in(*ranges, i);
              return [label = std::move(label)]() { return none_or(label); };
            });
          },
          nb::arg("index").none(),
          "page_label($self, index)\n--\n\n"
          "The label of the page at 0-based `index`, or None; the asynchronous\n"
          "twin of `Document.page_label`.")
      .def(
          "articles",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
              PageIndex pages = aio_page_index(src.document());
              // The threads get the page index on the worker, as the outline does, so the delivery
              // only has to wrap them.
              auto threads = document::article_threads(core::article::articles_with(src, trailer_of(src)), pages);
              return [threads = std::move(threads)]() mutable { return nb::object(instances(std::move(threads))); };
            });
          },
          "articles($self)\n--\n\n"
          "The article threads with their beads in reading order; the\n"
          "asynchronous twin of `Document.articles`.")
      .def(
          "viewer_preferences",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              // The reader's optional decides the result: an empty one becomes None through
              // instance_later, and a filled one is moved into a PyViewerPreferences.
              return instance_later<PyViewerPreferences>(core::viewer_preferences_with(src, trailer_of(src)));
            });
          },
          "viewer_preferences($self)\n--\n\n"
          "The viewer preferences, or None; the asynchronous twin of\n"
          "`Document.viewer_preferences`.")
      .def(
          "extensions",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              // The reader returns a plain vector, so a catalog without extensions yields an empty
              // vector to wrap and not None.
              return wrapped_later<PyDeveloperExtension>(core::extensions_with(src, trailer_of(src)));
            });
          },
          "extensions($self)\n--\n\n"
          "The developer extensions sorted by prefix; the asynchronous twin of\n"
          "`Document.extensions`.")
      .def(
          "form_fields",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              // The fields arrive as one flat vector and are wrapped in that order; nothing is
              // regrouped here.
              return wrapped_later<PyFormField>(core::form_fields_with(src, trailer_of(src)));
            });
          },
          "form_fields($self)\n--\n\n"
          "Every form field, depth first in the order written; the\n"
          "asynchronous twin of `Document.form_fields`.")
      .def(
          "interactive_form",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              // Only the form record is delivered by this member; the fields come from
              // form_fields, which runs a reader of its own.
              return instance_later<PyInteractiveForm>(core::interactive_form_with(src, trailer_of(src)));
            });
          },
          "interactive_form($self)\n--\n\n"
          "The interactive form, or None; the asynchronous twin of\n"
          "`Document.interactive_form`.")
      .def(
          "embedded_files",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              // Each wrapped record carries the file specification that embedded_file_data later
              // takes out, so listing the files does not call the reader for their contents.
              return wrapped_later<PyEmbeddedFile>(core::embedded_files_with(src, trailer_of(src)));
            });
          },
          "embedded_files($self)\n--\n\n"
          "The attachments in the order of the catalog's name tree; the\n"
          "asynchronous twin of `Document.embedded_files`.")
      .def(
          "embedded_file_data",
          [](PyAsyncDocument& d, nb::handle file) {
            // Type check and extraction happen with the lock held. The body gets its own FileSpec
            // and no handle to file, so the caller may drop the instance while the read is
            // running.
            core::FileSpec spec = record_arg<PyEmbeddedFile>(file, "file", "EmbeddedFile").file.spec;
            return doc_call(d, [spec = std::move(spec)](aio::AsyncObjectSource& src) {
              // spec is passed by reference into a call that finishes before the body returns; the
              // Deliver made there holds only the decoded bytes.
              return file_bytes(src, spec);
            });
          },
          nb::arg("file").none(),
          "embedded_file_data($self, file)\n--\n\n"
          "The decoded bytes of an embedded file; the asynchronous twin of\n"
          "`Document.embedded_file_data`, whose errors read \"parse: \" first.")
      .def(
          "file_spec_data",
          [](PyAsyncDocument& d, nb::handle spec_arg) {
            // A PyFileSpec holds the specification directly, one level less deep than an embedded
            // file record; from here on both members share file_bytes and fail alike.
            core::FileSpec spec = record_arg<PyFileSpec>(spec_arg, "spec", "FileSpec").spec;
            return doc_call(d, [spec = std::move(spec)](aio::AsyncObjectSource& src) {
              return file_bytes(src, spec);
            });
          },
          nb::arg("spec").none(),
          "file_spec_data($self, spec)\n--\n\n"
          "The decoded bytes of the stream a file specification embeds; the\n"
          "asynchronous twin of `Document.file_spec_data`, whose errors read\n"
          "\"parse: \" first.")
      .def(
          "output_intents",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              return wrapped_later<PyOutputIntent>(core::output_intents_with(src, trailer_of(src)));
            });
          },
          "output_intents($self)\n--\n\n"
          "The output intents in array order; the asynchronous twin of\n"
          "`Document.output_intents`.")
      .def(
          "requirements",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              return wrapped_later<PyRequirement>(core::requirements_with(src, trailer_of(src)));
            });
          },
          "requirements($self)\n--\n\n"
          "The requirements in order, each with its handlers; the\n"
          "asynchronous twin of `Document.requirements`.")
      .def(
          "legal_attestation",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              return instance_later<PyLegalAttestation>(core::legal_attestation_with(src, trailer_of(src)));
            });
          },
          "legal_attestation($self)\n--\n\n"
          "The legal attestation, or None; the asynchronous twin of\n"
          "`Document.legal_attestation`.")
      .def(
          "additional_actions",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) -> Deliver {
              PageIndex pages = aio_page_index(src.document());
              // The context refers to the call's source and is local to the body, so actions must
              // be read out completely before the Deliver is returned.
              core::ReadContext cx(src, trailer_of(src));
              auto actions = core::document_additional_actions_with(cx);
              // pages is captured here, in contrast to the outline, because triggered_actions
              // needs the index while it builds the Python values. It is moved after its last use
              // on the worker.
              return [actions = std::move(actions), pages = std::move(pages)]() mutable {
                return nb::object(triggered_actions(std::move(actions), pages));
              };
            });
          },
          "additional_actions($self)\n--\n\n"
          "The actions the catalog fires around closing, saving and printing;\n"
          "the asynchronous twin of `Document.additional_actions`.")
      .def(
          "permission_handlers",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              return instance_later<PyPermissionHandlers>(core::permission_handlers_with(src, trailer_of(src)));
            });
          },
          "permission_handlers($self)\n--\n\n"
          "The permission handlers, or None; the asynchronous twin of\n"
          "`Document.permission_handlers`.")
      .def(
          "optional_content_groups",
          [](PyAsyncDocument& d, nb::handle event) {
            // Checked at the call like the other arguments. The default "view" takes the same
            // route as a value the caller gives, and .none() on the argument lets an explicit None
            // reach event_arg instead of being refused by the binding layer.
            auto ev = document::event_arg(event);
            // ev is captured by value, so the states are computed for the event given at the call.
            return doc_call(d, [ev](aio::AsyncObjectSource& src) {
              return wrapped_later<PyOptionalContentGroup>(
                  core::oc::optional_content_groups_with(src, trailer_of(src), ev));
            });
          },
          nb::arg("event").none() = "view",
          "optional_content_groups($self, event=\"view\")\n--\n\n"
          "The optional content groups in `/OCGs` order with their states under\n"
          "`event`; the asynchronous twin of `Document.optional_content_groups`.")
      .def(
          "piece_info",
          [](PyAsyncDocument& d) {
            return doc_call(d, [](aio::AsyncObjectSource& src) {
              // This reads from the catalog by way of the trailer; the page member of the same
              // name starts from the page's dictionary and wraps into the same class.
              return wrapped_later<PyPagePiece>(core::document_piece_info_with(src, trailer_of(src)));
            });
          },
          "piece_info($self)\n--\n\n"
          "The catalog's page-piece data sorted by product name; the\n"
          "asynchronous twin of `Document.piece_info`.");
}

// These members go through page_call and work on the copied page record, so the page is not looked
// up again by index. Where references to pages have to become indexes, the whole document's index
// is built, not just an entry for this page.
void bind_aio_page_catalog(nb::class_<PyAsyncPage>& cls) {
  cls.def(
         "annotations",
         [](PyAsyncPage& p) {
           return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) -> Deliver {
             PageIndex pages = aio_page_index(src.document());
             core::ReadContext cx(src, trailer_of(src));
             auto records = core::annotations_with(cx, page);
             // Both captures are needed at delivery: the records are moved into their Python
             // instances, and the index is passed along by reference while that happens.
             return [records = std::move(records), pages = std::move(pages)]() mutable {
               return nb::object(annotation_instances(std::move(records), pages));
             };
           });
         },
         "annotations($self)\n--\n\n"
         "The asynchronous twin of `Page.annotations`, resolving to a list.")
      .def(
          "additional_actions",
          [](PyAsyncPage& p) {
            return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) -> Deliver {
              PageIndex pages = aio_page_index(src.document());
              core::ReadContext cx(src, trailer_of(src));
              // The core function of this name reads the actions from the page dictionary on the
              // worker; the unqualified one in the Deliver turns them into Python values.
              // kPageTriggers selects the page's set of triggers.
              auto actions = core::triggered_actions(cx, page.dict, core::kPageTriggers);
              return [actions = std::move(actions), pages = std::move(pages)]() mutable {
                return nb::object(triggered_actions(std::move(actions), pages));
              };
            });
          },
          "additional_actions($self)\n--\n\n"
          "The asynchronous twin of `Page.additional_actions`, resolving to a\n"
          "list.")
      .def(
          "beads",
          [](PyAsyncPage& p) {
            return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) -> Deliver {
              auto refs = core::article::page_beads_with(src, page.dict);
              return [refs = std::move(refs)]() -> nb::object {
                nb::list out;
                // The beads are given as object references and are not resolved into bead records;
                // a page without any gives an empty list.
                for (core::ObjRef r : refs) out.append(ref_to_py(r));
                return out;
              };
            });
          },
          "beads($self)\n--\n\n")
      .def(
          "piece_info",
          [](PyAsyncPage& p) {
            return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) {
              return wrapped_later<PyPagePiece>(core::piece_info_with(src, page.dict));
            });
          },
          "piece_info($self)\n--\n\n")
      .def(
          "presentation",
          [](PyAsyncPage& p) {
            return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) {
              // A page without presentation data resolves to None, by the same path as the
              // document's optional records.
              return instance_later<PyPresentation>(core::presentation_with(src, page.dict));
            });
          },
          "presentation($self)\n--\n\n")
      .def(
          "separation_info",
          [](PyAsyncPage& p) {
            return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) -> Deliver {
              PageIndex pages = aio_page_index(src.document());
              std::optional<PySeparationInfo> info;
              if (auto found = core::separation_info_with(src, page.dict))
                info = PySeparationInfo::make(std::move(*found), pages);
              return [info = std::move(info)]() mutable -> nb::object {
                return info ? instance(std::move(*info)) : nb::none();
              };
            });
          },
          "separation_info($self)\n--\n\n")
      .def(
          "viewports",
          [](PyAsyncPage& p) {
            return page_call(p, [](aio::AsyncObjectSource& src, const core::Page& page) {
              // The viewports are read from the page dictionary alone, so neither the trailer nor
              // a page index is needed.
              return wrapped_later<PyViewport>(core::measure::viewports_with(src, page.dict));
            });
          },
          "viewports($self)\n--\n\n");
}

}  // namespace quorvel::py
