/*
 * Reads small records out of a PDF's catalogue, page and information dictionaries into plain
 * structs. The `_with` readers resolve what they need through an ObjectSource and leave out
 * whatever is missing or has the wrong type, so malformed input gives a shorter or emptier result
 * instead of an error. Readers of lists drop a bad element and carry on with the next one. The
 * Document functions at the end build an Immediate source and pass it, with the trailer or a
 * page's dictionary, to the matching reader.
 */
#include "core/catalog/catalog_misc.h"

#include <algorithm>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core {

// Index i means the same entry here, in kNames and in counts, so the two tables must be kept in
// one order. For example, index 2 is URIActions here and uri_actions there, and its number lands
// in counts[2].
const std::array<std::string_view, LegalAttestation::kCounts> LegalAttestation::kKeys = {
    "JavaScriptActions", "LaunchActions",   "URIActions",          "MovieActions",     "SoundActions",
    "HideAnnotationActions", "GoToRemoteActions", "AlternateImages", "ExternalStreams", "TrueTypeFonts",
    "ExternalRefXobjects", "ExternalOPIdicts", "NonEmbeddedFonts",   "DevDepGS_OP",      "DevDepGS_HT",
    "DevDepGS_TR",       "DevDepGS_UCR",    "DevDepGS_BG",         "DevDepGS_FL",      "Annotations",
    "OptionalContent"};
const std::array<std::string_view, LegalAttestation::kCounts> LegalAttestation::kNames = {
    "java_script_actions", "launch_actions",   "uri_actions",         "movie_actions",      "sound_actions",
    "hide_annotation_actions", "go_to_remote_actions", "alternate_images", "external_streams", "true_type_fonts",
    "external_ref_xobjects", "external_opi_dicts", "non_embedded_fonts", "dev_dep_gs_op",      "dev_dep_gs_ht",
    "dev_dep_gs_tr",       "dev_dep_gs_ucr",   "dev_dep_gs_bg",       "dev_dep_gs_fl",      "annotations",
    "optional_content"};

namespace {

// A missing catalogue, a missing key and a value that is no dictionary all give none, so a caller
// can't tell them apart.
std::optional<Dict> catalog_entry(ObjectSource& src, const Dict& trailer, std::string_view key) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* v = cat->get(key);
  if (!v) return std::nullopt;
  return tree::resolved_dict(src, *v);
}

// A catalogue entry resolved through the source; must be an array.
std::optional<Array> catalog_array(ObjectSource& src, const Dict& trailer, std::string_view key) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  auto v = tree::Entries(src, *cat).value(key);
  if (!v) return std::nullopt;
  // The resolved value is owned by this function, so its array is moved out instead of copied.
  if (Array* a = v->as_array()) return std::move(*a);
  return std::nullopt;
}

// Takes the optional straight from Entries::value, so an absent entry and a value that isn't a
// name end the same way.
std::optional<std::string> name_value(const std::optional<Object>& o) {
  const Name* n = o ? o->as_name() : nullptr;
  if (!n) return std::nullopt;
  return n->str();
}

// Compares as unsigned bytes because plain char may be signed: 0xE9 has to sort after 'z' (0x7A),
// not before it as -23.
bool bytes_less(std::string_view a, std::string_view b) {
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

std::vector<DeveloperExtension> extensions_with(ObjectSource& src, const Dict& trailer) {
  std::vector<DeveloperExtension> out;
  auto ext = catalog_entry(src, trailer, "Extensions");
  if (!ext) return out;
  for (const DictEntry& e : *ext) {
    // /Type describes the dictionary itself; every other key is taken as a developer prefix.
    if (e.key == "Type") continue;
    auto d = tree::resolved_dict(src, e.value);
    if (!d) continue;
    // Both entries are taken as written, without following references. An extension that lacks a
    // name here or an integer level is skipped below.
    const Object* base = d->get("BaseVersion");
    const Object* level = d->get("ExtensionLevel");
    const Name* b = base ? base->as_name() : nullptr;
    auto l = level ? level->as_int() : std::nullopt;
    if (!b || !l) continue;
    out.push_back(DeveloperExtension{e.key.str(), b->str(), *l});
  }
  // Stable, so entries whose prefixes compare equal keep their dictionary order.
  std::ranges::stable_sort(out, bytes_less, &DeveloperExtension::prefix);
  return out;
}

// /RH may hold one handler dictionary or an array of them. A lone dictionary is wrapped in a
// one-element array so that a single loop serves both shapes.
std::vector<RequirementHandler> handlers_with(ObjectSource& src, const Dict& requirement) {
  std::vector<RequirementHandler> out;
  auto rh = tree::Entries(src, requirement).value("RH");
  if (!rh) return out;
  // Declared outside the branch because list may point at it until the loop ends.
  Array one;
  const Array* list = rh->as_array();
  if (!list) {
    if (!rh->as_dict()) return out;
    one.push_back(std::move(*rh));
    list = &one;
  }
  for (const Object& el : *list) {
    auto d = tree::resolved_dict(src, el);
    if (!d) continue;
    tree::Entries e(src, *d);
    auto kind = name_value(e.value("S"));
    // The name in /S is required, while a missing /Script only leaves script empty.
    if (!kind) continue;
    out.push_back(RequirementHandler{std::move(*kind), e.text("Script")});
  }
  return out;
}

std::vector<Requirement> requirements_with(ObjectSource& src, const Dict& trailer) {
  std::vector<Requirement> out;
  auto list = catalog_array(src, trailer, "Requirements");
  if (!list) return out;
  for (const Object& el : *list) {
    auto d = tree::resolved_dict(src, el);
    if (!d) continue;
    auto kind = name_value(tree::Entries(src, *d).value("S"));
    if (!kind) continue;
    // A requirement without usable handlers is still listed, with an empty handler list.
    out.push_back(Requirement{std::move(*kind), handlers_with(src, *d)});
  }
  return out;
}

std::vector<OutputIntent> output_intents_with(ObjectSource& src, const Dict& trailer) {
  std::vector<OutputIntent> out;
  auto list = catalog_array(src, trailer, "OutputIntents");
  if (!list) return out;
  for (const Object& el : *list) {
    auto d = tree::resolved_dict(src, el);
    if (!d) continue;
    const Object* s = d->get("S");
    const Name* n = s ? s->as_name() : nullptr;
    if (!n) continue;
    tree::Entries e(src, *d);
    // Fetched raw and not through Entries, because the reference itself is wanted. A profile that
    // isn't a reference leaves destination_profile empty.
    const Object* profile = d->get("DestOutputProfile");
    out.push_back(OutputIntent{n->str(), e.text("OutputCondition"), e.text("OutputConditionIdentifier"),
                               e.text("RegistryName"), e.text("Info"), profile ? profile->as_ref() : std::nullopt});
  }
  return out;
}

// Gives none unless /DeviceColorant is a name or a text string. The other two entries are optional
// and only leave their fields empty.
std::optional<SeparationInfo> separation_info_with(ObjectSource& src, const Dict& page) {
  const Object* v = page.get("SeparationInfo");
  if (!v) return std::nullopt;
  auto d = tree::resolved_dict(src, *v);
  if (!d) return std::nullopt;
  tree::Entries e(src, *d);
  SeparationInfo info;
  if (auto c = name_value(e.value("DeviceColorant")))
    info.device_colorant = std::move(*c);
  else if (auto t = e.text("DeviceColorant"))
    info.device_colorant = std::move(*t);
  else
    return std::nullopt;
  // Page references are stored unresolved, in array order; elements of another kind are dropped.
  if (auto pages = e.value("Pages"))
    if (const Array* a = pages->as_array())
      for (const Object& p : *a)
        if (auto r = p.as_ref()) info.page_refs.push_back(*r);
  if (auto cs = e.value("ColorSpace"))
    if (Array* a = cs->as_array()) info.color_space = std::move(*a);
  return info;
}

std::optional<LegalAttestation> legal_attestation_with(ObjectSource& src, const Dict& trailer) {
  auto d = catalog_entry(src, trailer, "Legal");
  if (!d) return std::nullopt;
  tree::Entries e(src, *d);
  LegalAttestation out;
  out.attestation = e.text("Attestation");
  // A missing or non-integer count stays 0. One that doesn't fit uint32_t, such as -1 or
  // 4294967296, fails the cast and becomes 0 as well.
  for (size_t i = 0; i < LegalAttestation::kCounts; ++i)
    if (auto v = e.value(LegalAttestation::kKeys[i]))
      if (auto n = v->as_int()) out.counts[i] = checked_cast<uint32_t>(*n).value_or(0);
  return out;
}

std::optional<std::string> language_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  return tree::Entries(src, *cat).text("Lang");
}

Metadata metadata_with(ObjectSource& src, const Dict& info) {
  tree::Entries e(src, info);
  // The initialisers follow the field order of Metadata. Since all the fields have one type, a
  // swapped pair would still compile.
  return Metadata{e.text("Title"),   e.text("Author"),   e.text("Subject"),      e.text("Keywords"),
                  e.text("Creator"), e.text("Producer"), e.text("CreationDate"), e.text("ModDate")};
}

// The information dictionary hangs off the trailer, so this works without a readable catalogue. If
// /Info is absent or no dictionary, all fields are none.
Metadata document_metadata_with(ObjectSource& src, const Dict& trailer) {
  const Object* i = trailer.get("Info");
  if (!i) return {};
  auto d = tree::resolved_dict(src, *i);
  if (!d) return {};
  return metadata_with(src, *d);
}

// R is deduced from the reader, which must have exactly this signature. The source lives only for
// this call, so a reader has to return owned values, not references into it.
template <class R>
R on_document(Document& doc, R (*reader)(ObjectSource&, const Dict&)) {
  Immediate src(doc);
  return reader(src, doc.trailer());
}

std::vector<DeveloperExtension> extensions(Document& doc) { return on_document(doc, extensions_with); }
std::vector<Requirement> requirements(Document& doc) { return on_document(doc, requirements_with); }
std::vector<OutputIntent> output_intents(Document& doc) { return on_document(doc, output_intents_with); }
std::optional<LegalAttestation> legal_attestation(Document& doc) { return on_document(doc, legal_attestation_with); }
std::optional<std::string> language(Document& doc) { return on_document(doc, language_with); }
Metadata metadata(Document& doc) { return on_document(doc, document_metadata_with); }

// Starts from the page's dictionary instead of the trailer, so it can't go through on_document.
std::optional<SeparationInfo> separation_info(Document& doc, const PageRec& page) {
  Immediate src(doc);
  return separation_info_with(src, page.dict);
}

}  // namespace quorvel::core
