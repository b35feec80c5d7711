// Colour spaces (ISO 32000-1, 8.6): a colour-space object read once into a
// ColorSpace, which then converts any component list to sRGB-encoded RGB.
// Reading never fails: whatever the file holds falls back to a usable space.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "core/bytes.h"
#include "core/object.h"
#include "core/source.h"
#include "icc/math.h"
#include "icc/profile.h"
#include "render/function/function.h"
#include "core/once_map.h"

namespace quorvel::render {

class IccCache;

struct ColorSpace {
  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct Indexed {
    std::shared_ptr<const ColorSpace> base;
    core::Bytes lookup;
  };
  struct Separation {
    uint64_t n = 1;
    std::shared_ptr<const Functions> tint;
    std::shared_ptr<const ColorSpace> alternate;
  };
  struct SeparationAll {};
  struct SeparationNone {};
  struct ICCBased {
    uint64_t n = 0;
    std::shared_ptr<const icc::Profile> profile;
  };
  struct CalRGB {
    float gamma[3] = {1.0f, 1.0f, 1.0f};
    icc::math::Mat3 matrix{};
  };
  struct CalGray {
    float gamma = 1.0f;
  };
  struct Lab {
    icc::math::Mat3 matrix{};
    icc::math::Vec3 white_point{};
    float range[4] = {-100.0f, 100.0f, -100.0f, 100.0f};
  };
  struct Fallback {
    uint64_t n = 1;
  };
  using Value = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, Indexed, Separation, SeparationAll, SeparationNone,
                             ICCBased, CalRGB, CalGray, Lab, Fallback>;

  Value v;

  // Never fails; cache may be null (no ICC caching).
  static ColorSpace parse_with(core::ObjectSource& source, const core::Object& object, IccCache* cache);
  static ColorSpace from_name(std::string_view name);

  // Nested spaces are immutable, so a copy shares them with the original.
  ColorSpace clone() const { return *this; }
  uint64_t components() const;
  // Three finite sRGB-encoded values in 0..1 for any input; allocates nothing.
  // DeviceRGB, the space of most shadings and images, converts inline.
  icc::math::Vec3 to_rgb(std::span<const float> components) const {
    if (std::holds_alternative<DeviceRGB>(v)) return device_rgb(components);
    return to_rgb_other(components);
  }
  static icc::math::Vec3 device_rgb(std::span<const float> c) {
    using icc::math::c01;
    auto at = [&](size_t i) { return i < c.size() ? c[i] : 0.0f; };
    return {c01(at(0)), c01(at(1)), c01(at(2))};
  }

  template <class T>
  const T* get() const {
    return std::get_if<T>(&v);
  }

  icc::math::Vec3 to_rgb_other(std::span<const float> components) const;

  // Readers used by parse_with, exposed for tests.
  static std::optional<core::Dict> cie_dict(core::ObjectSource& source, const core::Object* object);
  static std::optional<std::vector<float>> numbers(core::ObjectSource& source, const core::Object* object,
                                                   size_t count);
  static std::optional<icc::math::Vec3> white_point(core::ObjectSource& source, const core::Dict& dict);
};

// The decoding error of an Indexed space's lookup stream, or none: only an
// array of four or more elements whose first resolves to /I or /Indexed and
// whose fourth resolves to a stream is tested.
std::optional<core::Error> palette_error_with(core::ObjectSource& source, const core::Object& space);

// ICC-based spaces parsed once per referenced profile stream and document,
// also by renders that miss the same profile at once (OnceMap). An entry
// without a space records a profile that failed, so it is not read again.
class IccCache : public core::OnceMap<core::ObjRef, std::optional<ColorSpace>, core::ObjRefHash> {};

}  // namespace quorvel::render
