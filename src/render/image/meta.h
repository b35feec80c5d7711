// The summary of an image dictionary (ISO 32000-1, 8.9.5): read once per
// image, after which decoding and drawing never read the file again. Reading
// is lenient: anything missing or ill-typed leaves its field at the default.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/source.h"
#include "render/color/color.h"

namespace quorvel::render {

struct ImageMeta {
  // Caps the working memory of one decoded image (RGBA at 4 bytes a pixel).
  static constexpr uint64_t kMaxSide = 65536;
  static constexpr uint64_t kMaxPixels = 67108864;

  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> bits_per_component;
  bool image_mask = false;
  std::optional<std::vector<float>> decode;
  bool interpolate = false;
  int64_t smask_in_data = 0;
  std::optional<ColorSpace> color_space;
  bool dct = false;
  bool jpx = false;
  std::optional<int64_t> color_transform;

  // color_space is the caller's resolved /ColorSpace object, or null for none.
  static ImageMeta read_with(core::ObjectSource& source, const core::Dict& dict, const core::Object* color_space,
                             IccCache* cache);
};

std::optional<double> num_of(core::ObjectSource& source, const core::Dict& dict, std::string_view key);
std::optional<bool> bool_of(core::ObjectSource& source, const core::Dict& dict, std::string_view key);
std::optional<std::vector<float>> floats_of(core::ObjectSource& source, const core::Dict& dict,
                                            std::string_view key);

// Width and height in pixels, none outside the size limits.
std::optional<std::pair<uint64_t, uint64_t>> pixel_size(const ImageMeta& meta);
// 1, 2, 4, 8 or 16; anything else reads as 8.
uint32_t effective_bits(const ImageMeta& meta);
// 1 to 8 sample components per pixel of the space.
uint32_t sample_components(const ColorSpace& space);

}  // namespace quorvel::render
