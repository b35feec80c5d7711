/*
 * Reads PDF colour space objects into ColorSpace values and converts component values to RGB.
 * parse_with walks down from the outermost space, setting aside a layer for each palette or tint
 * transform it passes, until it reaches a base space; it then wraps the layers around that base.
 * Conversion goes the other way: an Indexed or Separation value computes components for the space
 * it holds and calls that space's to_rgb. Malformed input mostly degrades to a device space or a
 * Fallback instead of failing, and palette_error_with reports a palette decoding error that
 * parsing drops. ICC results can be shared between parses through the cache that the caller passes
 * in.
 */
#include "render/color/color.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/stream_data.h"

namespace quorvel::render {

using core::Object;
using icc::math::c01;
using icc::math::enc;
using icc::math::Vec3;

namespace {

// A space nests through at most this many objects; deeper chains are hostile.
constexpr int kMaxRounds = 9;
// Sizes the fixed component arrays used in conversion. Parsing turns tint spaces with more
// colorants into a Fallback and rejects profiles with more channels, but a Fallback itself may
// have more, so the conversions still take the minimum.
constexpr size_t kMaxChannels = 8;

// A Separation or DeviceN level met on the way down, kept until the space beneath it is known; n
// is its number of input components.
struct TintLayer {
  std::shared_ptr<const Functions> tint;
  uint64_t n = 1;
};

// A failed resolve becomes a default Object, so callers handle it through the same type checks as
// a value of the wrong kind.
Object resolved(core::ObjectSource& source, const Object& obj) {
  auto r = source.resolve(obj);
  return r ? std::move(*r) : Object();
}

// An Indexed space's lookup table as the array's fourth element gives it:
// a string as it is, a stream decoded; anything else is no table.
core::Result<core::Bytes> lookup_table(core::ObjectSource& source, const Object& lookup) {
  if (const core::ByteVec* s = lookup.as_string()) return core::Bytes::copy_of(*s);
  if (const core::Stream* st = lookup.as_stream()) return core::decoded_stream_data_with(source, *st);
  return core::Bytes();
}

// Stands in for an ICC profile that cannot be used, going by its component count. The clamp comes
// before the cast so that a negative count cannot turn into a huge unsigned one: -2 gives 1 and 40
// gives 32.
ColorSpace device_for(int64_t n) {
  switch (n) {
    case 1: return {ColorSpace::DeviceGray{}};
    case 3: return {ColorSpace::DeviceRGB{}};
    case 4: return {ColorSpace::DeviceCMYK{}};
    default: return {ColorSpace::Fallback{static_cast<uint64_t>(std::clamp<int64_t>(n, 1, 32))}};
  }
}

// The matrix is stored row by row, so m[0] to m[2] produce the first result.
Vec3 mat_vec(const icc::math::Mat3& m, float x, float y, float z) {
  return {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z};
}

Vec3 encoded(const Vec3& linear) { return {enc(linear[0]), enc(linear[1]), enc(linear[2])}; }

Vec3 gray(float g) { return {g, g, g}; }

// Components the caller did not supply read as 0, so short input needs no separate check in the
// converters.
float comp(std::span<const float> c, size_t i) { return i < c.size() ? c[i] : 0.0f; }

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

// Handles names that come without parameters, which is why CalRGB becomes plain DeviceRGB and Lab
// a three-component Fallback. A name not listed here gives DeviceGray.
ColorSpace ColorSpace::from_name(std::string_view name) {
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return {DeviceRGB{}};
  if (name == "DeviceCMYK" || name == "CMYK") return {DeviceCMYK{}};
  if (name == "Lab") return {Fallback{3}};
  return {DeviceGray{}};
}

std::optional<core::Dict> ColorSpace::cie_dict(core::ObjectSource& source, const Object* object) {
  if (!object) return std::nullopt;
  Object o = resolved(source, *object);
  if (const core::Dict* d = o.as_dict()) return *d;
  return std::nullopt;
}

// Reads the first count elements and ignores extra ones. A short array, an element that is not a
// number or a value that is not finite rejects the whole list, so callers never see a partly
// filled one.
std::optional<std::vector<float>> ColorSpace::numbers(core::ObjectSource& source, const Object* object, size_t count) {
  if (!object) return std::nullopt;
  Object o = resolved(source, *object);
  const core::Array* a = o.as_array();
  if (!a || a->size() < count) return std::nullopt;
  std::vector<float> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Object e = resolved(source, (*a)[i]);
    double v;
    if (auto n = e.as_int()) {
      v = static_cast<double>(*n);
    } else if (auto r = e.as_real()) {
      v = *r;
    } else {
      return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    // The clamp keeps the value within float range before narrowing: 1e300 becomes 3.4e38.
    out.push_back(static_cast<float>(std::clamp(v, -3.4e38, 3.4e38)));
  }
  return out;
}

std::optional<Vec3> ColorSpace::white_point(core::ObjectSource& source, const core::Dict& dict) {
  auto w = numbers(source, dict.get("WhitePoint"), 3);
  if (!w || !((*w)[0] > 0.0f && (*w)[1] > 0.0f && (*w)[2] > 0.0f)) return std::nullopt;
  return Vec3{(*w)[0], (*w)[1], (*w)[2]};
}

namespace {

// One family step's outcome: a finished space, or the next object to read.
struct Step {
  // When this is set the walk in parse_with ends and next is not read.
  std::optional<ColorSpace> done;
  Object next;
};

// Tries in turn the cached result, the embedded profile, a device space chosen by /N, the
// /Alternate space and finally DeviceRGB. /Alternate is handed back as the next object, so it uses
// up one of the caller's rounds.
Step from_icc(core::ObjectSource& source, const core::Array& a, IccCache* cache) {
  if (a.size() < 2) return {ColorSpace{ColorSpace::DeviceRGB{}}, {}};
  // Only a profile given by reference has a key; one without is parsed on each call.
  std::optional<core::ObjRef> key = cache ? a[1].as_ref() : std::nullopt;
  bool known_bad = false;
  // Declared at function level so that it lasts through decoding and the store below, and through
  // the early return for an object that is not a stream.
  IccCache::Claim claim;
  if (key) {
    if (auto hit = cache->get_or_claim(*key, claim)) {
      // The outer optional says the cache has an entry, the inner one whether the profile was
      // accepted. An empty inner value skips a second decoding but still goes on to /N and
      // /Alternate.
      if (*hit) return {std::move(**hit), {}};
      known_bad = true;
    }
  }
  Object so = resolved(source, a[1]);
  const core::Stream* s = so.as_stream();
  if (!s) return {ColorSpace{ColorSpace::DeviceRGB{}}, {}};
  std::optional<int64_t> n;
  if (const Object* no = s->dict.get("N")) n = no->as_int();

  if (!known_bad) {
    std::optional<ColorSpace> accepted;
    if (auto data = core::decoded_stream_data_with(source, *s)) {
      // A profile must fit the fixed arrays and agree with /N when that is given. cmp_equal
      // compares the signed and unsigned counts by value, so a negative /N matches nothing.
      if (auto p = icc::parse(data->span());
          p && p->channels <= kMaxChannels && (!n || std::cmp_equal(*n, p->channels))) {
        switch (p->kind) {
          case icc::ProfileKind::RgbIdentity: accepted = ColorSpace{ColorSpace::DeviceRGB{}}; break;
          case icc::ProfileKind::GrayIdentity: accepted = ColorSpace{ColorSpace::DeviceGray{}}; break;
          case icc::ProfileKind::Transform: {
            // The count is copied first because the next line moves the profile away.
            uint64_t ch = p->channels;
            accepted = ColorSpace{ColorSpace::ICCBased{ch, std::make_shared<const icc::Profile>(std::move(*p))}};
            break;
          }
        }
      }
    }
    // Rejections are stored too, as an empty value, which is what sets known_bad on a later call.
    if (key) cache->store(*key, accepted);
    if (accepted) return {std::move(*accepted), {}};
  }
  if (n) return {device_for(*n), {}};
  if (const Object* alt = s->dict.get("Alternate")) return {std::nullopt, *alt};
  return {ColorSpace{ColorSpace::DeviceRGB{}}, {}};
}

// Without a dictionary or a usable white point the space falls back to DeviceRGB. A missing or
// malformed /Gamma keeps the defaults, and a missing or malformed /Matrix keeps the identity.
ColorSpace cal_rgb(core::ObjectSource& source, const core::Array& a) {
  auto d = a.size() >= 2 ? ColorSpace::cie_dict(source, &a[1]) : std::nullopt;
  if (!d) return {ColorSpace::DeviceRGB{}};
  auto w = ColorSpace::white_point(source, *d);
  if (!w) return {ColorSpace::DeviceRGB{}};
  ColorSpace::CalRGB c;
  if (auto g = ColorSpace::numbers(source, d->get("Gamma"), 3)) std::copy_n(g->begin(), 3, c.gamma);
  icc::math::Mat3 abc = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (auto m = ColorSpace::numbers(source, d->get("Matrix"), 9)) {
    // /Matrix lists columns: XA YA ZA, XB YB ZB, XC YC ZC.
    for (size_t col = 0; col < 3; ++col)
      for (size_t row = 0; row < 3; ++row) abc[row * 3 + col] = (*m)[col * 3 + row];
  }
  // Joins the step from ABC to XYZ with the one from XYZ to linear sRGB, so a colour needs a
  // single matrix product after its gamma.
  c.matrix = icc::math::mat_mul(icc::math::xyz_to_linear_srgb(*w), abc);
  return {c};
}

// The white point only decides whether the space is accepted; its value is not kept, since the
// conversion uses gamma alone.
ColorSpace cal_gray(core::ObjectSource& source, const core::Array& a) {
  auto d = a.size() >= 2 ? ColorSpace::cie_dict(source, &a[1]) : std::nullopt;
  if (!d || !ColorSpace::white_point(source, *d)) return {ColorSpace::DeviceGray{}};
  ColorSpace::CalGray c;
  if (const Object* g = d->get("Gamma")) {
    Object go = resolved(source, *g);
    if (auto v = go.as_number(); v && std::isfinite(*v) && *v > 0.0 && *v < 3.4e38) {
      float f = static_cast<float>(*v);
      // Tested again after narrowing: a tiny positive double such as 1e-60 becomes 0 as a float,
      // and the default gamma then stays.
      if (f > 0.0f) c.gamma = f;
    }
  }
  return {c};
}

ColorSpace lab(core::ObjectSource& source, const core::Array& a) {
  auto d = a.size() >= 2 ? ColorSpace::cie_dict(source, &a[1]) : std::nullopt;
  if (!d) return {ColorSpace::Fallback{3}};
  auto w = ColorSpace::white_point(source, *d);
  if (!w) return {ColorSpace::Fallback{3}};
  ColorSpace::Lab l;
  l.white_point = *w;
  l.matrix = icc::math::xyz_to_linear_srgb(*w);
  // Only ordered pairs replace the default range, because lab_rgb passes them to std::clamp, whose
  // behaviour is undefined when the lower bound exceeds the upper.
  if (auto r = ColorSpace::numbers(source, d->get("Range"), 4); r && (*r)[0] <= (*r)[1] && (*r)[2] <= (*r)[3])
    std::copy_n(r->begin(), 4, l.range);
  return {l};
}

}  // namespace

ColorSpace ColorSpace::parse_with(core::ObjectSource& source, const Object& object, IccCache* cache) {
  // This is the base when the object is unusable or the rounds run out; layers already collected
  // are still wrapped around it.
  ColorSpace result{DeviceGray{}};
  Object current = object;
  std::vector<core::Bytes> lookups;
  std::vector<TintLayer> tints;

  for (int round = 0; round < kMaxRounds; ++round) {
    Object o = resolved(source, current);
    if (const core::Name* n = o.as_name()) {
      result = from_name(n->view());
      break;
    }
    const core::Array* ap = o.as_array();
    if (!ap || ap->empty()) break;
    const core::Array& a = *ap;
    Object first = resolved(source, a[0]);
    const core::Name* fam = first.as_name();
    if (!fam) break;
    std::string_view family = fam->view();

    if (family == "Indexed" || family == "I") {
      // A missing or undecodable table stays empty and the layer is kept, so the space still
      // counts as Indexed and its colours come out black.
      core::Bytes lookup;
      if (a.size() >= 4) {
        auto table = lookup_table(source, resolved(source, a[3]));
        if (table) lookup = std::move(*table);
      }
      lookups.push_back(std::move(lookup));
      if (a.size() < 2) break;
      current = a[1];
      continue;
    }
    if (family == "Separation" || family == "DeviceN") {
      uint64_t n = 1;
      if (a.size() >= 2) {
        Object colorants = resolved(source, a[1]);
        if (family == "Separation") {
          // None and All end the walk here; their alternate space and tint function are not read.
          if (colorants.is_name("None")) {
            result = {SeparationNone{}};
            break;
          }
          if (colorants.is_name("All")) {
            result = {SeparationAll{}};
            break;
          }
        } else if (const core::Array* names = colorants.as_array()) {
          // An empty name list still counts as one component.
          n = std::max<uint64_t>(names->size(), 1);
        }
      }
      // The Fallback keeps the real colorant count, so components() still tells callers how many
      // values to expect: 12 colorants give 12.
      if (a.size() < 4 || n > kMaxChannels) {
        result = {Fallback{n}};
        break;
      }
      auto f = load_functions(source, a[3]);
      if (!f) {
        result = {Fallback{n}};
        break;
      }
      tints.push_back({std::make_shared<const Functions>(std::move(*f)), n});
      current = a[2];
      continue;
    }
    if (family == "ICCBased") {
      Step s = from_icc(source, a, cache);
      if (s.done) {
        result = std::move(*s.done);
        break;
      }
      current = std::move(s.next);
      continue;
    }
    if (family == "CalRGB") {
      result = cal_rgb(source, a);
    } else if (family == "CalGray") {
      result = cal_gray(source, a);
    } else if (family == "Lab") {
      result = lab(source, a);
    } else {
      // An array around a device name, such as [/DeviceCMYK], reads like the bare name.
      result = from_name(family);
    }
    break;
  }

  // Wraps from the innermost layer outwards, the last one met first. Each new value takes over the
  // previous result as its alternate.
  for (auto it = tints.rbegin(); it != tints.rend(); ++it)
    result = {Separation{it->n, std::move(it->tint), std::make_shared<const ColorSpace>(std::move(result))}};
  // Palettes go on after the tints: an Indexed space over a Separation over DeviceCMYK becomes
  // Indexed holding Separation holding DeviceCMYK.
  for (auto it = lookups.rbegin(); it != lookups.rend(); ++it)
    result = {Indexed{std::make_shared<const ColorSpace>(std::move(result)), std::move(*it)}};
  return result;
}

namespace {

// The generic overload counts one component for every alternative without its own overload,
// including Indexed, whose single component is the index. A new alternative with more components
// needs an overload here, or it is silently counted as one.
struct ComponentCount {
  uint64_t operator()(const ColorSpace::DeviceRGB&) const { return 3; }
  uint64_t operator()(const ColorSpace::DeviceCMYK&) const { return 4; }
  uint64_t operator()(const ColorSpace::Separation& s) const { return s.n; }
  uint64_t operator()(const ColorSpace::ICCBased& s) const { return s.n; }
  uint64_t operator()(const ColorSpace::CalRGB&) const { return 3; }
  uint64_t operator()(const ColorSpace::Lab&) const { return 3; }
  uint64_t operator()(const ColorSpace::Fallback& s) const { return s.n; }
  uint64_t operator()(const auto&) const { return 1; }
};

}  // namespace

// Repeats the lookup read of parse_with for the outermost space only, to give back the error that
// parse_with discards. A string table needs no decoding, so only a stream is checked.
std::optional<core::Error> palette_error_with(core::ObjectSource& source, const core::Object& space) {
  const Object a = resolved(source, space);
  const core::Array* arr = a.as_array();
  if (!arr || arr->size() < 4) return std::nullopt;
  const Object family = resolved(source, (*arr)[0]);
  if (!family.is_name("I") && !family.is_name("Indexed")) return std::nullopt;
  const Object lookup = resolved(source, (*arr)[3]);
  if (!lookup.as_stream()) return std::nullopt;
  auto table = lookup_table(source, lookup);
  if (!table) return table.error();
  return std::nullopt;
}

uint64_t ColorSpace::components() const { return std::visit(ComponentCount{}, v); }

namespace {

Vec3 indexed_rgb(const ColorSpace::Indexed& ix, std::span<const float> c) {
  if (!ix.base) return {0.0f, 0.0f, 0.0f};
  const ColorSpace& base = *ix.base;
  uint64_t f = base.components();
  size_t len = ix.lookup.size();
  // A table shorter than one entry gives black. This check also keeps entries - 1 below from
  // wrapping around.
  if (f == 0 || len < f) return {0.0f, 0.0f, 0.0f};
  // A trailing partial entry is ignored: 10 bytes with 3 components make 3 entries.
  uint64_t entries = len / f;
  float c0 = comp(c, 0);
  uint64_t index = 0;
  if (std::isfinite(c0)) {
    float r = std::round(c0);
    // The bounds are tested as floats, before the cast, so a huge value cannot overflow it. With 3
    // entries, 2.6 rounds to 3 and takes index 2; negative and non-finite values take index 0.
    if (r >= static_cast<float>(entries - 1)) {
      index = entries - 1;
    } else if (r > 0.0f) {
      index = static_cast<uint64_t>(r);
    }
  }
  // At most eight components are passed on, while the step between entries remains the full f.
  size_t used = static_cast<size_t>(std::min<uint64_t>(f, kMaxChannels));
  float out[kMaxChannels] = {};
  const ColorSpace::Lab* lab = base.get<ColorSpace::Lab>();
  bool nested = base.get<ColorSpace::Indexed>() != nullptr;
  core::ByteSpan bytes = ix.lookup.span();
  for (size_t j = 0; j < used; ++j) {
    float v = static_cast<float>(bytes[index * f + j]);
    if (lab) {
      if (j == 0) {
        out[j] = 100.0f * v / 255.0f;
      } else {
        float lo = lab->range[(j - 1) * 2], hi = lab->range[(j - 1) * 2 + 1];
        // Bytes spread over the range of a or b: 128 in a range of -100 to 100 gives about 0.39.
        out[j] = lo + v * (hi - lo) / 255.0f;
      }
    } else if (nested) {
      // The base is itself a palette, so the byte is an index and must not be scaled.
      out[j] = v;
    } else {
      out[j] = v / 255.0f;
    }
  }
  return base.to_rgb(std::span<const float>(out, used));
}

// Runs the tint functions on the inputs and converts their results through the alternate space.
// Without an alternate the colour is black.
Vec3 separation_rgb(const ColorSpace::Separation& s, std::span<const float> c) {
  float in[kMaxChannels] = {};
  float out[kMaxChannels] = {};
  size_t n = static_cast<size_t>(std::min<uint64_t>(s.n, kMaxChannels));
  for (size_t i = 0; i < n; ++i) in[i] = c01(comp(c, i));
  size_t k = 0;
  if (s.tint) {
    for (uint32_t root : s.tint->roots) {
      if (k >= kMaxChannels) break;
      // Each root writes after the results of the one before, so several functions together can
      // fill the alternate's components. The span shrinks to the room that is left.
      k += s.tint->eval_node(root, std::span<const float>(in, n), std::span<float>(out + k, kMaxChannels - k));
    }
  }
  if (!s.alternate) return {0.0f, 0.0f, 0.0f};
  return s.alternate->to_rgb(std::span<const float>(out, std::min(k, kMaxChannels)));
}

Vec3 lab_rgb(const ColorSpace::Lab& l, std::span<const float> c) {
  // Non-finite input is replaced first because std::clamp would let NaN through.
  float L = std::clamp(finite_or_zero(comp(c, 0)), 0.0f, 100.0f);
  float a = std::clamp(finite_or_zero(comp(c, 1)), l.range[0], l.range[1]);
  float b = std::clamp(finite_or_zero(comp(c, 2)), l.range[2], l.range[3]);
  // For L = 100 and a = b = 0 all three terms are 1, which gives exactly the white point.
  float fy = (L + 16.0f) / 116.0f;
  float fx = fy + a / 500.0f;
  float fz = fy + b / -200.0f;
  // The cube applies above 6/29 and a straight line below it; both give about 0.008856 where they
  // meet.
  auto finv = [](float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841855f; };
  return encoded(mat_vec(l.matrix, l.white_point[0] * finv(fx), l.white_point[1] * finv(fy),
                         l.white_point[2] * finv(fz)));
}

}  // namespace

Vec3 ColorSpace::to_rgb_other(std::span<const float> c) const {
  struct Convert {
    std::span<const float> c;
    Vec3 operator()(const DeviceGray&) const { return gray(c01(comp(c, 0))); }
    Vec3 operator()(const DeviceRGB&) const { return device_rgb(c); }
    Vec3 operator()(const DeviceCMYK&) const {
      // Black scales what the other inks leave: 0.5 0 0 0.2 gives 0.4 0.8 0.8.
      float w = 1.0f - c01(comp(c, 3));
      return {(1.0f - c01(comp(c, 0))) * w, (1.0f - c01(comp(c, 1))) * w, (1.0f - c01(comp(c, 2))) * w};
    }
    Vec3 operator()(const Indexed& ix) const { return indexed_rgb(ix, c); }
    Vec3 operator()(const Separation& s) const { return separation_rgb(s, c); }
    // A full tint is black and a zero tint white.
    Vec3 operator()(const SeparationAll&) const { return gray(1.0f - c01(comp(c, 0))); }
    Vec3 operator()(const SeparationNone&) const { return gray(1.0f); }
    Vec3 operator()(const ICCBased& s) const {
      if (!s.profile) return {0.0f, 0.0f, 0.0f};
      float in[kMaxChannels] = {};
      size_t n = static_cast<size_t>(std::min<uint64_t>(s.n, kMaxChannels));
      for (size_t i = 0; i < n; ++i) in[i] = c01(comp(c, i));
      Vec3 r = s.profile->pipeline.eval(std::span<const float>(in, n));
      return {c01(r[0]), c01(r[1]), c01(r[2])};
    }
    Vec3 operator()(const CalRGB& s) const {
      // c01 comes before pow, since a negative base with a fractional exponent would give NaN.
      float a = std::pow(c01(comp(c, 0)), s.gamma[0]);
      float b = std::pow(c01(comp(c, 1)), s.gamma[1]);
      float cc = std::pow(c01(comp(c, 2)), s.gamma[2]);
      return encoded(mat_vec(s.matrix, a, b, cc));
    }
    Vec3 operator()(const CalGray& s) const { return gray(enc(std::pow(c01(comp(c, 0)), s.gamma))); }
    Vec3 operator()(const Lab& l) const { return lab_rgb(l, c); }
    Vec3 operator()(const Fallback& f) const {
      float m = 0.0f;
      // The strongest component sets the darkness: 0.2 and 0.7 give a gray of 0.3. Only supplied
      // components are read, and with none the result is white.
      size_t n = static_cast<size_t>(std::min<uint64_t>(f.n, c.size()));
      for (size_t i = 0; i < n; ++i) m = std::max(m, c01(c[i]));
      return gray(1.0f - m);
    }
  };
  return std::visit(Convert{c}, v);
}

}  // namespace quorvel::render
