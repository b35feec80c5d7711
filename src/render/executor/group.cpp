// Transparency groups: whether a form is one, and what a finished mask
// group becomes.
#include "render/executor/executor.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
  const std::size_t have = std::min(n, group.data.size() / 4);
  const std::uint8_t* px = group.data.data();
  std::uint8_t* out = m.data.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels a step in 32-bit lanes: every product and sum below stays
  // under 2^16, so 16-bit multiplies give them exactly, and
  // (v + 1 + (v >> 8)) >> 8 is v / 255 rounded down for v below 65535.
  const __m128i byte = _mm_set1_epi32(0xff), one = _mm_set1_epi32(1);
  for (; i + 4 <= have; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * i));
    __m128i v = _mm_srli_epi32(p, 24);
    if (luminosity) {
      const __m128i r = _mm_and_si128(p, byte), g = _mm_and_si128(_mm_srli_epi32(p, 8), byte),
                    b = _mm_and_si128(_mm_srli_epi32(p, 16), byte);
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi16(r, _mm_set1_epi32(77)),
                                                      _mm_mullo_epi16(g, _mm_set1_epi32(150))),
                                        _mm_mullo_epi16(b, _mm_set1_epi32(29)));
      const __m128i prod = _mm_mullo_epi16(_mm_srli_epi32(sum, 8), v);
      v = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(prod, one), _mm_srli_epi32(prod, 8)), 8);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out + i, &word, 4);
  }
#endif
  for (; i < have; ++i) {
    const std::uint8_t* p = px + 4 * i;
    std::uint32_t v = p[3];
    if (luminosity) {
      const std::uint32_t y = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
      v = y * p[3] / 255u;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
  if (transfer) {
    // Pixels past the data keep 0, as before the transfer.
    for (std::size_t k = 0; k < have; ++k) out[k] = (*transfer)[out[k]];
  }
  return m;
}

}  // namespace quorvel::render::executor
