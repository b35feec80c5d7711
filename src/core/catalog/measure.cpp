/*
 * Turns a page's /VP array into viewports, each with a normalised box and, where its /Measure
 * resolves to a dictionary, a measure record. viewports_with drives the read: per element it takes
 * the box through numbers_of, then builds the measure through measure_from, which fills its six
 * chains with formats_of. Malformed elements are skipped one at a time, so a bad viewport or
 * number format does not discard its neighbours. A map local to one call lets viewports that name
 * the same reference share a record.
 */
#include "core/catalog/measure.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core {
namespace {

// Indexed by the enum's integer value, so the order here must follow the enumerators of
// FractionFormat.
constexpr std::string_view kFractions[] = {"decimal", "fraction", "round", "truncate"};
constexpr std::string_view kLabels[] = {"suffix", "prefix"};

std::optional<FractionFormat> fraction_from_name(std::string_view n) {
  if (n == "D") return FractionFormat::Decimal;
  if (n == "F") return FractionFormat::Fraction;
  if (n == "R") return FractionFormat::Round;
  if (n == "T") return FractionFormat::Truncate;
  return std::nullopt;
}

std::optional<LabelPosition> label_from_name(std::string_view n) {
  if (n == "S") return LabelPosition::Suffix;
  if (n == "P") return LabelPosition::Prefix;
  return std::nullopt;
}

std::optional<double> number(const std::optional<Object>& o) { return o ? o->as_number() : std::nullopt; }

}  // namespace

std::string_view fraction_name(FractionFormat f) { return kFractions[static_cast<size_t>(f)]; }
std::string_view label_position_name(LabelPosition p) { return kLabels[static_cast<size_t>(p)]; }

namespace measure {

// An empty array gives an empty vector, not none, so callers that need a fixed count check the
// size themselves.
std::optional<std::vector<double>> numbers_of(ObjectSource& src, const std::optional<Object>& value) {
  const Array* a = value ? value->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<double> out;
  out.reserve(a->size());
  for (const Object& e : *a) {
    auto r = src.resolve(e);
    if (!r) return std::nullopt;
    auto n = r->as_number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// Elements keep their array order. One without a text /U or a numeric /C is dropped, since unit
// and conversion have no usable default.
std::vector<NumberFormat> formats_of(ObjectSource& src, const Dict& d, std::string_view key) {
  std::vector<NumberFormat> out;
  auto v = tree::Entries(src, d).value(key);
  const Array* a = v ? v->as_array() : nullptr;
  if (!a) return out;
  for (const Object& el : *a) {
    auto fd = tree::resolved_dict(src, el);
    if (!fd) continue;
    tree::Entries e(src, *fd);
    auto unit = e.text("U");
    auto conversion = number(e.value("C"));
    if (!unit || !conversion) continue;
    NumberFormat f;
    f.unit = std::move(*unit);
    f.conversion = *conversion;
    f.fraction = e.named("F", fraction_from_name).value_or(FractionFormat::Decimal);
    // An integer that does not fit uint32_t, such as -1, falls back to 100, the field's own
    // default.
    if (auto p = e.value("D"))
      if (auto n = p->as_int()) f.precision = checked_cast<uint32_t>(*n).value_or(100);
    f.fixed_denominator = e.flag("FD").value_or(false);
    if (auto t = e.text("RT")) f.thousands = std::move(*t);
    if (auto t = e.text("RD")) f.radix = std::move(*t);
    if (auto t = e.text("PS")) f.prefix_spacing = std::move(*t);
    if (auto t = e.text("SS")) f.suffix_spacing = std::move(*t);
    f.label = e.named("O", label_from_name).value_or(LabelPosition::Suffix);
    out.push_back(std::move(f));
  }
  return out;
}

Measure measure_from(ObjectSource& src, const Dict& d) {
  tree::Entries e(src, d);
  Measure m;
  // Needs exactly two numbers; anything else leaves the origin at 0, 0.
  if (auto o = numbers_of(src, e.value("O")); o && o->size() == 2) m.origin = {(*o)[0], (*o)[1]};
  if (auto s = e.value("Subtype"))
    if (const Name* n = s->as_name()) m.subtype = n->str();
  m.scale_ratio = e.text("R");
  m.x = formats_of(src, d, "X");
  m.y = formats_of(src, d, "Y");
  m.distance = formats_of(src, d, "D");
  m.area = formats_of(src, d, "A");
  m.angle = formats_of(src, d, "T");
  m.slope = formats_of(src, d, "S");
  m.y_to_x = number(e.value("CYX"));
  return m;
}

std::vector<Viewport> viewports_with(ObjectSource& src, const Dict& page) {
  std::vector<Viewport> out;
  auto vp = tree::Entries(src, page).value("VP");
  const Array* a = vp ? vp->as_array() : nullptr;
  if (!a) return out;
  std::unordered_map<ObjRef, std::shared_ptr<const Measure>, ObjRefHash> measures;
  for (const Object& el : *a) {
    auto d = tree::resolved_dict(src, el);
    if (!d) continue;
    tree::Entries e(src, *d);
    auto box = numbers_of(src, e.value("BBox"));
    if (!box || box->size() != 4) continue;
    float v[4];
    for (size_t i = 0; i < 4; ++i) v[i] = narrow_f32((*box)[i]);
    Viewport port;
    // The file may give any two opposite corners: 100 200 50 20 becomes 50 20 100 200.
    port.bbox = Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    // Fetched unresolved, because the reference itself is the key for sharing. If it does not
    // resolve to a dictionary, the viewport is kept with a null measure.
    if (const Object* m = d->get("Measure")) {
      auto ref = m->as_ref();
      // A measure written inline has no reference, so the lookup is bypassed and it gets a record
      // of its own.
      if (auto hit = ref ? measures.find(*ref) : measures.end(); hit != measures.end()) {
        port.measure = hit->second;
      } else if (auto md = tree::resolved_dict(src, *m)) {
        port.measure = std::make_shared<const Measure>(measure_from(src, *md));
        if (ref) measures.emplace(*ref, port.measure);
      }
    }
    port.name = e.text("Name");
    out.push_back(std::move(port));
  }
  return out;
}

}  // namespace measure

std::vector<Viewport> viewports(Document& doc, const PageRec& page) {
  Immediate src(doc);
  return measure::viewports_with(src, page.dict);
}

}  // namespace quorvel::core
