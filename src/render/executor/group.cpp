// Transparency groups: whether a form is one, and what a finished mask
// group becomes.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

bool Executor::group_flag(const core::Dict& group, std::string_view key) {
  const core::Object* v = group.get(key);
  if (!v) return false;
  auto r = source_.resolve(*v);
  return r && r->as_bool() == true;
}

GroupAttributes Executor::read_group(const core::Dict& stream_dict) {
  GroupAttributes a;
  const core::Object* g = stream_dict.get("Group");
  if (!g) return a;
  auto group = source_.resolve(*g);
  const core::Dict* d = group ? group->as_dict() : nullptr;
  if (!d) return a;
  const core::Object* s = d->get("S");
  auto subtype = s ? source_.resolve(*s) : core::Result<core::Object>(core::Object());
  if (!subtype || !subtype->is_name("Transparency")) return a;
  a.transparency = true;
  a.isolated = group_flag(*d, "I");
  a.knockout = group_flag(*d, "K");
  return a;
}

FrameKind Executor::group_kind(const core::Dict& stream_dict, GState& gs) {
  return group_kind(read_group(stream_dict), gs);
}

FrameKind Executor::group_kind(const GroupAttributes& group, GState& gs) {
  if (!group.transparency) return {};
  const bool isolated = group.isolated;
  if (group.knockout) report_.record(ContentKind::KnockoutGroup, SkipReason::unsupported());
  FrameKind::Group kind;
  kind.soft_mask = std::move(gs.soft_mask);
  gs.soft_mask.reset();
  kind.clip = gs.clip;
  kind.alpha = gs.fill_alpha;
  kind.blend = gs.blend_mode;
  kind.isolated = isolated || gs.blend_mode != raster::BlendMode::Normal;
  // The content paints opaquely and normally into the group's canvas; the
  // opacity, blend mode and soft mask apply once, at the compositing.
  gs.fill_alpha = gs.stroke_alpha = 1.0f;
  gs.blend_mode = raster::BlendMode::Normal;
  return FrameKind{std::move(kind)};
}

raster::Mask mask_from_group(const Pixmap& group, bool luminosity, const std::array<std::uint8_t, 256>* transfer) {
  raster::Mask m;
  m.canvas_width = m.width = group.width;
  m.y = group.top;
  m.height = group.height;
  m.canvas_height = group.bottom();
  const std::size_t n = std::size_t{group.width} * group.height;
  m.data.assign(n, 0);
  for (std::size_t i = 0; i < n && 4 * i + 3 < group.data.size(); ++i) {
    const std::uint8_t* p = &group.data[4 * i];
    std::uint32_t v = p[3];
    if (luminosity) {
      const std::uint32_t y = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
      v = y * p[3] / 255u;
    }
    m.data[i] = transfer ? (*transfer)[v] : static_cast<std::uint8_t>(v);
  }
  return m;
}

}  // namespace quorvel::render::executor
