// "Do" and inline images: hidden content and the two limits first, then the
// lookup, the subtype and optional content; images become placements and
// forms new frames on the stack, with their resource chain, matrix and
// structure parents.

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "core/stream_data.h"
#include "text/extract/executor.h"

namespace quorvel::text::extract {
namespace {

// A NaN operand gives way to the other one, so a box seeded with NaN takes its first real value
// from the first corner. The result is NaN only when both operands are.
float fmin2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float fmax2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Only an unsupported filter keeps its name for the report; other errors fold into one read error.
SkipCause cause_of(const core::Error& e) {
  if (auto u = e.get_if<core::err::UnsupportedFilter>()) return cause::UnsupportedFilter{u->name};
  return cause::ReadError{};
}

}  // namespace

void Executor::do_xobject(Frame& frame, const core::Name& name) {
  // Both limits are tested before any lookup, so a page past them costs no further resolving. The
  // counter below rises for each invocation that gets past this test, including ones that then
  // fail the lookup or turn out to be images.
  if (frame.depth > kMaxDoDepth || xobjects_invoked_ >= kMaxXObjects) {
    report.skip(cause::NestingLimit{}, SkippedKind::FormContent);
    return;
  }
  ++xobjects_invoked_;
  std::optional<core::ObjRef> ref;
  auto found = find_res(frame.resources, "XObject", name.view(), &ref);
  if (!found || !found->as_stream()) {
    report.skip(cause::MissingResource{}, SkippedKind::XObject);
    return;
  }
  const core::Stream& x = *found->as_stream();
  std::optional<core::Object> subtype;
  // A reference that does not resolve leaves the subtype empty, and the invocation then ends
  // without a skip being reported.
  if (const core::Object* st = x.dict.get("Subtype")) {
    if (st->as_ref()) {
      if (auto r = source_.resolve(*st)) subtype = std::move(*r);
    } else {
      subtype = *st;
    }
  }
  const bool form = subtype && subtype->is_name("Form");
  const bool image = subtype && subtype->is_name("Image");
  if (!form && !image) return;
  if (options_.oc_state) {
    // Runs ahead of both branches, so a hidden image is not placed and a hidden form's stream is
    // not decoded; either one counts once.
    if (const core::Object* oc = x.dict.get("OC"); oc && !options_.oc_state->visible_with(source_, *oc)) {
      ++report.hidden;
      return;
    }
  }
  if (image) {
    place_image(x.dict, frame.gstate, false);
    return;
  }

  // open_forms lists the referenced forms entered on the way to this frame, so a form that invokes
  // itself, directly or through another, stops here. Drawing one form twice in a row passes,
  // because the reference is added to the entered frame's copy and not to this frame's list.
  if (ref && std::find(frame.open_forms.begin(), frame.open_forms.end(), *ref) != frame.open_forms.end()) {
    report.skip(cause::NestingLimit{}, SkippedKind::FormContent);
    return;
  }
  auto content = core::content_stream_data_with(source_, x);
  if (!content) {
    report.skip(cause_of(content.error()), SkippedKind::FormContent);
    return;
  }
  // The form's own resources go in front of the invoking frame's chain, which stays behind them
  // for names the form does not define.
  ResourceChain chain;
  chain.reserve(frame.resources.size() + 1);
  if (const core::Object* r = x.dict.get("Resources")) {
    if (auto res = source_.resolve(*r); res && res->dict_of()) {
      chain.push_back(std::make_shared<const core::Dict>(*res->dict_of()));
    }
  }
  chain.insert(chain.end(), frame.resources.begin(), frame.resources.end());
  GState gs = frame.gstate;
  // The form's matrix is applied before the current one. gs is a copy, so the invoking frame keeps
  // its own CTM.
  if (auto m = form_matrix(x.dict)) gs.ctm = m->concat(gs.ctm);
  std::optional<uint32_t> struct_parents = frame.struct_parents;
  if (recorded()) {
    // An entry that is not an integer or does not fit 32 unsigned bits, such as -1, leaves the
    // invoking frame's value in force.
    if (const core::Object* sp = x.dict.get("StructParents"); sp && sp->as_int()) {
      if (auto v = core::checked_cast<uint32_t>(*sp->as_int())) struct_parents = *v;
    }
  }
  Frame entered = Frame::make(std::move(*content), std::move(chain), std::move(gs), frame.depth + 1, output_lengths(),
                              struct_parents);
  entered.open_forms = frame.open_forms;
  if (ref) entered.open_forms.push_back(*ref);
  enter_form(std::move(entered));
}

// All or nothing: the first six elements must resolve to finite numbers, else there is no matrix
// and the caller leaves the CTM as it is. Elements after the sixth are ignored.
std::optional<core::Matrix> Executor::form_matrix(const core::Dict& form) {
  const core::Object* entry = form.get("Matrix");
  if (!entry) return std::nullopt;
  auto value = source_.resolve(*entry);
  if (!value || !value->as_array() || value->as_array()->size() < 6) return std::nullopt;
  float v[6];
  for (size_t i = 0; i < 6; ++i) {
    auto item = source_.resolve((*value->as_array())[i]);
    if (!item) return std::nullopt;
    if (auto n = item->as_int()) {
      v[i] = static_cast<float>(static_cast<double>(*n));
    } else if (auto r = item->as_real()) {
      v[i] = core::narrow_f32(*r);
    } else {
      return std::nullopt;
    }
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  return core::Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// place_image looks up the full key names, so image.dict has to hold Width, not W.
void Executor::inline_image(Frame& frame, const core::ImageParams& image) {
  place_image(image.dict, frame.gstate, true);
}

// Zero stands for an unknown size: an absent, unresolvable, non-numeric, zero, negative, NaN or
// infinite entry gives it. A fraction is cut, so 12.7 gives 12.
uint32_t Executor::image_dimension(const core::Dict& image, std::string_view key) {
  const core::Object* entry = image.get(key);
  if (!entry) return 0;
  auto value = source_.resolve(*entry);
  if (!value) return 0;
  auto n = value->as_number();
  if (!n || !(*n > 0) || !std::isfinite(*n)) return 0;
  return core::saturating_cast<uint32_t>(*n);
}

void Executor::place_image(const core::Dict& image, const GState& gs, bool inline_image) {
  PlacedImage placed;
  placed.width = image_dimension(image, "Width");
  placed.height = image_dimension(image, "Height");
  if (const core::Object* mask = image.get("ImageMask")) {
    auto v = source_.resolve(*mask);
    placed.stencil = v && v->as_bool() == true;
  }
  const core::Matrix& m = gs.ctm;
  // An image fills the unit square, and under rotation or skew any of its corners may be the
  // extreme one, so four are mapped. With the matrix 0 100 -50 0 200 300 they land on (200,300),
  // (200,400), (150,400) and (150,300), and the box is 150..200 by 300..400.
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  core::Rect box{NAN, NAN, NAN, NAN};
  for (const auto& c : corners) {
    const float x = (m.a * c[0] + m.c * c[1]) + m.e;
    const float y = (m.b * c[0] + m.d * c[1]) + m.f;
    box.x0 = fmin2(box.x0, x);
    box.x1 = fmax2(box.x1, x);
    box.y0 = fmin2(box.y0, y);
    box.y1 = fmax2(box.y1, y);
  }
  placed.bbox = box;
  placed.inline_image = inline_image;
  images.push_back(placed);
}

}  // namespace quorvel::text::extract
