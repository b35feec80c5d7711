/*
 * Shows document-level and page-level PDF records to Python, from linearization and output intents
 * to layers and structure content items. Each register_ function binds a wrapper struct to a class
 * whose getters convert the wrapped engine record when read, so a nested record such as a
 * transition or a measure comes out as a new object each time. Page indexes are worked out
 * earlier, since a getter has no page map: PySeparationInfo::make and article_threads look them up
 * and store them beside the references. event_arg and event_from_py go the other way and turn a
 * Python argument into an engine event.
 */
#include "py/records/document.h"

#include <nanobind/stl/pair.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include "core/date.h"

#include "py/records/forms.h"
#include "py/records/record.h"

namespace nb = nanobind;

namespace quorvel::py {
namespace {

// The getters return the record's members with no helper in between, so their Python form is left
// to the nanobind casters included above. The numbers are claims made by the file: nothing here
// compares `page_count` with the page tree or `file_length` with the real size.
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

// Copies the signature into a wrapper of its own, so the Python object does not depend on the
// handlers record it was read from. An absent signature gives None.
nb::object signature_or_none(const std::optional<core::Signature>& s) {
  return s ? instance(PySignature{*s}) : nb::none();
}

// Both signatures are optional and independent of each other, so a document may show one, both or
// neither.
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
        // Shows only whether each signature is present, as True or False, and so builds no
        // Signature object for a repr.
        return Repr("PermissionHandlers")
            .field("doc_mdp", p.handlers.doc_mdp.has_value())
            .field("usage_rights", p.handlers.usage_rights.has_value());
      });
}

// Gives a date entry to Python as ISO 8601 text. There are two ways to None: the entry is absent,
// or its text does not parse as a PDF date, as with "yesterday". A caller cannot tell the two
// apart from the result.
nb::object iso_text(const std::optional<std::string>& text) {
  if (!text) return nb::none();
  auto d = core::Date::parse_pdf(core::as_bytes(*text));
  return iso_or_none(d);
}

// The counterpart of iso_text for reprs: it yields a C++ string instead of a Python object. Both
// parse the same way and treat an absent and an unreadable date alike, and a change to one has to
// be made to the other, or the repr and the attribute would disagree.
std::optional<std::string> iso_string(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto d = core::Date::parse_pdf(core::as_bytes(*text));
  // The parse result has to be tested before it is used, since text that is no date gives an empty
  // one.
  if (!d) return std::nullopt;
  return d->to_iso8601();
}

// `subtype` is a plain string and gives a str in each case; the other entries are optional and
// give None when absent. The profile is reported by reference only, so reading this record does
// not load the ICC stream.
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

// Holds the date as the text found in the file and parses it at each read, so a malformed date
// costs only that attribute and not the whole record.
void register_page_piece(nb::module_& m) {
  using P = PyPagePiece;
  RecordClass<P>(m, "PagePiece", "One product's private data in a page-piece dictionary.")
      .attr("product", [](const P& p) { return text(p.piece.product); }, "The product's key in /PieceInfo.")
      .attr("last_modified", [](const P& p) { return iso_text(p.piece.last_modified); },
            "/LastModified as ISO 8601 text; None when absent or not a date.")
      .attr("private", [](const P& p) { return p.piece.private_data ? object_to_py(*p.piece.private_data) : nb::none(); },
            "/Private as plain Python data, new at every read; None when absent.")
      .repr([](const P& p) {
        // Uses the same date conversion as the attribute, so both show the same text. The private
        // data is left out, as it may be of any size.
        return Repr("PagePiece").field("product", p.piece.product).field("last_modified", iso_string(p.piece.last_modified));
      });
}

// `page` and `page_ref` together tell three cases apart: both set for a page of this document,
// only `page_ref` set when the reference matches no page, and both None when the bead has no /P.
void register_bead(nb::module_& m) {
  RecordClass<PyBead>(m, "Bead", "One bead of an article thread: a rectangle on a page.")
      .attr("ref", [](const PyBead& b) { return ref_to_py(b.bead.ref); }, "The bead dictionary's `(num, gen)`.")
      .attr("page", [](const PyBead& b) { return none_or(b.page); },
            "The 0-based index of the bead's page; None when /P names no page of the document.")
      .attr("page_ref", [](const PyBead& b) { return none_or(b.bead.page_ref); }, "/P as written, a reference.")
      .attr("rect", [](const PyBead& b) { return none_or(b.bead.rect); }, "/R, the normalized rectangle.")
      .repr([](const PyBead& b) { return Repr("Bead").field("ref", b.bead.ref).field("page", b.page); });
}

// The beads already carry their page indexes when they get here, because article_threads looked
// them up. The getter wraps copies of them and needs no page map.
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

// The handlers stay engine records inside the requirement and are wrapped one by one when read, so
// a requirement without handlers gives an empty list.
void register_requirement(nb::module_& m) {
  RecordClass<PyRequirement>(m, "Requirement",
                             "One requirement the catalog lists: a feature a reader needs to show\n"
                             "the document as intended, with the handlers for a reader that lacks it.")
      .attr("kind", [](const PyRequirement& r) { return text(r.requirement.kind); },
            "/S as written; EnableJavaScripts is the one the standard defines.")
      .attr("handlers",
            [](const PyRequirement& r) { return wrapped<PyRequirementHandler>(r.requirement.handlers); },
            "/RH, the handlers in order; new instances at every read.")
      .repr([](const PyRequirement& r) {
        return Repr("Requirement").field("kind", r.requirement.kind).field("handlers", Count{r.requirement.handlers.size()});
      });
}

// Only reports what the catalog says. `script` is a name, not source text, and is None for a
// handler that gives none.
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

// Most attributes come from the engine's tables: kKeys, kNames and the `counts` array are
// parallel, so position i must mean the same entry in all three. An entry added to those tables
// appears here as an attribute and in counts() with no change to this function.
void register_legal_attestation(nb::module_& m) {
  using L = PyLegalAttestation;
  // Named instead of chained because the loop adds attributes to it first.
  RecordClass<L> cls(m, "LegalAttestation",
                     "The catalog's legal attestation: how much content of each kind that a\n"
                     "certifying signature cannot vouch for the document holds, and the\n"
                     "signer's statement about it. Every count is read as written, an absent\n"
                     "one as 0; nothing is recounted.");
  for (size_t i = 0; i < core::LegalAttestation::kCounts; ++i) {
    // Static, so the characters behind c_str() outlive this function, which matters if the binding
    // keeps the pointers it is given. The array is created once and shared by all passes of the
    // loop, with each pass filling its own slot; a plain local string would be gone at the end of
    // the pass.
    static std::string docs[core::LegalAttestation::kCounts];
    docs[i] = "/" + std::string(core::LegalAttestation::kKeys[i]) + ", as written; 0 when absent.";
    static std::string names[core::LegalAttestation::kCounts];
    // Copied into a std::string to get a null-terminated name for attr. The slot has to be filled
    // before its c_str() is taken below, because assigning to a string may move its buffer.
    names[i] = std::string(core::LegalAttestation::kNames[i]);
    // The getter captures the index by value. It runs long after the loop has ended, when a
    // reference to `i` would point at a variable that no longer exists.
    cls.attr(names[i].c_str(), [i](const L& l) { return l.legal.counts[i]; }, docs[i].c_str());
  }
  // The statement is the one entry outside the tables, and the only one that can be None: a count
  // that is absent reads as 0.
  cls.attr("attestation", [](const L& l) { return none_or(l.legal.attestation); },
           "/Attestation, the signer's statement about the counted content.");
  // Returns a new dict at each call, so a caller may change it freely.
  cls.method(
      "counts",
      [](const L& l) {
        nb::dict out;
        // Takes the keys from the same kNames table as the attributes, so each key is also an
        // attribute name and both give the same number. The dict keeps the table's order.
        for (size_t i = 0; i < core::LegalAttestation::kCounts; ++i)
          out[text(core::LegalAttestation::kNames[i])] = nb::int_(l.legal.counts[i]);
        return out;
      },
      "counts($self)\n--\n\n"
      "Every count keyed by its Python attribute name, for callers that\nwant the whole table at once.");
  cls.repr([](const L& l) { return Repr("LegalAttestation").field("attestation", l.legal.attestation); });
}

// Keeps three states apart: True, False and None for an entry that is not there. Returning the
// bool alone would make an absent entry look like one that is switched off. The nb::object wrapper
// gives both arms of the conditional one type.
nb::object opt_bool(const std::optional<bool>& b) { return b ? nb::object(nb::bool_(*b)) : nb::none(); }

// Describes the image without decoding it. The colour space is converted as it is written, so a
// reference in it is reported and not followed.
void register_thumbnail(nb::module_& m) {
  using T = PyThumbnail;
  RecordClass<T>(m, "Thumbnail", "A page's thumbnail image as written; `Page.thumbnail_image` decodes it.")
      .attr("width", [](const T& t) { return t.thumb.width; }, "/Width, in samples.")
      .attr("height", [](const T& t) { return t.thumb.height; }, "/Height, in samples.")
      .attr("bits_per_component", [](const T& t) { return none_or(t.thumb.bits_per_component); },
            "/BitsPerComponent; None when absent or unusable.")
      .attr("color_space", [](const T& t) { return t.thumb.color_space ? object_to_py(*t.thumb.color_space) : nb::none(); },
            "/ColorSpace as written, as plain Python data (a reference stays {\"ref\": ...}).")
      .attr("decode",
            [](const T& t) -> nb::object {
              // The lambda names its return type because its returns differ, nb::object here and
              // nb::list below, and deduction would fail. An absent /Decode gives None, while one
              // that is present but empty gives an empty list.
              if (!t.thumb.decode) return nb::none();
              nb::list out;
              // Each number becomes a Python float, so a decode array of 1 and 0 reads as [1.0,
              // 0.0].
              for (double v : *t.thumb.decode) out.append(nb::float_(v));
              return out;
            },
            "/Decode, the numbers mapping samples to colour components; None when absent.")
      .repr([](const T& t) { return Repr("Thumbnail").field("width", t.thumb.width).field("height", t.thumb.height); });
}

// `dimension` and `motion` are numeric in the record and are tested against 0 alone: 0 gives
// "horizontal" and "inward", and any other value gives "vertical" and "outward". `direction` is
// the one entry that can be None; the rest are values the record holds.
void register_transition(nb::module_& m) {
  using T = PyTransition;
  RecordClass<T>(m, "Transition",
                 "A page's transition in a presentation, with the standard's defaults\n"
                 "filled in for the entries the page leaves out.")
      .attr("style", [](const T& t) { return text(core::transition_style_name(t.transition.style)); },
            "/S: \"split\", \"blinds\", \"box\", \"wipe\", \"dissolve\", \"glitter\", \"replace\",\n"
            "\"fly\", \"push\", \"cover\", \"uncover\" or \"fade\".")
      .attr("duration", [](const T& t) { return t.transition.duration; }, "/D, the effect's duration in seconds.")
      .attr("dimension", [](const T& t) { return text(t.transition.dimension == 0 ? "horizontal" : "vertical"); },
            "/Dm: the dimension a split or blinds effect moves in.")
      .attr("motion", [](const T& t) { return text(t.transition.motion == 0 ? "inward" : "outward"); },
            "/M: the direction of motion of a split or box effect.")
      .attr("direction", [](const T& t) { return none_or(t.transition.direction); },
            "/Di in degrees counterclockwise from left to right; None for /None.")
      .attr("scale", [](const T& t) { return t.transition.scale; }, "/SS, the starting or ending scale of a fly effect.")
      .attr("opaque", [](const T& t) { return t.transition.opaque; },
            "/B: whether a fly effect's area is rectangular and opaque.")
      .repr([](const T& t) {
        // Leaves out entries such as `scale` and `motion`, which matter only to certain styles.
        return Repr("Transition")
            .field("style", core::transition_style_name(t.transition.style))
            .field("duration", t.transition.duration);
      });
}

// Joins two independent entries: a page may set a display time without a transition, or a
// transition without a display time, and the missing one reads as None.
void register_presentation(nb::module_& m) {
  using P = PyPresentation;
  RecordClass<P>(m, "Presentation",
                 "How a page is shown in a presentation: its display duration and its\ntransition.")
      .attr("duration", [](const P& p) { return none_or(p.presentation.duration); },
            "/Dur, the seconds the page is shown before the presentation advances.")
      .attr("transition",
            [](const P& p) {
              // Wraps a copy of the transition, so the Python object stays usable after the
              // presentation it came from is gone.
              return p.presentation.transition ? instance(PyTransition{*p.presentation.transition}) : nb::none();
            },
            "/Trans as a new `Transition` at every read; None when the page sets none.")
      .repr([](const P& p) {
        // Only the transition's style name is shown, not the whole nested record; it stays empty
        // when the page has no transition.
        std::optional<std::string_view> style;
        if (p.presentation.transition) style = core::transition_style_name(p.presentation.transition->style);
        return Repr("Presentation").field("duration", p.presentation.duration).field("transition", style);
      });
}

// Reports one viewport and does no lookup by point. Code that searches for the viewport at a point
// has to go through the array from its end to follow the rule in the docstring.
void register_viewport(nb::module_& m) {
  using V = PyViewport;
  RecordClass<V>(m, "Viewport",
                 "A viewport: a page rectangle with its own measurement scale. Where\n"
                 "viewports overlap, the last one in the array whose box contains a\n"
                 "point applies to it.")
      .attr("bbox", [](const V& v) { return rect_tuple(v.viewport.bbox); }, "/BBox in default user space.")
      .attr("name", [](const V& v) { return none_or(v.viewport.name); }, "/Name, a descriptive title.")
      .attr("measure", [](const V& v) { return v.viewport.measure ? instance(PyMeasure{*v.viewport.measure}) : nb::none(); },
            "/Measure as a new `Measure` at every read; None without one.")
      .repr([](const V& v) { return Repr("Viewport").field("bbox", v.viewport.bbox).field("name", v.viewport.name); });
}

// The six chains are vectors of engine records, each wrapped into a list of NumberFormat objects
// in the order of the record. An empty `y` is passed on as an empty list and is not filled from
// `x`, so a caller has to make that substitution itself.
void register_measure(nb::module_& m) {
  using M = PyMeasure;
  RecordClass<M>(m, "Measure",
                 "A measure dictionary: how distances, areas and angles in a viewport\n"
                 "convert to real-world units. Each axis is a chain of number formats\n"
                 "from the coarsest unit to the finest.")
      .attr("subtype", [](const M& x) { return text(x.measure.subtype); }, "/Subtype: RL (rectilinear) by default.")
      .attr("scale_ratio", [](const M& x) { return none_or(x.measure.scale_ratio); },
            "/R, the scale ratio as text, such as 1in = 0.1 mi.")
      .attr("x", [](const M& x) { return wrapped<PyNumberFormat>(x.measure.x); }, "/X, the formats for x distances.")
      .attr("y", [](const M& x) { return wrapped<PyNumberFormat>(x.measure.y); },
            "/Y, the formats for y distances; empty when they share those of `x`.")
      .attr("distance", [](const M& x) { return wrapped<PyNumberFormat>(x.measure.distance); }, "/D, the formats for distances.")
      .attr("area", [](const M& x) { return wrapped<PyNumberFormat>(x.measure.area); }, "/A, the formats for areas.")
      .attr("angle", [](const M& x) { return wrapped<PyNumberFormat>(x.measure.angle); }, "/T, the formats for angles.")
      .attr("slope", [](const M& x) { return wrapped<PyNumberFormat>(x.measure.slope); }, "/S, the formats for slopes.")
      .attr("origin", [](const M& x) { return nb::make_tuple(x.measure.origin.first, x.measure.origin.second); },
            "/O, the origin of the measurement coordinates in default user space.")
      .attr("y_to_x", [](const M& x) { return none_or(x.measure.y_to_x); },
            "/CYX, the factor converting y units to x units when they differ.")
      .repr([](const M& x) { return Repr("Measure").field("subtype", x.measure.subtype).field("scale_ratio", x.measure.scale_ratio); });
}

// No getter here goes through none_or, so an entry the dictionary leaves out shows up as whatever
// the record holds for it, and an empty separator or spacing reads as an empty string. `precision`
// has no meaning on its own: it has to be read together with `fraction`.
void register_number_format(nb::module_& m) {
  using N = PyNumberFormat;
  RecordClass<N>(m, "NumberFormat", "One unit of a measurement chain and how its value is shown.")
      .attr("unit", [](const N& n) { return text(n.format.unit); }, "/U, the unit label.")
      .attr("conversion", [](const N& n) { return n.format.conversion; },
            "/C, the factor converting the previous unit in the chain to this one.")
      .attr("fraction", [](const N& n) { return text(core::fraction_name(n.format.fraction)); },
            "/F: \"decimal\", \"fraction\", \"round\" or \"truncate\".")
      .attr("precision", [](const N& n) { return n.format.precision; },
            "/D, the precision or denominator as `fraction` reads it.")
      .attr("fixed_denominator", [](const N& n) { return n.format.fixed_denominator; },
            "/FD: a fraction keeps its denominator instead of reducing it.")
      .attr("thousands", [](const N& n) { return text(n.format.thousands); }, "/RT, the thousands separator.")
      .attr("radix", [](const N& n) { return text(n.format.radix); }, "/RD, the decimal point.")
      .attr("prefix_spacing", [](const N& n) { return text(n.format.prefix_spacing); },
            "/PS, the text between a leading label and the value.")
      .attr("suffix_spacing", [](const N& n) { return text(n.format.suffix_spacing); },
            "/SS, the text between the value and a trailing label.")
      .attr("label", [](const N& n) { return text(core::label_position_name(n.format.label)); },
            "/O: \"suffix\" or \"prefix\", where the label goes.")
      .repr([](const N& n) { return Repr("NumberFormat").field("unit", n.format.unit).field("conversion", n.format.conversion); });
}

// `pages` and `page_refs` are parallel: position i in one belongs to position i in the other, as
// PySeparationInfo::make sets them up. A page that was not found stays in `pages` as None and must
// not be filtered out before the two are paired.
void register_separation_info(nb::module_& m) {
  using S = PySeparationInfo;
  RecordClass<S>(m, "SeparationInfo",
                 "A page's separation dictionary: what a page that is one colour\n"
                 "separation of a composite page prints, and the other pages of the same\n"
                 "separation set.")
      .attr("pages",
            [](const S& s) {
              // Built entry by entry because each index may be absent and needs its own None.
              nb::list out;
              for (const auto& p : s.pages) out.append(none_or(p));
              return out;
            },
            "The 0-based index of each page of `page_refs`; None for one that names no page.")
      .attr("page_refs",
            [](const S& s) {
              nb::list out;
              for (core::ObjRef r : s.info.page_refs) out.append(ref_to_py(r));
              return out;
            },
            "/Pages, the pages of the separation set, as written.")
      .attr("device_colorant", [](const S& s) { return text(s.info.device_colorant); },
            "/DeviceColorant, the colorant this page prints.")
      .attr("color_space",
            [](const S& s) { return s.info.color_space ? object_to_py(core::Object(*s.info.color_space)) : nb::none(); },
            "/ColorSpace, the Separation or DeviceN array, as plain Python data.")
      .repr([](const S& s) {
        // Counts the references, which equals the number of indexes because make adds one index
        // for each reference, found or not.
        return Repr("SeparationInfo").field("device_colorant", s.info.device_colorant).field("pages", Count{s.info.page_refs.size()});
      });
}

// Turns the engine's "no standard type" value into an empty optional, so callers test for absence
// instead of comparing with kNone themselves.
std::optional<std::string_view> standard_name(core::structure::StandardType t) {
  if (t.value == core::structure::StandardType::kNone) return std::nullopt;
  return t.name();
}

// The wrapped item is one of two kinds, and marked() decides which: a non-null result means a
// marked-content sequence, with `mcid` and `struct_parents` set and `ref` None; otherwise it is a
// whole object, with `ref` set and the other two None. The three type attributes follow one
// another, from the type as written, through the role map, to a standard type.
void register_content_item(nb::module_& m) {
  using C = PyContentItem;
  RecordClass<C>(m, "ContentItem",
                 "One content item of a page placed in the structure tree (ISO 32000-1\n"
                 "14.7.4): a marked-content sequence of the page's content stream, or an\n"
                 "annotation the tree holds through an object reference (14.7.4.3), with\n"
                 "its rank in the tree's depth-first order and the element holding it.")
      .attr("kind", [](const C& c) { return text(c.item.item.marked() ? "sequence" : "object"); },
            "\"sequence\" for marked content, \"object\" for a whole object.")
      .attr("mcid",
            [](const C& c) { return c.item.item.marked() ? nb::object(nb::int_(c.item.item.marked()->mcid)) : nb::none(); },
            "A sequence's /MCID; None for an object.")
      .attr("struct_parents",
            [](const C& c) {
              // The pointer is tested before it is read, as marked() is null for an object item.
              // The nb::object wrapper is needed because nb::int_ and the result of nb::none() are
              // different types.
              return c.item.item.marked() ? nb::object(nb::int_(c.item.item.marked()->struct_parents)) : nb::none();
            },
            "The /StructParents of the content stream a sequence sits in; None for an object.")
      .attr("ref", [](const C& c) { return c.item.item.object() ? nb::object(ref_to_py(*c.item.item.object())) : nb::none(); },
            "An object item's reference; None for a sequence.")
      .attr("rank", [](const C& c) { return c.item.rank; },
            "The item's position among the page's items in the tree's depth-first order.")
      .attr("structure_type", [](const C& c) { return none_or(c.item.structure_type); },
            "The holding element's /S as written.")
      .attr("mapped_type", [](const C& c) { return none_or(c.item.mapped_type); },
            "`structure_type` followed through the role map.")
      .attr("standard_type",
            [](const C& c) {
              // Goes through standard_name so that a type with no standard counterpart gives None
              // and not some name for the empty value.
              auto n = standard_name(c.item.standard_type);
              return n ? nb::object(text(*n)) : nb::none();
            },
            "The standard structure type `mapped_type` names; None when it names none.")
      .attr("path",
            [](const C& c) {
              // Keeps the record's order. Unlike `standard_type`, the name is taken without a test
              // for kNone, which relies on the path holding standard-typed elements only.
              nb::list out;
              for (const auto& e : c.item.path) out.append(nb::make_tuple(text(e.standard_type.name()), ref_to_py(e.reference)));
              return out;
            },
            "The standard-typed elements enclosing the item, outermost first, as\n(type name, (num, gen)).")
      .attr("alt", [](const C& c) { return none_or(c.item.alt); }, "/Alt of the holding element or its nearest ancestor.")
      .attr("lang", [](const C& c) { return none_or(c.item.lang); }, "/Lang of the holding element or its nearest ancestor.")
      .attr("expansion", [](const C& c) { return none_or(c.item.expansion); }, "/E, the expansion of an abbreviation.")
      .repr([](const C& c) {
        // Written by hand instead of through Repr because the second field depends on the kind. An
        // item with /MCID 4 and rank 0 shows mcid=4 and rank=0 and no ref; an object item shows
        // its reference in that place.
        std::string out = "ContentItem(kind=";
        write_repr(out, c.item.item.marked() ? "sequence" : "object");
        if (const auto* mc = c.item.item.marked()) {
          out += ", mcid=";
          write_repr(out, mc->mcid);
        } else {
          out += ", ref=";
          // Reads object() without a test, relying on the rule that an item which is not marked
          // content is an object. A third kind of item would need its own branch here.
          write_repr(out, *c.item.item.object());
        }
        out += ", rank=";
        write_repr(out, c.item.rank);
        out += ", structure_type=";
        write_repr(out, c.item.structure_type);
        return out + ")";
      });
}

// `visible` is a stored result: the state was computed when the group was read, for one event.
// Asking about another event means reading the groups again, as the attribute does not change by
// itself.
void register_optional_content_group(nb::module_& m) {
  using G = PyOptionalContentGroup;
  RecordClass<G>(m, "OptionalContentGroup",
                 "One optional content group (a PDF layer) with its state under the\n"
                 "usage application event it was read for.")
      .attr("ref", [](const G& g) { return ref_to_py(g.group.ref); }, "The group dictionary's `(num, gen)`.")
      .attr("name", [](const G& g) { return none_or(g.group.name); }, "/Name, the group's name for a user interface.")
      .attr("intent",
            [](const G& g) {
              // Built afresh at each read, so appending to the list in Python does not alter the
              // group.
              nb::list out;
              for (const std::string& i : g.group.intent) out.append(text(i));
              return out;
            },
            "/Intent; [\"View\"] when absent.")
      .attr("usage", [](const G& g) { return instance(PyOptionalContentUsage{g.group.usage}); },
            "/Usage as a new `OptionalContentUsage` at every read.")
      .attr("visible", [](const G& g) { return g.group.visible; },
            "Whether the group is on under the state computed for the event read for.")
      .repr([](const G& g) { return Repr("OptionalContentGroup").field("name", g.group.name).field("visible", g.group.visible); });
}

// The three states /View, /Print and /Export go through opt_bool, so None means that the
// dictionary says nothing and must not be taken for "off". `language_preferred` is a plain bool
// and has no such third state.
void register_optional_content_usage(nb::module_& m) {
  using U = PyOptionalContentUsage;
  RecordClass<U>(m, "OptionalContentUsage", "An optional content usage dictionary: what a group's content is for.")
      .attr("view", [](const U& u) { return opt_bool(u.usage.view); }, "/View /ViewState.")
      .attr("print", [](const U& u) { return opt_bool(u.usage.print); }, "/Print /PrintState.")
      .attr("print_subtype", [](const U& u) { return none_or(u.usage.print_subtype); },
            "/Print /Subtype, such as Watermark or Trapping.")
      .attr("export", [](const U& u) { return opt_bool(u.usage.export_); }, "/Export /ExportState.")
      .attr("zoom_min", [](const U& u) { return none_or(u.usage.zoom_min); }, "/Zoom /min.")
      .attr("zoom_max", [](const U& u) { return none_or(u.usage.zoom_max); }, "/Zoom /max.")
      .attr("language", [](const U& u) { return none_or(u.usage.language); }, "/Language /Lang.")
      .attr("language_preferred", [](const U& u) { return u.usage.language_preferred; },
            "/Language /Preferred is ON.")
      .attr("page_element", [](const U& u) { return none_or(u.usage.page_element); }, "/PageElement /Subtype.")
      .attr("creator", [](const U& u) { return none_or(u.usage.creator); }, "/CreatorInfo /Creator.")
      .attr("creator_subtype", [](const U& u) { return none_or(u.usage.creator_subtype); }, "/CreatorInfo /Subtype.")
      .attr("user_type", [](const U& u) { return none_or(u.usage.user_type); }, "/User /Type: Ind, Ttl or Org.")
      .attr("user_names",
            [](const U& u) {
              // Stays empty when no names are recorded, so callers can loop over it without a test
              // for None.
              nb::list out;
              for (const std::string& n : u.usage.user_names) out.append(text(n));
              return out;
            },
            "/User /Name: the individuals, titles or organisations named.")
      .repr([](const U& u) {
        return Repr("OptionalContentUsage").field("view", u.usage.view).field("print", u.usage.print).field("export", u.usage.export_);
      });
}

}  // namespace

// Looks up the page index of each reference while a page map is at hand. With a map that holds
// only (5, 0) at 0, the references (5, 0) and (9, 0) give the indexes 0 and none.
PySeparationInfo PySeparationInfo::make(core::SeparationInfo info, const PageIndex& pages) {
  PySeparationInfo out;
  out.pages.reserve(info.page_refs.size());
  for (core::ObjRef r : info.page_refs) {
    auto it = pages.find(r);
    // Adds an empty entry for an unknown reference instead of skipping it, because skipping would
    // shift the later indexes against their references. The explicit optional type gives the
    // conditional a common type with std::nullopt.
    out.pages.push_back(it == pages.end() ? std::nullopt : std::optional<uint64_t>(it->second));
  }
  // Has to come after the loop, which still reads `info.page_refs`; moving first would leave the
  // loop with a list already handed away.
  out.info = std::move(info);
  return out;
}

namespace document {

// Maps the event's name to the engine's value. An absent name gives an empty result, and what that
// means is left to the caller. The match is exact, so "View" with a capital is refused like an
// unknown word.
std::optional<core::oc::OcEvent> event_from_py(const std::optional<std::string>& event) {
  if (!event) return std::nullopt;
  if (*event == "view") return core::oc::OcEvent::View;
  if (*event == "print") return core::oc::OcEvent::Print;
  if (*event == "export") return core::oc::OcEvent::Export;
  // Quotes the text it was given through message_quoted, so the caller can see which word was
  // refused.
  std::string msg = "event must be \"view\", \"print\", \"export\" or None, not " + message_quoted(*event);
  // The exception copies the text, as it derives from std::runtime_error, so `msg` may be
  // destroyed while the stack unwinds.
  throw nb::value_error(msg.c_str());
}

// Checks the type here and leaves the wording to event_from_py, so the two mistakes raise
// different exceptions: 5 gives a TypeError that names 'int', and "screen" gives a ValueError. The
// handle must refer to an object, None included, because PyUnicode_Check reads through the
// pointer.
std::optional<core::oc::OcEvent> event_arg(nb::handle event) {
  // Stays empty for None, which event_from_py passes on. Within this function the variable hides
  // the text() helper used by the getters.
  std::optional<std::string> text;
  if (!event.is_none()) {
    // Accepts subclasses of str as well, which a comparison of exact types would turn away.
    if (!PyUnicode_Check(event.ptr())) {
      std::string msg =
          std::string("argument 'event': expected str or None, got '") + Py_TYPE(event.ptr())->tp_name + "'";
      throw nb::type_error(msg.c_str());
    }
    text = nb::cast<std::string>(event);
  }
  return event_from_py(text);
}

// Wraps the threads and resolves each bead's page, keeping the order of threads and of beads. It
// builds only C++ structs; the Python objects follow when an instance is made and its beads are
// read.
std::vector<PyArticleThread> article_threads(std::vector<core::ArticleThread> threads, const PageIndex& pages) {
  std::vector<PyArticleThread> out;
  out.reserve(threads.size());
  for (core::ArticleThread& t : threads) {
    // Takes the reference and the information over and starts with no beads, as each bead needs
    // its page looked up first.
    PyArticleThread a{t.ref, std::move(t.info), {}};
    a.beads.reserve(t.beads.size());
    for (core::Bead& b : t.beads) {
      // Declared inside the loop, so it starts empty for each bead and a bead without a page
      // cannot inherit the index of the one before it. It stays empty both without /P and when /P
      // matches no page.
      std::optional<uint64_t> page;
      if (b.page_ref)
        if (auto it = pages.find(*b.page_ref); it != pages.end()) page = it->second;
      // The bead is moved only after its reference was used for the lookup above; the index
      // travels beside it because the bead itself keeps only the reference.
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
  // PermissionHandlers returns Signature objects, a class that is not among those registered here,
  // so it has to be registered elsewhere before those attributes are read. The nested classes of
  // this group, such as Transition and Measure, are needed only when a getter runs, not while
  // these calls are made.
  register_linearization(m);
  register_output_intent(m);
  register_optional_content_group(m);
  register_optional_content_usage(m);
  register_page_piece(m);
  register_thumbnail(m);
  register_bead(m);
  register_article_thread(m);
  register_transition(m);
  register_presentation(m);
  register_permission_handlers(m);
  register_requirement(m);
  register_requirement_handler(m);
  register_legal_attestation(m);
  register_viewport(m);
  register_measure(m);
  register_number_format(m);
  register_separation_info(m);
  register_content_item(m);
}

}  // namespace document

}  // namespace quorvel::py
