// The gs operator: the extended graphics state entries the renderer
// honours, in a fixed order, and the soft-mask group an /SMask names.
#include <cmath>

#include "core/numeric.h"
#include "render/executor/executor.h"
#include "render/executor/numbers.h"

namespace quorvel::render::executor {

namespace {

// Applies a named graphics state dictionary to the frame's current state and prepares the frame
// for a soft mask. Entries are read one by one, and one that is absent or unreadable leaves the
// present value alone, so a partly broken dictionary still takes effect where it can. The mask
// group is only set up here, not drawn: soft_mask_group leaves it in the calling frame's
// soft_mask_frame, with the backdrop and transfer table stored in its kind.
std::uint8_t byte_of(float c) {
  // The negated test sends NaN to 0 along with zero and negative input, so the cast never sees it.
  if (!(c > 0.0f)) return 0;
  // Adding 0.5 makes the truncating cast round: 0.5 becomes 128.0 and gives 128, while 1.0 becomes
  // 255.5 and is held at 255 below.
  const float v = std::min(c, 1.0f) * 255.0f + 0.5f;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

}  // namespace

std::optional<raster::BlendMode> blend_mode_entry(core::ObjectSource& source, const core::Object& value) {
  auto v = source.resolve(value);
  if (!v) return std::nullopt;
  if (const core::Name* n = v->as_name()) return raster::blend_mode_from_name(n->view());
  if (const core::Array* a = v->as_array()) {
    if (a->empty()) return std::nullopt;
    auto first = source.resolve((*a)[0]);
    if (first && first->as_name()) return raster::blend_mode_from_name(first->as_name()->view());
  }
  return std::nullopt;
}

void Executor::apply_ext_gstate_op(const core::Name& name, Frame& frame) {
  std::optional<core::Object> found = find_res(frame, "ExtGState", name.view());
  const core::Dict* d = found ? found->as_dict() : nullptr;
  if (!d) return;
  GState& gs = frame.gstate;
  // In a hidden frame the entry is passed over whole, so no mask frame is built and nothing is
  // reported.
  if (const core::Object* sm = d->get("SMask"); sm && !frame.is_hidden()) {
    auto v = source_.resolve(*sm);
    if (v && v->is_name("None")) {
      gs.soft_mask.reset();
    } else if (v && v->as_dict()) {
      soft_mask_group(frame, *v->as_dict());
    } else {
      report_.record(ContentKind::Mask, SkipReason::missing_resource());
    }
  }
  if (const core::Object* bm = d->get("BM")) {
    if (auto mode = blend_mode_entry(source_, *bm)) gs.blend_mode = *mode;
  }
  if (auto ca = dict_f32(source_, *d, "ca")) gs.fill_alpha = raster::clamp01(*ca);
  if (auto ca = dict_f32(source_, *d, "CA")) gs.stroke_alpha = raster::clamp01(*ca);
  // Zero is a valid width and is kept; a negative one leaves the earlier width in force.
  if (auto lw = dict_f32(source_, *d, "LW"); lw && *lw >= 0.0f) gs.line_width = *lw;
  // The fraction is dropped before comparing, so 1.9 selects style 1; whatever is not 1 or 2 after
  // that, NaN included, selects 0.
  auto style = [](float v) -> std::uint8_t {
    const float t = std::trunc(v);
    return t == 1.0f ? 1 : (t == 2.0f ? 2 : 0);
  };
  if (auto lc = dict_f32(source_, *d, "LC")) gs.line_cap = style(*lc);
  if (auto lj = dict_f32(source_, *d, "LJ")) gs.line_join = style(*lj);
  if (auto ml = dict_f32(source_, *d, "ML"); ml && *ml >= 1.0f) gs.miter_limit = *ml;
  if (const core::Object* dash = d->get("D")) {
    auto v = source_.resolve(*dash);
    const core::Array* a = v ? v->as_array() : nullptr;
    // The lengths come first and the phase second: [[3 2] 1] gives the dash array 3, 2 with phase
    // 1.
    if (a && a->size() >= 2) {
      auto phase = source_.resolve((*a)[1]);
      auto lengths = source_.resolve((*a)[0]);
      std::optional<double> p = phase ? phase->as_number() : std::nullopt;
      const core::Array* la = lengths ? lengths->as_array() : nullptr;
      if (p && la) {
        // Lengths are gathered aside so that one unreadable element leaves the earlier dash and
        // phase intact together. An empty list passes and clears the dash array.
        std::vector<float> array;
        bool ok = true;
        for (const core::Object& e : *la) {
          auto n = num_f32(source_, e);
          if (!n) {
            ok = false;
            break;
          }
          array.push_back(*n);
        }
        // The phase was read as a double, so it is checked again for being finite once narrowed to
        // float.
        const float narrowed = core::narrow_f32(*p);
        if (ok && std::isfinite(narrowed)) {
          gs.dash = std::move(array);
          gs.dash_phase = narrowed;
        }
      }
    }
  }
}

// Every early return leaves frame.soft_mask_frame as it was. A bad subtype or a missing form ends
// the work, whereas a bad transfer function is only reported and the mask goes on without one.
void Executor::soft_mask_group(Frame& frame, const core::Dict& smask) {
  const core::Object* s = smask.get("S");
  auto subtype = s ? source_.resolve(*s) : core::Result<core::Object>(core::Object());
  const bool luminosity = subtype && subtype->is_name("Luminosity");
  if (!luminosity && !(subtype && subtype->is_name("Alpha"))) {
    report_.record(ContentKind::Mask, SkipReason::malformed());
    return;
  }
  // Stays empty for /Default and /Identity, which need no table.
  std::optional<std::array<std::uint8_t, 256>> transfer;
  if (const core::Object* tr = smask.get("TR")) {
    auto v = source_.resolve(*tr);
    if (!v) {
      report_.record(ContentKind::Mask, SkipReason::unsupported());
    } else if (!v->is_name("Default") && !v->is_name("Identity")) {
      auto functions = load_functions(source_, *v);
      if (functions) {
        transfer = transfer_lut(*functions);
      } else {
        report_.record(ContentKind::Mask, SkipReason::unsupported());
      }
    }
  }
  const core::Object* g = smask.get("G");
  auto group = g ? source_.resolve(*g) : core::Result<core::Object>(core::Object());
  const core::Stream* form = group ? group->as_stream() : nullptr;
  std::array<std::uint8_t, 4> backdrop{0, 0, 0, 0};
  // An alpha mask keeps the all-zero backdrop; a luminosity mask starts from opaque black unless
  // /BC gives a colour.
  if (luminosity) {
    backdrop = {0, 0, 0, 255};
    // /BC is a colour of the mask group's /CS; without a usable /CS its
    // first component is read as grey.
    std::optional<ColorSpace> space;
    if (form) {
      if (const core::Object* gr = form->dict.get("Group")) {
        if (auto gd = source_.resolve(*gr); gd && gd->as_dict()) {
          if (const core::Object* cs = gd->as_dict()->get("CS")) {
            ColorSpace parsed = ColorSpace::parse_with(source_, *cs, icc_.get());
            if (!parsed.get<ColorSpace::Fallback>()) space = std::move(parsed);
          }
        }
      }
    }
    const core::Object* bc = smask.get("BC");
    // The component count is capped at 32 before it sets how many numbers are asked of /BC.
    const std::size_t n = space ? static_cast<std::size_t>(std::min<std::uint64_t>(space->components(), 32)) : 1;
    if (auto c = floats_from(source_, bc, n); c && space) {
      const icc::math::Vec3 rgb = space->to_rgb(*c);
      backdrop = {byte_of(rgb[0]), byte_of(rgb[1]), byte_of(rgb[2]), 255};
    } else if (auto grey = floats_from(source_, bc, 1)) {
      const std::uint8_t v = byte_of((*grey)[0]);
      backdrop = {v, v, v, 255};
    }
  }
  if (!form) {
    report_.record(ContentKind::Mask, SkipReason::missing_resource());
    return;
  }
  // The group takes over only the current matrix; the alpha, blend mode and other settings of the
  // caller must not leak into the mask.
  GState fresh = GState::initial(frame.gstate.ctm);
  std::optional<Frame> mask_frame = form_frame(*form, fresh, frame.resources, frame.depth, g ? g->as_ref() : std::nullopt,
                                                   frame.open_forms);
  if (!mask_frame) return;
  FrameKind::SoftMask kind;
  kind.transfer = transfer;
  kind.backdrop = backdrop;
  kind.luminosity = luminosity;
  mask_frame->kind.v = std::move(kind);
  frame.soft_mask_frame = std::make_unique<Frame>(std::move(*mask_frame));
}

}  // namespace quorvel::render::executor
