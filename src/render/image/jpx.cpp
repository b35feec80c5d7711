// JPEG 2000 images (ISO/IEC 15444-1) read against their PDF dictionary:
// colour space checks, embedded ICC profiles, the opacity channel under
// /SMaskInData and palette indices scaled by the decoder.
#include <algorithm>
#include <memory>
#include <span>

#include "jpx/decode.h"
#include "jpx/records.h"
#include "render/image/image.h"

namespace quorvel::render {

namespace {

using jpx::cat;

// Error and warning texts built below start with this, so a message that wraps another, such as
// the mismatch text in jpx_samples, must not add it again.
constexpr std::string_view kPrefix = "JPXDecode: ";

std::uint64_t components_of(const ColorSpace& s) { return s.components(); }

// The colour space a codestream declares when the dictionary names none.
struct Pick {
  // Both references are borrowed, so the visitor may live only as long as the std::visit call it
  // is built for.
  const jpx::DecodedImage& image;
  // Colour channels only: jpx_samples has already taken the opacity channel off the count.
  std::uint32_t n;
  std::vector<std::string>& warnings;
  using Out = std::variant<ColorSpace, std::string>;
  // The three named declarations answer without looking at n; jpx_samples compares the component
  // counts afterwards.
  Out operator()(const jpx::color::Gray&) const { return ColorSpace{ColorSpace::DeviceGray{}}; }
  Out operator()(const jpx::color::Rgb&) const { return ColorSpace{ColorSpace::DeviceRGB{}}; }
  Out operator()(const jpx::color::Cmyk&) const { return ColorSpace{ColorSpace::DeviceCMYK{}}; }
  // A profile and an unknown declaration share one path, because jpx_declared_color looks for the
  // profile itself and otherwise falls back to the channel count.
  Out operator()(const jpx::color::IccProfile&) const { return jpx_declared_color(image, n, warnings); }
  Out operator()(const jpx::color::Unknown&) const { return jpx_declared_color(image, n, warnings); }
};

// Tiles the codestream left out hold no image: the page shows through them.
// `alpha` holds one byte every `step` bytes, rows of `width`.
void clear_absent_tiles(std::span<std::uint8_t> alpha, std::size_t step, std::uint32_t width,
                        std::span<const jpx::ImageArea> areas) {
  for (const jpx::ImageArea& a : areas) {
    for (std::uint32_t y = a.y0; y < a.y1; ++y) {
      // x1 has to be cut to the width, since a larger x would land in the next row and clear
      // pixels that do hold image.
      for (std::uint32_t x = a.x0; x < std::min(a.x1, width); ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * step;
        // Areas reaching below the last row end here: the break leaves only the current row, and
        // each later row stops at its first pixel.
        if (i >= alpha.size()) break;
        alpha[i] = 0;
      }
    }
  }
}

}  // namespace

std::variant<std::pair<std::uint32_t, std::uint32_t>, std::string> jpx_dimensions(const jpx::DecodedImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  if (w < 1 || w > ImageMeta::kMaxSide || h < 1 || h > ImageMeta::kMaxSide)
    return cat(kPrefix, "bad dimensions ", w, "x", h);
  // Widened before multiplying, so the product cannot wrap before it meets the cap.
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
  if (pixels > ImageMeta::kMaxPixels) return cat(kPrefix, w, "x", h, " exceeds the pixel cap");
  // Dividing the sample count avoids a product of three factors. With 2x2 pixels, 3 channels and
  // 11 bytes, 11 / 3 = 3 is below 4 and the image is refused. jpx_samples and jpx_stencil index
  // the samples without further bounds checks on the strength of this test.
  if (image.channel_count == 0 || image.samples.size() / image.channel_count < pixels)
    return cat(kPrefix, "the decoder returned too few samples");
  return std::pair{w, h};
}

// Only warnings of kind Loss reach the caller; the other kinds are dropped.
std::vector<std::string> material_jpx_warnings(const jpx::Warnings& warnings) {
  std::vector<std::string> out;
  for (const jpx::JpxWarning& w : warnings)
    if (w.kind == jpx::WarningKind::Loss) out.push_back(cat(kPrefix, w.message));
  return out;
}

// Tries the embedded profile first and the channel count second. Each way of missing the profile
// adds its own warning before falling through to the switch on n, so an approximated colour is
// always reported.
std::variant<ColorSpace, std::string> jpx_declared_color(const jpx::DecodedImage& image, std::uint32_t n,
                                                         std::vector<std::string>& warnings) {
  if (n <= 8 && image.icc_profile) {
    auto profile = icc::parse(*image.icc_profile);
    if (!profile) {
      warnings.push_back(cat(kPrefix, "the embedded ICC profile did not parse (", icc::display(profile.error()),
                             "); colour approximated from ", n, " channel(s)"));
    } else if (profile->channels == n) {
      switch (profile->kind) {
        case icc::ProfileKind::RgbIdentity: return ColorSpace{ColorSpace::DeviceRGB{}};
        case icc::ProfileKind::GrayIdentity: return ColorSpace{ColorSpace::DeviceGray{}};
        case icc::ProfileKind::Transform:
          // The profile is moved into shared ownership, so it must not be read after this point.
          return ColorSpace{ColorSpace::ICCBased{n, std::make_shared<const icc::Profile>(std::move(*profile))}};
      }
    } else {
      warnings.push_back(cat(kPrefix, "the embedded ICC profile expects ", profile->channels,
                             " component(s) but the codestream carries ", n,
                             " colour channel(s); colour approximated from the channel count"));
    }
  } else {
    warnings.push_back(
        cat(kPrefix, "colour approximated from ", n, " channel(s); the codestream's colour declaration is not interpreted"));
  }
  // Reached only without a usable profile. Counts other than 1, 3 and 4, such as 2, have no device
  // space to stand in and give the error text.
  switch (n) {
    case 1: return ColorSpace{ColorSpace::DeviceGray{}};
    case 3: return ColorSpace{ColorSpace::DeviceRGB{}};
    case 4: return ColorSpace{ColorSpace::DeviceCMYK{}};
    default: return cat(kPrefix, "no colour space for ", n, " colour channel(s)");
  }
}

// Settles the size, then the colour space, then splits the channels, and last adjusts alpha and
// palette indices. The image is taken by value so that its sample buffer can be reused instead of
// copied.
JpxSamplesOutcome jpx_samples(const ImageMeta& meta, jpx::DecodedImage image) {
  auto dims = jpx_dimensions(image);
  if (auto* e = std::get_if<std::string>(&dims)) return std::move(*e);
  const auto [w, h] = std::get<0>(dims);
  const std::uint32_t channels = image.channel_count;
  // An opacity index outside the channels is ignored, and every channel then counts as colour.
  const bool opacity = image.has_opacity && image.opacity_channel < channels;
  const std::uint32_t n = channels - (opacity ? 1 : 0);
  if (n == 0) return cat(kPrefix, "the codestream carries only an opacity channel");

  std::vector<std::string> warnings = material_jpx_warnings(image.warnings);
  std::optional<ColorSpace> chosen;
  // A dictionary space with the right number of components wins, whatever the codestream declares.
  if (meta.color_space && components_of(*meta.color_space) == n) {
    chosen = *meta.color_space;
  } else {
    // A /ColorSpace that disagrees with the codestream (commonly an /Indexed
    // space over a codestream whose own palette already expanded the
    // indices) yields to the codestream's own colour, as without one.
    std::string mismatch;
    if (meta.color_space) {
      mismatch = cat(kPrefix, "/ColorSpace expects ", components_of(*meta.color_space),
                     " component(s) but the codestream carries ", n, " colour channel(s)");
      warnings.push_back(cat(mismatch, "; drawn in the codestream's colour space"));
    }
    auto picked = std::visit(Pick{image, n, warnings}, image.color);
    // When both sources fail, the dictionary mismatch is the error reported, not the failure of
    // the fallback.
    if (auto* e = std::get_if<std::string>(&picked)) return mismatch.empty() ? std::move(*e) : mismatch;
    chosen = std::move(std::get<ColorSpace>(picked));
    const std::uint64_t c = components_of(*chosen);
    // Catches a declared space that does not fit the channels, such as RGB over a single channel;
    // the samples are later read at the space's component count per pixel.
    if (c != n) {
      if (!mismatch.empty()) return mismatch;
      return cat(kPrefix, "the codestream declares ", c, " colour but carries ", n, " colour channel(s)");
    }
  }

  // With any other /SMaskInData value the opacity channel is still removed from the colour, but
  // its values are not used.
  const bool as_alpha = opacity && (meta.smask_in_data == 1 || meta.smask_in_data == 2);
  const bool premultiplied = opacity && meta.smask_in_data == 2;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> colour;
  std::vector<std::uint8_t> alpha;
  if (as_alpha) alpha.resize(pixels);
  bool clamped = false;
  if (!opacity) {
    // Without an opacity channel the decoded samples are the colour samples as they stand.
    colour = std::move(image.samples);
    // Drops samples past the last pixel; jpx_dimensions has ensured there are at least this many.
    colour.resize(pixels * n);
  } else {
    colour.resize(pixels * n);
    const std::uint8_t* src = image.samples.data();
    std::uint8_t* dst = colour.data();
    // src advances by all channels while dst advances by the colour channels alone, which closes
    // the gap left by opacity wherever that channel sits.
    for (std::size_t i = 0; i < pixels; ++i, src += channels) {
      const std::uint32_t o = src[image.opacity_channel];
      for (std::uint32_t c = 0; c < channels; ++c) {
        if (c == image.opacity_channel) continue;
        std::uint32_t v = src[c];
        if (premultiplied) {
          if (o > 0) {
            // Undoes the premultiplication, rounding to nearest: v = 64 under o = 128 gives (16320
            // + 64) / 128 = 128. Colour larger than its opacity would pass 255 and is capped.
            v = std::min<std::uint32_t>(255, (v * 255 + o / 2) / o);
          } else {
            // Only noted here, so that one warning covers the whole image.
            clamped |= v != 0;
            v = 0;
          }
        }
        *dst++ = static_cast<std::uint8_t>(v);
      }
      if (as_alpha) alpha[i] = static_cast<std::uint8_t>(o);
    }
  }
  if (!image.absent_tiles.empty()) {
    // An empty plane means opaque, so it is filled with 255 before the holes are cut. This runs
    // after the opacity copy, which would otherwise overwrite the zeros.
    if (alpha.empty()) alpha.assign(pixels, 255);
    clear_absent_tiles(alpha, 1, w, image.absent_tiles);
  }
  if (clamped) warnings.push_back(cat(kPrefix, "premultiplied colour under zero opacity clamped to zero (/SMaskInData 2)"));

  if (chosen->get<ColorSpace::Indexed>()) {
    // The first colour channel, whose bit depth tells how the indices were scaled; a missing depth
    // counts as 8.
    const std::size_t first = opacity && image.opacity_channel == 0 ? 1 : 0;
    const std::uint32_t depth = first < image.depths.size() ? image.depths[first] : 8;
    if (depth < 8) {
      const std::uint32_t top = (1u << depth) - 1;
      // Turns samples stretched to 0..255 back into palette indices. At depth 4, index 5 arrives
      // as 85, and (85 * 15 + 127) / 255 = 5.
      for (std::uint8_t& v : colour) v = static_cast<std::uint8_t>((v * top + 127) / 255);
    } else if (depth > 8) {
      warnings.push_back(cat(kPrefix, "palette indices carried in a ", depth,
                             "-bit channel were rounded away by the 8-bit normalization; the palette lookup is approximate"));
    }
  }
  return JpxSamples{w, h, std::move(*chosen), core::Bytes(std::move(colour)), std::move(alpha), std::move(warnings)};
}

JpxRgba jpx_expand(JpxSamples s) {
  // No decode array is passed, so the space's usual one applies; 8 bits matches what jpx_samples
  // stores.
  Rgba decoded = decode_samples(s.width, s.height, s.colour, s.space, 8, std::nullopt);
  Rgba out;
  out.width = s.width;
  out.height = s.height;
  Rgba::Expanded e{std::move(decoded).take_rgba()};
  // Replaces every fourth byte with the separate plane; an empty plane leaves the alpha from
  // decode_samples.
  for (std::size_t i = 0; i < s.alpha.size() && i * 4 + 3 < e.rgba.size(); ++i) e.rgba[i * 4 + 3] = s.alpha[i];
  out.pixels = std::move(e);
  return JpxRgba{std::move(out), std::move(s.warnings)};
}

JpxOutcome jpx_rgba(const ImageMeta& meta, jpx::DecodedImage image) {
  JpxSamplesOutcome r = jpx_samples(meta, std::move(image));
  if (auto* e = std::get_if<std::string>(&r)) return std::move(*e);
  return jpx_expand(std::move(std::get<JpxSamples>(r)));
}

JpxOutcome jpx_stencil(const ImageMeta& meta, const jpx::DecodedImage& image, Rgb8 stencil) {
  auto dims = jpx_dimensions(image);
  if (auto* e = std::get_if<std::string>(&dims)) return std::move(*e);
  const auto [w, h] = std::get<0>(dims);
  if (image.channel_count != 1)
    return cat(kPrefix, "/ImageMask true but the codestream carries ", image.channel_count,
               " channels where ISO 32000-1 7.4.9 demands a single one");
  std::vector<std::string> warnings = material_jpx_warnings(image.warnings);
  // Rows are padded to whole bytes: 10 pixels take 2.
  const std::size_t stride = (static_cast<std::size_t>(w) + 7) / 8;
  std::vector<std::uint8_t> bits(stride * h, 0);
  // Packs the channel into the one-bit form decode_stencil reads, highest bit first: x = 10 sets
  // 0x20 in the row's second byte.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (image.samples[static_cast<std::size_t>(y) * w + x] >= 128)
        bits[y * stride + (x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  Rgba mask = decode_stencil(w, h, bits, meta.decode, stencil);
  // Starting at byte 3 with a step of 4 touches alpha alone. The emptiness test comes first
  // because subspan(3) needs at least three bytes.
  if (auto* e = std::get_if<Rgba::Expanded>(&mask.pixels); e && !e->rgba.empty())
    clear_absent_tiles(std::span(e->rgba).subspan(3), 4, w, image.absent_tiles);
  return JpxRgba{std::move(mask), std::move(warnings)};
}

JpxOutcome decode_jpx(const ImageMeta& meta, core::ByteSpan data, const Rgb8* stencil, std::uint8_t reduce) {
  auto decoded = jpx::decode(data, jpx::Limits::renderer(), reduce);
  if (!decoded) return cat(kPrefix, decoded.error().display());
  // A non-null stencil selects the mask path, which only reads the decoded image; the colour path
  // takes it over.
  if (stencil) return jpx_stencil(meta, *decoded, *stencil);
  return jpx_rgba(meta, std::move(*decoded));
}

// Decodes as decode_jpx does but stops before RGBA expansion, leaving colour in its own space and
// alpha apart.
JpxSamplesOutcome decode_jpx_samples(const ImageMeta& meta, core::ByteSpan data, std::uint8_t reduce) {
  auto decoded = jpx::decode(data, jpx::Limits::renderer(), reduce);
  if (!decoded) return cat(kPrefix, decoded.error().display());
  return jpx_samples(meta, std::move(*decoded));
}

}  // namespace quorvel::render
