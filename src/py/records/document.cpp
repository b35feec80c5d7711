#include "py/records/document.h"

#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include "core/date.h"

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

nb::object iso_text(const std::optional<std::string>& text) {
  if (!text) return nb::none();
  auto d = core::Date::parse_pdf(core::as_bytes(*text));
  return iso_or_none(d);
}

std::optional<std::string> iso_string(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto d = core::Date::parse_pdf(core::as_bytes(*text));
  if (!d) return std::nullopt;
  return d->to_iso8601();
}

void register_output_intent(nb::module_& m) {
  using O = PyOutputIntent;
  RecordClass<O>(m, "OutputIntent",
                 "One output intent: the colour characteristics of the device the\ndocument was prepared for.")
      .attr("subtype", [](const O& o) { return text(o.intent.subtype); }, "/S as written, such as GTS_PDFA1.")
      .attr("output_condition", [](const O& o) { return none_or(o.intent.output_condition); },
            "/OutputCondition, the human-readable name of the condition.")
      .attr("output_condition_identifier", [](const O& o) { return none_or(o.intent.output_condition_identifier); },
            "/OutputConditionIdentifier, the registry's identifier, or Custom.")
      .attr("registry_name", [](const O& o) { return none_or(o.intent.registry_name); },
            "/RegistryName, the URI of the registry.")
      .attr("info", [](const O& o) { return none_or(o.intent.info); },
            "/Info, a description of the device the document was prepared for.")
      .attr("destination_profile", [](const O& o) { return none_or(o.intent.destination_profile); },
            "The `(num, gen)` of /DestOutputProfile, the ICC profile stream; not read.")
      .repr([](const O& o) {
        return Repr("OutputIntent")
            .field("subtype", o.intent.subtype)
            .field("output_condition_identifier", o.intent.output_condition_identifier);
      });
}

void register_page_piece(nb::module_& m) {
  using P = PyPagePiece;
  RecordClass<P>(m, "PagePiece", "One product's private data in a page-piece dictionary.")
      .attr("product", [](const P& p) { return text(p.piece.product); }, "The product's key in /PieceInfo.")
      .attr("last_modified", [](const P& p) { return iso_text(p.piece.last_modified); },
            "/LastModified as ISO 8601 text; None when absent or not a date.")
      .attr("private", [](const P& p) { return p.piece.private_data ? object_to_py(*p.piece.private_data) : nb::none(); },
            "/Private as plain Python data, new at every read; None when absent.")
      .repr([](const P& p) {
        return Repr("PagePiece").field("product", p.piece.product).field("last_modified", iso_string(p.piece.last_modified));
      });
}

void register_bead(nb::module_& m) {
  RecordClass<PyBead>(m, "Bead", "One bead of an article thread: a rectangle on a page.")
      .attr("ref", [](const PyBead& b) { return ref_to_py(b.bead.ref); }, "The bead dictionary's `(num, gen)`.")
      .attr("page", [](const PyBead& b) { return none_or(b.page); },
            "The 0-based index of the bead's page; None when /P names no page of the document.")
      .attr("page_ref", [](const PyBead& b) { return none_or(b.bead.page_ref); }, "/P as written, a reference.")
      .attr("rect", [](const PyBead& b) { return none_or(b.bead.rect); }, "/R, the normalized rectangle.")
      .repr([](const PyBead& b) { return Repr("Bead").field("ref", b.bead.ref).field("page", b.page); });
}

void register_article_thread(nb::module_& m) {
  using A = PyArticleThread;
  RecordClass<A>(m, "ArticleThread",
                 "One article thread: its information dictionary and its beads in\nreading order.")
      .attr("ref", [](const A& a) { return none_or(a.ref); },
            "The thread dictionary's `(num, gen)`; None for a thread written into /Threads.")
      .attr("info", [](const A& a) { return metadata_dict(a.info); },
            "/I as a dict of the entries present (the keys of `Document.metadata`).")
      .attr("beads", [](const A& a) { return instances(a.beads); },
            "The beads in reading order; new instances at every read.")
      .repr([](const A& a) { return Repr("ArticleThread").field("title", a.info.title).field("beads", Count{a.beads.size()}); });
}

void register_requirement(nb::module_& m) {
  RecordClass<PyRequirement>(m, "Requirement",
                             "One requirement the catalog lists: a feature a reader needs to show\n"
                             "the document as intended, with the handlers for a reader that lacks it.")
      .attr("kind", [](const PyRequirement& r) { return text(r.requirement.kind); },
            "/S as written; EnableJavaScripts is the one the standard defines.")
      .attr("handlers",
            [](const PyRequirement& r) {
              nb::list out;
              for (const core::RequirementHandler& h : r.requirement.handlers) out.append(instance(PyRequirementHandler{h}));
              return out;
            },
            "/RH, the handlers in order; new instances at every read.")
      .repr([](const PyRequirement& r) {
        return Repr("Requirement").field("kind", r.requirement.kind).field("handlers", Count{r.requirement.handlers.size()});
      });
}

void register_requirement_handler(nb::module_& m) {
  using H = PyRequirementHandler;
  RecordClass<H>(m, "RequirementHandler",
                 "One requirement handler, read as data: quorvel runs no JavaScript, so\n"
                 "the handler is reported, not invoked.")
      .attr("kind", [](const H& h) { return text(h.handler.kind); }, "/S as written: JS or NoOp by the standard.")
      .attr("script", [](const H& h) { return none_or(h.handler.script); },
            "/Script, the name of the document-level JavaScript a JS handler runs.")
      .repr([](const H& h) { return Repr("RequirementHandler").field("kind", h.handler.kind).field("script", h.handler.script); });
}

void register_legal_attestation(nb::module_& m) {
  using L = PyLegalAttestation;
  RecordClass<L> cls(m, "LegalAttestation",
                     "The catalog's legal attestation: how much content of each kind that a\n"
                     "certifying signature cannot vouch for the document holds, and the\n"
                     "signer's statement about it. Every count is read as written, an absent\n"
                     "one as 0; nothing is recounted.");
  for (size_t i = 0; i < core::LegalAttestation::kCounts; ++i) {
    static std::string docs[core::LegalAttestation::kCounts];
    docs[i] = "/" + std::string(core::LegalAttestation::kKeys[i]) + ", as written; 0 when absent.";
    static std::string names[core::LegalAttestation::kCounts];
    names[i] = std::string(core::LegalAttestation::kNames[i]);
    cls.attr(names[i].c_str(), [i](const L& l) { return l.legal.counts[i]; }, docs[i].c_str());
  }
  cls.attr("attestation", [](const L& l) { return none_or(l.legal.attestation); },
           "/Attestation, the signer's statement about the counted content.");
  cls.method(
      "counts",
      [](const L& l) {
        nb::dict out;
        for (size_t i = 0; i < core::LegalAttestation::kCounts; ++i)
          out[text(core::LegalAttestation::kNames[i])] = nb::int_(l.legal.counts[i]);
        return out;
      },
      "counts($self)\n--\n\n"
      "Every count keyed by its Python attribute name, for callers that\nwant the whole table at once.");
  cls.repr([](const L& l) { return Repr("LegalAttestation").field("attestation", l.legal.attestation); });
}

}  // namespace

namespace document {

std::vector<PyArticleThread> article_threads(std::vector<core::ArticleThread> threads, const PageIndex& pages) {
  std::vector<PyArticleThread> out;
  out.reserve(threads.size());
  for (core::ArticleThread& t : threads) {
    PyArticleThread a{t.ref, std::move(t.info), {}};
    a.beads.reserve(t.beads.size());
    for (core::Bead& b : t.beads) {
      std::optional<uint64_t> page;
      if (b.page_ref)
        if (auto it = pages.find(*b.page_ref); it != pages.end()) page = it->second;
      a.beads.push_back(PyBead{std::move(b), page});
    }
    out.push_back(std::move(a));
  }
  return out;
}


// The group's order: Linearization, OutputIntent, OptionalContentGroup,
// OptionalContentUsage, PagePiece, Thumbnail, Bead, ArticleThread,
// Transition, Presentation, PermissionHandlers, Requirement,
// RequirementHandler, LegalAttestation, Viewport, Measure, NumberFormat,
// SeparationInfo, ContentItem.
void register_classes(nb::module_& m) {
  register_linearization(m);
  register_output_intent(m);
  register_page_piece(m);
  register_bead(m);
  register_article_thread(m);
  register_permission_handlers(m);
  register_requirement(m);
  register_requirement_handler(m);
  register_legal_attestation(m);
}

}  // namespace document

}  // namespace quorvel::py
