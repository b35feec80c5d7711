/*
 * Reads a page's /Annots array into Annotation values. annotations_with picks out the usable
 * dictionaries and read_annotation fills in the common entries, calling the markup, state, border,
 * destination and action readers for the rest. One ReadContext serves the whole page, so a script
 * or rich-text stream that several annotations refer to is decoded once. A malformed optional
 * entry leaves its field empty or at its default and does not drop the annotation.
 */
#include "core/catalog/annotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/catalog/article.h"
#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core {
namespace {

// Matched exactly, case included; a subtype not listed, such as Link, gets no Markup.
constexpr std::string_view kMarkupSubtypes[] = {"Text",      "FreeText",  "Line",     "Square",         "Circle",
                                                "Polygon",   "PolyLine",  "Highlight", "Underline",     "Squiggly",
                                                "StrikeOut", "Stamp",     "Caret",    "Ink",      "FileAttachment", "Sound",
                                                "Redact"};

// Gives the reference as written, without following it, so links to popups, parents and replied-to
// annotations never pull those objects in. A direct value gives nothing.
std::optional<ObjRef> raw_ref(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  return v ? v->as_ref() : std::nullopt;
}

std::optional<std::string> name_text(std::string_view t) { return std::string(t); }

// A finite number narrowed to 32 bits.
std::optional<float> finite_number(const Object& o) {
  auto n = o.as_number();
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return narrow_f32(*n);
}

// A text string, or a name's text.
std::optional<std::string> text_or_name(ObjectSource& src, const Dict& d, std::string_view key) {
  auto v = tree::Entries(src, d).value(key);
  if (!v) return std::nullopt;
  if (const ByteVec* s = v->as_string()) return decode_text_string(*s);
  if (const Name* n = v->as_name()) return n->str();
  return std::nullopt;
}

}  // namespace

std::optional<ReplyType> reply_type_from_name(std::string_view name) {
  if (name == "R") return ReplyType::Reply;
  if (name == "Group") return ReplyType::Group;
  return std::nullopt;
}

bool is_markup_subtype(std::string_view subtype) {
  return std::ranges::find(kMarkupSubtypes, subtype) != std::end(kMarkupSubtypes);
}

// An empty array gives an empty vector, which callers can tell from a missing or malformed one.
std::optional<std::vector<float>> number_array(ObjectSource& src, const Object* value) {
  if (!value) return std::nullopt;
  auto r = src.resolve(*value);
  if (!r) return std::nullopt;
  const Array* a = r->as_array();
  if (!a) return std::nullopt;
  std::vector<float> out;
  out.reserve(a->size());
  for (const Object& e : *a) {
    auto v = src.resolve(e);
    if (!v) return std::nullopt;
    auto f = finite_number(*v);
    if (!f) return std::nullopt;
    out.push_back(*f);
  }
  return out;
}

// The first three numbers are required and elements past the fourth are ignored. A bad fourth
// element voids the whole border: [0 0 1 [3 2]] gives width 1 with dash 3, 2, but [0 0 1 5] gives
// nothing, as 5 is not an array.
std::optional<Border> read_border(ObjectSource& src, const Dict& d) {
  const Object* b = d.get("Border");
  if (!b) return std::nullopt;
  auto r = src.resolve(*b);
  if (!r) return std::nullopt;
  const Array* a = r->as_array();
  if (!a || a->size() < 3) return std::nullopt;
  float v[3];
  for (size_t i = 0; i < 3; ++i) {
    auto e = src.resolve((*a)[i]);
    if (!e) return std::nullopt;
    auto f = finite_number(*e);
    if (!f) return std::nullopt;
    v[i] = *f;
  }
  Border out{v[0], v[1], v[2], std::nullopt};
  if (a->size() > 3) {
    out.dash = number_array(src, &(*a)[3]);
    if (!out.dash) return std::nullopt;
  }
  return out;
}

// An explicit state is kept whatever its model, even with none. An absent model equals neither
// name below, so with both keys missing there is no state.
std::optional<AnnotationState> read_state(ObjectSource& src, const Dict& d) {
  auto model = text_or_name(src, d, "StateModel");
  if (auto state = text_or_name(src, d, "State")) return AnnotationState{std::move(*state), std::move(model)};
  if (model == "Marked") return AnnotationState{"Unmarked", std::move(model)};
  if (model == "Review") return AnnotationState{"None", std::move(model)};
  return std::nullopt;
}

Markup read_markup(ReadContext& cx, const Dict& d) {
  tree::Entries e(cx.src, d);
  Markup m;
  if (auto ca = e.value("CA"))
    if (auto f = finite_number(*ca)) m.opacity = *f;
  m.title = e.text("T");
  m.popup = raw_ref(d, "Popup");
  m.rich_contents = text_or_stream(cx, d.get("RC"));
  if (auto c = e.text("CreationDate")) m.created = Date::parse_pdf(as_bytes(*c));
  m.in_reply_to = raw_ref(d, "IRT");
  m.subject = e.text("Subj");
  // Only Group changes the default, so a missing or unknown /RT counts as a plain reply.
  if (e.named("RT", reply_type_from_name) == ReplyType::Group) m.reply_type = ReplyType::Group;
  m.intent = e.named("IT", name_text);
  return m;
}

// The caller supplies subtype and ref because it has already checked the one and only the array
// element knows the other.
Annotation read_annotation(ReadContext& cx, const Dict& d, std::string subtype, std::optional<ObjRef> ref) {
  tree::Entries e(cx.src, d);
  Annotation a;
  a.ref = ref;
  a.rect = article::rectangle(cx.src, d.get("Rect"));
  a.contents = e.text("Contents");
  a.page_ref = raw_ref(d, "P");
  a.name = e.text("NM");
  a.modified = e.text("M");
  // The text is kept beside the parsed date, so an /M that does not parse as a date is still
  // available.
  if (a.modified) a.modified_date = Date::parse_pdf(as_bytes(*a.modified));
  // Flags that are not an integer, or that checked_cast refuses, read as 0.
  if (auto f = e.value("F"))
    if (auto n = f->as_int()) a.flags = checked_cast<uint32_t>(*n).value_or(0);
  // Only the presence of /N counts; the appearance itself is not read.
  if (const Object* ap = d.get("AP"))
    if (auto apd = tree::resolved_dict(cx.src, *ap)) a.has_appearance = apd->contains("N");
  a.appearance_state = e.named("AS", name_text);
  a.border = read_border(cx.src, d);
  a.color = number_array(cx.src, d.get("C"));
  if (auto sp = e.value("StructParent")) a.struct_parent = sp->as_int();
  a.optional_content = raw_ref(d, "OC");
  if (is_markup_subtype(subtype)) a.markup = read_markup(cx, d);
  a.state = read_state(cx.src, d);
  a.open = e.flag("Open");
  a.icon = e.named("Name", name_text);
  a.parent = raw_ref(d, "Parent");
  if (subtype == "FileAttachment")
    if (const Object* fs = d.get("FS")) a.file = file_spec_with(cx.src, *fs);
  // Only the destination is kept, not the name it was given by, so a name that leads nowhere
  // leaves this field empty.
  if (subtype == "Link")
    if (const Object* dest = d.get("Dest")) a.destination = destination_entry(cx, *dest, false).first;
  if (const Object* act = d.get("A")) a.action = action_with(cx, *act);
  a.additional_actions = triggered_actions(cx, d, kAnnotationTriggers);
  // Moved last because the checks above still compare subtype.
  a.subtype = std::move(subtype);
  return a;
}

std::vector<Annotation> annotations_with(ReadContext& cx, const PageRec& page) {
  std::vector<Annotation> out;
  const Object* annots = page.dict.get("Annots");
  if (!annots) return out;
  auto r = cx.src.resolve(*annots);
  if (!r) return out;
  const Array* a = r->as_array();
  if (!a) return out;
  for (const Object& el : *a) {
    auto d = tree::resolved_dict(cx.src, el);
    if (!d) continue;
    const Object* sub = d->get("Subtype");
    const Name* n = sub ? sub->as_name() : nullptr;
    if (!n) continue;
    // An annotation written directly in the array has no reference, so its ref is empty.
    out.push_back(read_annotation(cx, *d, n->str(), el.as_ref()));
  }
  return out;
}

std::vector<Annotation> annotations(Document& doc, const PageRec& page) {
  Immediate src(doc);
  ReadContext cx(src, doc.trailer());
  return annotations_with(cx, page);
}

}  // namespace quorvel::core
