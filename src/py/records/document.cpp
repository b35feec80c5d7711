#include "py/records/document.h"

#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include "py/records/forms.h"
#include "py/records/record.h"

namespace nb = nanobind;

namespace quorvel::py {
namespace {

void register_linearization(nb::module_& m) {
  RecordClass<PyLinearization>(m, "Linearization",
                               "The linearization parameter dictionary, the first object of a\n"
                               "linearized file, as written.")
      .attr("version", [](const PyLinearization& l) { return l.record.version; },
            "/Linearized, the version of the linearization format.")
      .attr("file_length", [](const PyLinearization& l) { return l.record.file_length; },
            "/L, the file length in bytes the dictionary declares. A file whose real length\n"
            "differs has been updated since and is ordinary PDF.")
      .attr("hint_streams", [](const PyLinearization& l) { return l.record.hint_streams; },
            "/H, the `(offset, length)` of each hint stream, in array order.")
      .attr("first_page_object", [](const PyLinearization& l) { return l.record.first_page_object; },
            "/O, the object number of the first page's page object.")
      .attr("first_page_end", [](const PyLinearization& l) { return l.record.first_page_end; },
            "/E, the offset of the end of the first page.")
      .attr("page_count", [](const PyLinearization& l) { return l.record.page_count; },
            "/N, the number of pages the dictionary declares.")
      .attr("main_xref_offset", [](const PyLinearization& l) { return l.record.main_xref_offset; },
            "/T, the offset of the main cross-reference table, as written; an updated\n"
            "file keeps the value of its linearized form.")
      .attr("first_page", [](const PyLinearization& l) { return l.record.first_page; },
            "/P, the 0-based index of the page a viewer opens first; 0 when absent.")
      .repr([](const PyLinearization& l) {
        return Repr("Linearization")
            .field("version", l.record.version)
            .field("file_length", l.record.file_length)
            .field("page_count", l.record.page_count);
      });
}

nb::object signature_or_none(const std::optional<core::Signature>& s) {
  return s ? instance(PySignature{*s}) : nb::none();
}

void register_permission_handlers(nb::module_& m) {
  using P = PyPermissionHandlers;
  RecordClass<P>(m, "PermissionHandlers",
                 "The catalog's permission handlers: the signatures that certify the\n"
                 "document and grant usage rights, read as data and not verified.")
      .attr("doc_mdp", [](const P& p) { return signature_or_none(p.handlers.doc_mdp); },
            "The certifying signature, /DocMDP, as a new `Signature`; None without one.")
      .attr("usage_rights", [](const P& p) { return signature_or_none(p.handlers.usage_rights); },
            "The usage rights signature, /UR3, as a new `Signature`; None without one.")
      .repr([](const P& p) {
        return Repr("PermissionHandlers")
            .field("doc_mdp", p.handlers.doc_mdp.has_value())
            .field("usage_rights", p.handlers.usage_rights.has_value());
      });
}

}  // namespace

namespace document {

// The group's order: Linearization, OutputIntent, OptionalContentGroup,
// OptionalContentUsage, PagePiece, Thumbnail, Bead, ArticleThread,
// Transition, Presentation, PermissionHandlers, Requirement,
// RequirementHandler, LegalAttestation, Viewport, Measure, NumberFormat,
// SeparationInfo, ContentItem.
void register_classes(nb::module_& m) {
  register_linearization(m);
  register_permission_handlers(m);
}

}  // namespace document

}  // namespace quorvel::py
