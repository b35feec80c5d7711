// Form XObjects: the frame a form runs in, placed by its /Matrix, clipped to
// its /BBox, its /Resources in front of its caller's. What a form holds is
// read once per render and kept by reference, since a page element drawn on
// every use of a form is drawn many times.
#include "core/content.h"
#include "core/stream_data.h"
#include "render/executor/executor.h"
#include "render/executor/numbers.h"

namespace quorvel::render::executor {

bool is_open(const OpenForms& chain, const core::ObjRef& ref) {
  for (const OpenForm* f = chain.get(); f; f = f->outer.get()) {
    if (f->ref == ref) return true;
  }
  return false;
}

// Gives null, after a record under `kind`, when the content can't be read or parsed. Such a
// failure is not cached, so the next use reads the form again and records it again.
std::shared_ptr<const FormInfo> Executor::form_info(const core::Stream& form, std::optional<core::ObjRef> ref,
                                                   ContentKind kind) {
  if (ref) {
    if (auto it = form_cache_.find(*ref); it != form_cache_.end()) return it->second;
  }
  auto data = core::content_stream_data_with(source_, form);
  if (!data) {
    report_.record(kind, skip_reason_for(data.error()));
    return nullptr;
  }
  auto parsed = core::parse_content(data->span());
  if (!parsed) {
    report_.record(kind, skip_reason_for(parsed.error()));
    return nullptr;
  }
  auto info = std::make_shared<FormInfo>();
  info->ref = ref;
  info->ops = std::make_shared<const std::vector<core::Op>>(std::move(*parsed));
  const core::Dict& d = form.dict;
  // When no usable numbers come back the field stays unset, and `form_frame` then skips that step:
  // no matrix leaves the transform alone, no box adds no clip.
  if (auto m = floats_from(source_, d.get("Matrix"), 6)) info->matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  if (auto b = floats_from(source_, d.get("BBox"), 4)) info->bbox = std::array<float, 4>{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
  if (const core::Object* r = d.get("Resources")) {
    if (auto res = source_.resolve(*r); res && res->as_dict()) {
      info->resources = std::make_shared<const core::Dict>(*res->as_dict());
    }
  }
  info->group = read_group(d);
  if (const core::Object* oc = d.get("OC")) info->oc = *oc;
  // A form without a reference has no key and is read on every use; past the limit new forms are
  // still returned, just not kept.
  if (ref && form_cache_.size() < kMaxFormCache) form_cache_.emplace(*ref, info);
  return info;
}

std::optional<Frame> Executor::form_frame(const core::Stream& form, const GState& gs,
                                          const std::vector<SharedDict>& resources, std::uint32_t depth,
                                          std::optional<core::ObjRef> ref, const OpenForms& open) {
  // Tested here as well as in the overload so that a form about to be refused is never read. The
  // bare `FormInfo` carries the reference the overload needs to refuse it again and report it.
  if (budget_spent_ || depth >= kMaxDepth || (ref && is_open(open, *ref))) {
    FormInfo refused;
    refused.ref = ref;
    return form_frame(refused, gs, resources, depth, open);
  }
  std::shared_ptr<const FormInfo> info = form_info(form, ref);
  if (!info) return std::nullopt;
  return form_frame(*info, gs, resources, depth, open);
}

std::optional<Frame> Executor::form_frame(const FormInfo& info, const GState& gs,
                                          const std::vector<SharedDict>& resources, std::uint32_t depth,
                                          const OpenForms& open) {
  // Once the render's budget is spent nothing more is opened or reported.
  if (budget_spent_) return std::nullopt;
  // Form A drawing B drawing A stops here, as A is still in the chain; a form without a reference
  // is caught by depth alone.
  if (depth >= kMaxDepth || (info.ref && is_open(open, *info.ref))) {
    report_.record(ContentKind::FormXObject, SkipReason::nesting_limit());
    return std::nullopt;
  }
  if (!admit_frame(ContentKind::FormXObject)) return std::nullopt;
  GState state = gs;
  if (info.matrix) state.ctm = info.matrix->concat(state.ctm);
  if (info.bbox) {
    const auto& b = *info.bbox;
    // The corners may come in either order: [100 50 0 0] gives origin 0, 0 and size 100 by 50.
    const float x0 = std::min(b[0], b[2]), y0 = std::min(b[1], b[3]);
    const float x1 = std::max(b[0], b[2]), y1 = std::max(b[1], b[3]);
    path::PathBuilder pb(state.ctm);
    pb.rect(x0, y0, x1 - x0, y1 - y0);
    const std::vector<path::Subpath> box = std::move(pb).finish();
    state.clip = meet(state.clip, rasterize_clip(box, false));
  }
  std::vector<SharedDict> chain;
  chain.reserve(resources.size() + 1);
  if (info.resources) chain.push_back(info.resources);
  chain.insert(chain.end(), resources.begin(), resources.end());
  // Must come after the clip is met and before `state` is moved: for a transparency group it
  // copies the clip and resets the state's opacity, blend mode and soft mask.
  FrameKind kind = group_kind(info.group, state);
  Frame frame = fresh_frame(info.ops, std::move(chain), std::move(state), std::move(kind), depth + 1);
  // The new link points at the caller's chain without changing it, so two forms drawn side by side
  // don't see each other as open.
  frame.open_forms = info.ref ? std::make_shared<const OpenForm>(OpenForm{*info.ref, open}) : open;
  return frame;
}

}  // namespace quorvel::render::executor
