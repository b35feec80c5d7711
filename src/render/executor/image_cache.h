// The per-render image cache: an image or mask object placed many times is
// read and decoded once. Stream data and mask planes are keyed by object;
// decoded sample images by object, the colour space the placement resolved
// (resources and /Default spaces may differ between placements) and, for
// image masks, the stencil colour. Bounded in bytes: what would pass the
// budget is decoded for its placement and not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"
#include "core/source.h"
#include "render/image/image.h"
#include "render/report.h"

namespace quorvel::render::executor {

class ImageCache {
 public:
  // A page that places one image hundreds of times needs it once; pages of
  // many distinct images keep at most this much alive beside the canvas.
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{128} << 20;
  // Placements of one image object under distinct colour spaces or stencil
  // colours kept apart; more are decoded each time.
  static constexpr std::size_t kMaxVariants = 8;

  explicit ImageCache(std::uint64_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // The stream's data through its filters, read once per object.
  core::Result<core::Bytes> stream_data(core::ObjectSource& source, const core::Stream& stream,
                                        std::optional<core::ObjRef> ref);

  // A mask object's alpha plane without a matte, or the reason it has none.
  enum class Role : std::uint8_t { SoftMask, StencilMask };
  using Plane = std::variant<std::shared_ptr<const ImageAlpha>, SkipReason>;
  const Plane* plane(core::ObjRef ref, Role role) const;
  void keep_plane(core::ObjRef ref, Role role, Plane plane);

  // A sample image decoded for a placement; null for data that did not decode.
  using SharedRgba = std::shared_ptr<const Rgba>;
  const SharedRgba* image(core::ObjRef ref, const core::Object* colour_space, std::optional<Rgb8> stencil) const;
  void keep_image(core::ObjRef ref, const core::Object* colour_space, std::optional<Rgb8> stencil, SharedRgba rgba);

  std::uint64_t bytes() const { return bytes_; }
  std::size_t entries() const { return data_.size() + planes_.size() + image_count_; }

 private:
  struct PlaneKey {
    core::ObjRef ref;
    Role role;
    bool operator==(const PlaneKey&) const = default;
  };
  struct PlaneKeyHash {
    std::size_t operator()(const PlaneKey& k) const {
      return core::ObjRefHash{}(k.ref) * 2 + static_cast<std::size_t>(k.role);
    }
  };
  struct ImageEntry {
    std::optional<core::Object> colour_space;
    std::optional<Rgb8> stencil;
    SharedRgba rgba;
  };

  // True, and the bytes counted, when n more fit the budget.
  bool admit(std::uint64_t n);

  std::unordered_map<core::ObjRef, core::Result<core::Bytes>, core::ObjRefHash> data_;
  std::unordered_map<PlaneKey, Plane, PlaneKeyHash> planes_;
  std::unordered_map<core::ObjRef, std::vector<ImageEntry>, core::ObjRefHash> images_;
  std::size_t image_count_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t max_bytes_;
};

// The bytes a decoded image holds: its expanded pixels, or the sample data a
// packed image refers to.
std::uint64_t held_bytes(const Rgba& rgba);

}  // namespace quorvel::render::executor
