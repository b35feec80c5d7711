// Drawing image XObjects and inline images: the palette check, the image's
// summary, its soft mask or mask as an alpha plane, the stencil colour and
// the outcome in the report.
#include "core/numeric.h"
#include "render/executor/executor.h"
#include "render/executor/image_cache.h"
#include "render/image/image.h"

namespace quorvel::render::executor {

namespace {

// Written as a negated test so that NaN gives 0 as well. Otherwise rounds to nearest: 0.5 gives
// 127.5 + 0.5, so 128, and 1 or more gives 255.
std::uint8_t unit_to_byte(float c) {
  if (!(c > 0.0f)) return 0;
  const float v = std::min(c, 1.0f) * 255.0f + 0.5f;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

// Samples without a usable pixel size never decode; DCT and JPEG 2000 data
// carry their own size and are read.
bool refused_unread(const ImageMeta& meta) { return !meta.dct && !meta.jpx && !pixel_size(meta); }

// A mask object's alpha plane without a matte, read and decoded once per
// render: kept by object and role. A soft mask reads its own /ColorSpace;
// a stencil mask must be an image mask.
std::optional<std::shared_ptr<const ImageAlpha>> mask_plane(core::ObjectSource& source, const core::Stream& stream,
                                                            std::optional<core::ObjRef> ref, ImageCache::Role role,
                                                            IccCache* icc, RenderReport& report, ImageCache* cache) {
  std::optional<ImageCache::Plane> decoded;
  // A kept entry may be a failure: its reason is then recorded again for this placement without
  // another decode. The entry is copied because the moves below empty `decoded`.
  if (const ImageCache::Plane* kept = cache && ref ? cache->plane(*ref, role) : nullptr) {
    decoded = *kept;
  } else {
    const bool soft = role == ImageCache::Role::SoftMask;
    const ImageMeta meta = ImageMeta::read_with(source, stream.dict, soft ? stream.dict.get("ColorSpace") : nullptr, icc);
    // A plane too large to decode is refused whatever its data holds, so
    // the data is not read: inflating it could cost far more than the page.
    auto data = refused_unread(meta) ? core::Result<core::Bytes>(core::Bytes{}) : source.stream_data(stream);
    if (!data) {
      decoded = skip_reason_for(data.error());
    } else {
      std::optional<ImageAlpha> plane;
      // A plane refused unread arrives here with empty data that counts as a success, so the test
      // is repeated; it ends as malformed, like a stencil mask that is not an image mask.
      if ((soft || meta.image_mask) && !refused_unread(meta)) plane = decode_alpha(meta, *data);
      if (plane) {
        decoded = std::make_shared<const ImageAlpha>(std::move(*plane));
      } else {
        decoded = SkipReason::malformed();
      }
    }
    if (cache && ref) cache->keep_plane(*ref, role, *decoded);
  }
  if (auto* reason = std::get_if<SkipReason>(&*decoded)) {
    report.record(ContentKind::Mask, std::move(*reason));
    return std::nullopt;
  }
  return std::get<std::shared_ptr<const ImageAlpha>>(std::move(*decoded));
}

// /SMask: the alpha of a soft-mask image, its matte in the parent's space.
std::optional<MaskPlane> soft_mask_alpha(core::ObjectSource& source, const core::Stream& smask,
                                         std::optional<core::ObjRef> ref, const ImageMeta& parent, IccCache* icc,
                                         RenderReport& report, ImageCache* cache) {
  auto plane = mask_plane(source, smask, ref, ImageCache::Role::SoftMask, icc, report, cache);
  if (!plane) return std::nullopt;
  MaskPlane out{std::move(*plane), std::nullopt};
  // The matte is turned to RGB through the parent's colour space, or gray when it has none. It
  // stays out of the cached plane because one mask object may serve parents with different spaces.
  if (auto matte = floats_of(source, smask.dict, "Matte")) {
    const ColorSpace gray{ColorSpace::DeviceGray{}};
    const ColorSpace& space = parent.color_space ? *parent.color_space : gray;
    const icc::math::Vec3 rgb = space.to_rgb(*matte);
    out.matte = Rgb8{unit_to_byte(rgb[0]), unit_to_byte(rgb[1]), unit_to_byte(rgb[2])};
  }
  return out;
}

}  // namespace

// Looks at /SMask first and at /Mask only when /SMask is absent, null or /None; a soft mask that
// fails isn't replaced by /Mask. An empty result stands both for no mask and for one that failed,
// and only the report tells them apart: `blit_image` goes on without a mask in either case.
std::optional<MaskPlane> image_alpha_mask(core::ObjectSource& source, const core::Dict& image,
                                          const core::Bytes& data, const ImageMeta& meta, IccCache* icc,
                                          RenderReport& report, ImageCache* cache) {
  if (const core::Object* s = image.get("SMask")) {
    auto smask = source.resolve(*s);
    if (!smask) {
      report.record(ContentKind::Mask, SkipReason::missing_resource());
      return std::nullopt;
    }
    // `as_ref` is asked of the entry as written, not of the resolved object: that reference is the
    // cache key, and a mask given without one is decoded on each placement.
    if (const core::Stream* stream = smask->as_stream())
      return soft_mask_alpha(source, *stream, s->as_ref(), meta, icc, report, cache);
    if (!smask->is_null() && !smask->is_name("None")) {
      report.record(ContentKind::Mask, SkipReason::missing_resource());
      return std::nullopt;
    }
  }
  const core::Object* m = image.get("Mask");
  if (!m) return std::nullopt;
  auto mask = source.resolve(*m);
  if (!mask) {
    report.record(ContentKind::Mask, SkipReason::missing_resource());
    return std::nullopt;
  }
  if (mask->is_null()) return std::nullopt;
  // An array is a colour key tested against the image's own samples, so the plane depends on this
  // image and is built anew each time, outside the plane cache.
  if (const core::Array* key = mask->as_array()) {
    std::vector<std::int64_t> ranges;
    ranges.reserve(key->size());
    for (const core::Object& e : *key) {
      auto v = source.resolve(e);
      std::optional<std::int64_t> n;
      if (v) {
        if (auto i = v->as_int()) {
          n = *i;
        } else if (auto r = v->as_real()) {
          // A plain cast of a real beyond the 64-bit range is undefined in C++, hence the
          // saturating one.
          n = core::saturating_cast<std::int64_t>(*r);
        }
      }
      // One entry that is no number drops the whole key: the values are pairs of bounds, and a gap
      // would shift those after it.
      if (!n) {
        report.record(ContentKind::Mask, SkipReason::malformed());
        return std::nullopt;
      }
      ranges.push_back(*n);
    }
    std::optional<ImageAlpha> plane = color_key_alpha(meta, data, ranges);
    if (!plane) {
      report.record(ContentKind::Mask, SkipReason::unsupported());
      return std::nullopt;
    }
    return MaskPlane{std::make_shared<const ImageAlpha>(std::move(*plane)), std::nullopt};
  }
  if (const core::Stream* stream = mask->as_stream()) {
    auto plane = mask_plane(source, *stream, m->as_ref(), ImageCache::Role::StencilMask, icc, report, cache);
    if (!plane) return std::nullopt;
    return MaskPlane{std::move(*plane), std::nullopt};
  }
  report.record(ContentKind::Mask, SkipReason::missing_resource());
  return std::nullopt;
}

void Executor::blit_image(Frame&, const core::Dict& image, const core::Bytes& data, const core::Object* colour_space,
                          const GState& gs, std::optional<core::ObjRef> ref) {
  if (colour_space) {
    if (auto err = palette_error_with(source_, *colour_space)) {
      report_.record(ContentKind::Image, skip_reason_for(*err));
    }
  }
  const ImageMeta meta = ImageMeta::read_with(source_, image, colour_space, icc_.get());
  const std::optional<MaskPlane> alpha = image_alpha_mask(source_, image, data, meta, icc_.get(), report_, &images_);
  // A cached plane is shared: a matte goes on a copy for this placement.
  std::optional<ImageAlpha> matted;
  if (alpha && alpha->matte) {
    matted = *alpha->alpha;
    matted->matte = alpha->matte;
  }
  Rgb8 stencil;
  if (gs.fill_is_pattern) {
    // No pattern is painted through a stencil: mid-gray stands in, and only an image mask reports
    // it, as other images carry their own colours.
    stencil = {128, 128, 128};
    if (meta.image_mask) report_.record(ContentKind::Pattern, SkipReason::unsupported());
  } else {
    stencil = {unit_to_byte(gs.fill_rgb[0]), unit_to_byte(gs.fill_rgb[1]), unit_to_byte(gs.fill_rgb[2])};
  }
  // The /None colorant leaves no marks, so a stencil filled with it paints nothing; other images
  // don't take their colour from the fill and go on.
  if (meta.image_mask && gs.fill_space.get<ColorSpace::SeparationNone>()) return;
  // `paint` takes raw pointers into `mask`, `matted` and `alpha`, so these locals must live until
  // the drawing calls below return.
  const SharedMask mask = effective(gs);
  ImagePaint paint;
  paint.transform = {gs.ctm.a, gs.ctm.b, gs.ctm.c, gs.ctm.d, gs.ctm.e, gs.ctm.f};
  paint.clip = mask.get();
  paint.soft_mask = matted ? &*matted : alpha ? alpha->alpha.get() : nullptr;
  paint.alpha = gs.fill_alpha;
  paint.stencil_color = stencil;
  paint.blend = gs.blend_mode;
  paint.exact = exact_;
  // Sample images placed by reference decode once per render; DCT and
  // JPEG 2000 images go through draw, which decodes for the placement.
  const bool reusable = ref && !meta.dct && !meta.jpx &&
                        !(meta.color_space && meta.color_space->get<ColorSpace::SeparationNone>());
  if (reusable) {
    // Only an image mask has the fill colour in its decoded pixels. Red and blue placements of one
    // stencil are two entries, while a sample image shares one entry under either fill.
    const std::optional<Rgb8> key = meta.image_mask ? std::optional<Rgb8>(stencil) : std::nullopt;
    ImageCache::SharedRgba decoded;
    if (const ImageCache::SharedRgba* kept = images_.image(*ref, colour_space, key)) {
      decoded = *kept;
    } else {
      if (std::optional<Rgba> rgba = decode_rgba(meta, data, stencil))
        decoded = std::make_shared<const Rgba>(std::move(*rgba));
      // A null result is kept too, so that bad data needn't be decoded again, while each placement
      // still records it as malformed.
      images_.keep_image(*ref, colour_space, key, decoded);
    }
    if (!decoded) {
      report_.record(ContentKind::Image, SkipReason::malformed());
      return;
    }
    draw_rgba(canvas_, *decoded, paint, meta.interpolate);
    // The flag travels with the cached pixels, so a later placement reports the cut too, not just
    // the one that decoded.
    if (decoded->truncated) report_.record(ContentKind::Image, SkipReason::truncated());
    return;
  }
  DrawOutcome outcome = draw(canvas_, meta, data, paint);
  // The outcome is visited by mutable reference so that its texts can be moved into the report; an
  // alternative not named here records nothing.
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, DrawOutcome::Truncated>) {
          report_.record(ContentKind::Image, SkipReason::truncated());
        } else if constexpr (std::is_same_v<T, DrawOutcome::Undecodable>) {
          report_.record(ContentKind::Image, SkipReason::malformed());
        } else if constexpr (std::is_same_v<T, DrawOutcome::Failed>) {
          report_.record(ContentKind::Image, SkipReason::other(std::move(o.text)));
        } else if constexpr (std::is_same_v<T, DrawOutcome::Warnings>) {
          for (std::string& w : o.texts) report_.record(ContentKind::Image, SkipReason::other(std::move(w)));
        }
      },
      outcome.v);
}

}  // namespace quorvel::render::executor
