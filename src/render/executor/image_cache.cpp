/*
 * Stores stream data, mask planes and decoded images under one byte budget, counted by `admit`.
 * Nothing is evicted: a result that doesn't fit is left to its caller. Failures are kept at a cost
 * of 0 bytes, so they fit even a full budget. For planes and images the caller looks up first and
 * keeps only after a miss.
 */
#include "render/executor/image_cache.h"

namespace quorvel::render::executor {

namespace {

bool same_space(const std::optional<core::Object>& kept, const core::Object* asked) {
  if (!kept || !asked) return !kept && !asked;
  return *kept == *asked;
}

}  // namespace

std::uint64_t held_bytes(const Rgba& rgba) {
  if (const auto* e = std::get_if<Rgba::Expanded>(&rgba.pixels)) return e->rgba.size();
  const auto& p = std::get<Rgba::Packed>(rgba.pixels);
  return p.data.size() + p.table.size() * 4;
}

bool ImageCache::admit(std::uint64_t n) {
  // `bytes_` never passes `max_bytes_`, so the subtraction can't wrap, as `bytes_ + n` could for a
  // huge `n`.
  if (n > max_bytes_ - bytes_) return false;
  bytes_ += n;
  return true;
}

core::Result<core::Bytes> ImageCache::stream_data(core::ObjectSource& source, const core::Stream& stream,
                                                  std::optional<core::ObjRef> ref) {
  if (!ref) return source.stream_data(stream);
  if (auto it = data_.find(*ref); it != data_.end()) return it->second;
  core::Result<core::Bytes> data = source.stream_data(stream);
  if (admit(data ? data->size() : 0)) data_.emplace(*ref, data);
  return data;
}

const ImageCache::Plane* ImageCache::plane(core::ObjRef ref, Role role) const {
  auto it = planes_.find(PlaneKey{ref, role});
  return it == planes_.end() ? nullptr : &it->second;
}

void ImageCache::keep_plane(core::ObjRef ref, Role role, Plane plane) {
  const auto* alpha = std::get_if<std::shared_ptr<const ImageAlpha>>(&plane);
  if (!admit(alpha && *alpha ? (*alpha)->alpha.size() : 0)) return;
  // An earlier plane under this key would stay, though the bytes of the new one are already
  // counted: hence one keep per miss.
  planes_.emplace(PlaneKey{ref, role}, std::move(plane));
}

// The pointer leads into a vector that `keep_image` may reallocate, so a caller copies the shared
// pointer before keeping more.
const ImageCache::SharedRgba* ImageCache::image(core::ObjRef ref, const core::Object* colour_space,
                                                std::optional<Rgb8> stencil) const {
  auto it = images_.find(ref);
  if (it == images_.end()) return nullptr;
  for (const ImageEntry& e : it->second)
    if (e.stencil == stencil && same_space(e.colour_space, colour_space)) return &e.rgba;
  return nullptr;
}

void ImageCache::keep_image(core::ObjRef ref, const core::Object* colour_space, std::optional<Rgb8> stencil,
                            SharedRgba rgba) {
  std::vector<ImageEntry>& variants = images_[ref];
  // The variant count is tested first, so that an image refused by it isn't charged to the budget.
  if (variants.size() >= kMaxVariants || !admit(rgba ? held_bytes(*rgba) : 0)) return;
  variants.push_back(ImageEntry{colour_space ? std::optional<core::Object>(*colour_space) : std::nullopt, stencil,
                                std::move(rgba)});
  ++image_count_;
}

}  // namespace quorvel::render::executor
