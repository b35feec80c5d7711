/*
 * Turns an image dictionary into an ImageMeta and derives from it the pixel size, sample depth and
 * component count. ImageMeta::read_with fetches most entries through small typed readers, which
 * resolve a value through the ObjectSource and give none when it is absent, fails to resolve or
 * has another type. Numbers stay as raw doubles in the struct; limits and fallbacks come later, in
 * pixel_size and effective_bits, which need only the filled struct and no source.
 */
#include "render/image/meta.h"

#include <algorithm>
#include <cmath>

#include "core/filters/filter.h"
#include "core/numeric.h"

namespace quorvel::render {

using core::Object;

namespace {

std::optional<Object> resolved_entry(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  const Object* o = dict.get(key);
  if (!o) return std::nullopt;
  auto r = source.resolve(*o);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The abbreviation is tried only when the full key is absent, so a full key with an unusable value
// still hides it.
const Object* either(const core::Dict& dict, std::string_view key, std::string_view abbreviation) {
  const Object* o = dict.get(key);
  return o ? o : dict.get(abbreviation);
}

std::optional<int64_t> color_transform_in(core::ObjectSource& source, const core::Dict& params) {
  auto v = resolved_entry(source, params, "ColorTransform");
  if (!v) return std::nullopt;
  return v->as_int();
}

// The decode parameters of the last filter, whose position in a /Filter array
// is that of its last name.
std::optional<int64_t> dct_color_transform(core::ObjectSource& source, const core::Dict& dict) {
  const Object* p = either(dict, "DecodeParms", "DP");
  if (!p) return std::nullopt;
  auto parms = source.resolve(*p);
  if (!parms) return std::nullopt;
  // A lone dictionary is taken as it stands, without a look at the filter; only an array needs the
  // filter's position.
  if (const core::Dict* d = parms->as_dict()) return color_transform_in(source, *d);
  const core::Array* list = parms->as_array();
  if (!list) return std::nullopt;
  const Object* f = either(dict, "Filter", "F");
  if (!f) return std::nullopt;
  auto filter = source.resolve(*f);
  if (!filter) return std::nullopt;
  // Stays 0 when the filter is not an array, pairing it with the first parameter entry.
  size_t index = 0;
  if (const core::Array* names = filter->as_array()) {
    // Searching from the back skips trailing elements that are not names. With two names and then
    // a null, last is one step past rbegin, rend() - last is 2 and index is 1.
    auto last = std::find_if(names->rbegin(), names->rend(), [](const Object& o) { return o.as_name() != nullptr; });
    if (last == names->rend()) return std::nullopt;
    index = static_cast<size_t>(names->rend() - last - 1);
  }
  // The parameter array may be shorter than the filter array.
  if (index >= list->size()) return std::nullopt;
  auto e = source.resolve((*list)[index]);
  if (!e) return std::nullopt;
  if (const core::Dict* d = e->as_dict()) return color_transform_in(source, *d);
  return std::nullopt;
}

}  // namespace

std::optional<double> num_of(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  auto v = resolved_entry(source, dict, key);
  if (!v) return std::nullopt;
  if (auto i = v->as_int()) return static_cast<double>(*i);
  return v->as_real();
}

std::optional<bool> bool_of(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  auto v = resolved_entry(source, dict, key);
  if (!v) return std::nullopt;
  return v->as_bool();
}

std::optional<std::vector<float>> floats_of(core::ObjectSource& source, const core::Dict& dict,
                                            std::string_view key) {
  auto v = resolved_entry(source, dict, key);
  if (!v) return std::nullopt;
  const core::Array* a = v->as_array();
  if (!a) return std::nullopt;
  std::vector<float> out;
  out.reserve(a->size());
  for (const Object& e : *a) {
    auto r = source.resolve(e);
    // One bad element discards the whole array, whereas an empty array gives an empty vector, not
    // none.
    if (!r) return std::nullopt;
    double d;
    if (auto i = r->as_int()) {
      d = static_cast<double>(*i);
    } else if (auto x = r->as_real()) {
      d = *x;
    } else {
      return std::nullopt;
    }
    // Beyond the 32-bit range a number is infinite, and unusable.
    if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38) return std::nullopt;
    out.push_back(static_cast<float>(d));
  }
  return out;
}

ImageMeta ImageMeta::read_with(core::ObjectSource& source, const core::Dict& dict, const Object* color_space,
                               IccCache* cache) {
  ImageMeta m;
  if (color_space) m.color_space = ColorSpace::parse_with(source, *color_space, cache);
  auto last = core::filters::trailing_filter_with(source, dict);
  m.dct = last && (*last == "DCTDecode" || *last == "DCT");
  // Read whatever the filter is, so this can be set while dct is false.
  m.color_transform = dct_color_transform(source, dict);
  m.jpx = last && *last == "JPXDecode";
  if (auto s = num_of(source, dict, "SMaskInData")) m.smask_in_data = core::saturating_cast<int64_t>(*s);
  m.width = num_of(source, dict, "Width");
  m.height = num_of(source, dict, "Height");
  m.image_mask = bool_of(source, dict, "ImageMask").value_or(false);
  m.decode = floats_of(source, dict, "Decode");
  m.bits_per_component = num_of(source, dict, "BitsPerComponent");
  m.interpolate = bool_of(source, dict, "Interpolate").value_or(false);
  return m;
}

std::optional<std::pair<uint64_t, uint64_t>> pixel_size(const ImageMeta& meta) {
  if (!meta.width || !meta.height) return std::nullopt;
  uint64_t w = core::saturating_cast<uint64_t>(*meta.width);
  uint64_t h = core::saturating_cast<uint64_t>(*meta.height);
  // Both sides are capped before the product is formed, so w * h is at most 2^32 and cannot wrap.
  // 65536 × 1024 is exactly kMaxPixels and passes; 65536 × 1025 does not.
  if (w < 1 || h < 1 || w > ImageMeta::kMaxSide || h > ImageMeta::kMaxSide || w * h > ImageMeta::kMaxPixels)
    return std::nullopt;
  return std::pair{w, h};
}

uint32_t effective_bits(const ImageMeta& meta) {
  if (!meta.bits_per_component) return 8;
  int64_t b = core::saturating_cast<int64_t>(*meta.bits_per_component);
  switch (b) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16: return static_cast<uint32_t>(b);
    default: return 8;
  }
}

uint32_t sample_components(const ColorSpace& space) {
  // An indexed pixel stores a single palette index, however many components the base space has.
  if (space.get<ColorSpace::Indexed>()) return 1;
  // Clamped in 64 bits before narrowing, so a huge count cannot wrap: 0 becomes 1 and 12 becomes
  // 8.
  return static_cast<uint32_t>(std::clamp<uint64_t>(space.components(), 1, 8));
}

}  // namespace quorvel::render
