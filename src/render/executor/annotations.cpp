// Annotation appearances, painted after the page content: each /Annots
// entry in order, its normal appearance (or one generated from its entries)
// run as a frame mapped from its /BBox onto its /Rect.
#include <cmath>

#include "core/numeric.h"
#include "render/annot/synthesized.h"
#include "render/executor/executor.h"
#include "render/executor/numbers.h"

namespace quorvel::render::executor {

namespace {

// Walks a page's annotation list and runs the appearance stream of each visible entry as a frame
// of its own. paint_annotations filters the entries, takes a stream from normal_appearance or,
// when the entry has no /AP, from annot::synthesized, lets appearance_frame turn it into a frame
// and passes that to run. An unusable entry is skipped and the walk goes on, while a spent budget
// or a refusal by admit_frame ends it.
constexpr std::string_view kStandardSubtypes[] = {
    "Text",      "Link",      "FreeText", "Line",   "Square",         "Circle", "Polygon", "PolyLine", "Highlight",
    "Underline", "Squiggly",  "StrikeOut", "Stamp", "Caret",          "Ink",    "Popup",   "FileAttachment",
    "Sound",     "Movie",     "Widget",   "Screen", "PrinterMark",    "TrapNet", "Watermark", "3D", "Redact",
};

// A missing or non-name /Subtype counts as nonstandard, so flag value 1 hides such an annotation
// too.
bool standard_subtype(const core::Object* subtype) {
  const core::Name* n = subtype ? subtype->as_name() : nullptr;
  if (!n) return false;
  for (std::string_view s : kStandardSubtypes) {
    if (n->view() == s) return true;
  }
  return false;
}

// NaN loses to the other operand.
float lesser(float a, float b) { return std::fmin(a, b); }
float greater(float a, float b) { return std::fmax(a, b); }

}  // namespace

// Follows /AP to /N, which is either the stream itself or a dictionary of states. An absent /AP or
// /N gives nullopt without a record; one that is present but unusable is recorded as a missing
// resource. The stream is paired with the reference it was reached through, if any, which
// appearance_frame passes on to form_info.
std::optional<std::pair<core::Stream, std::optional<core::ObjRef>>> Executor::normal_appearance(
    const core::Dict& annot) {
  auto missing = [this] {
    report_.record(ContentKind::Annotation, SkipReason::missing_resource());
    return std::nullopt;
  };
  const core::Object* ap = annot.get("AP");
  if (!ap) return std::nullopt;
  auto apd = source_.resolve(*ap);
  if (!apd || !apd->as_dict()) return missing();
  const core::Object* n = apd->as_dict()->get("N");
  if (!n) return std::nullopt;
  auto normal = source_.resolve(*n);
  if (!normal) return missing();
  if (normal->as_stream()) return std::pair{std::move(*normal->as_stream()), n->as_ref()};
  const core::Dict* states = normal->as_dict();
  if (!states) return missing();
  const core::Object* chosen = nullptr;
  const core::Object* as = annot.get("AS");
  if (as && as->as_name()) {
    // A state name that the dictionary lacks leaves this null and is recorded below, with no
    // fallback to another state.
    chosen = states->get(as->as_name()->view());
  } else if (states->size() == 1) {
    // Without a usable /AS a single state is unambiguous; with none or several, nothing is chosen.
    chosen = &states->begin()->value;
  }
  if (!chosen) return missing();
  auto stream = source_.resolve(*chosen);
  if (!stream || !stream->as_stream()) return missing();
  return std::pair{std::move(*stream->as_stream()), chosen->as_ref()};
}

std::optional<Frame> Executor::appearance_frame(const core::Stream& appearance, std::optional<core::ObjRef> ref,
                                                const std::vector<SharedDict>& page_resources,
                                                const std::optional<std::array<float, 4>>& rect,
                                                const Matrix& page_matrix) {
  std::shared_ptr<const FormInfo> info = form_info(appearance, ref, ContentKind::Annotation);
  if (!info) return std::nullopt;
  if (!info->bbox) {
    report_.record(ContentKind::Annotation, SkipReason::missing_resource());
    return std::nullopt;
  }
  const auto& b = *info->bbox;
  const float bx0 = lesser(b[0], b[2]), bx1 = greater(b[0], b[2]);
  const float by0 = lesser(b[1], b[3]), by1 = greater(b[1], b[3]);
  const Matrix m = info->matrix.value_or(Matrix::identity());
  float tx0 = INFINITY, ty0 = INFINITY, tx1 = -INFINITY, ty1 = -INFINITY;
  // All four corners are needed because the form matrix may rotate or skew the box, and two
  // opposite corners would then not bound it.
  for (const core::Point c : {core::Point{bx0, by0}, core::Point{bx1, by0}, core::Point{bx0, by1}, core::Point{bx1, by1}}) {
    const core::Point p = m.apply(c);
    tx0 = lesser(tx0, p.x), tx1 = greater(tx1, p.x);
    ty0 = lesser(ty0, p.y), ty1 = greater(ty1, p.y);
  }
  // Without a rect the target is the transformed box itself, so the mapping below changes nothing
  // and the content keeps its own coordinates.
  float rx0 = tx0, ry0 = ty0, rx1 = tx1, ry1 = ty1;
  if (rect) {
    const auto& r = *rect;
    rx0 = lesser(r[0], r[2]), rx1 = greater(r[0], r[2]);
    ry0 = lesser(r[1], r[3]), ry1 = greater(r[1], r[3]);
  }
  // A box with no extent on an axis keeps scale 1 there instead of dividing by zero. With an
  // identity form matrix, box 0 0 10 20 and rect 100 200 120 220 give sx = 2, sy = 1 and a shift
  // of (100, 200), so corner (10, 20) lands on (120, 220).
  const float sx = tx1 - tx0 > 0.0f ? (rx1 - rx0) / (tx1 - tx0) : 1.0f;
  const float sy = ty1 - ty0 > 0.0f ? (ry1 - ry0) / (ty1 - ty0) : 1.0f;
  const Matrix a{sx, 0.0f, 0.0f, sy, rx0 - tx0 * sx, ry0 - ty0 * sy};
  const Matrix ctm = m.concat(a).concat(page_matrix);
  // Also catches NaN corners: lesser and greater ignore them, the bounds stay infinite, and the
  // shift is then not finite.
  if (!finite_matrix(ctm)) {
    report_.record(ContentKind::Annotation, SkipReason::malformed());
    return std::nullopt;
  }
  GState gs = GState::initial(ctm);
  path::PathBuilder pb(ctm);
  pb.rect(bx0, by0, bx1 - bx0, by1 - by0);
  const std::vector<path::Subpath> box = std::move(pb).finish();
  gs.clip = rasterize_clip(box, false);
  // Must come before the call to fresh_frame, which moves gs away.
  FrameKind kind = group_kind(info->group, gs);
  std::vector<SharedDict> chain;
  if (info->resources) chain.push_back(info->resources);
  chain.insert(chain.end(), page_resources.begin(), page_resources.end());
  Frame frame = fresh_frame(info->ops, std::move(chain), std::move(gs), std::move(kind), 0);
  if (info->ref) frame.open_forms = std::make_shared<const OpenForm>(OpenForm{*info->ref, nullptr});
  return frame;
}

void Executor::paint_annotations(const core::PageRec& page, const Matrix& page_matrix) {
  const core::Object* annots = page.dict.get("Annots");
  if (!annots) return;
  auto list = source_.resolve(*annots);
  const core::Array* entries = list ? list->as_array() : nullptr;
  if (!entries) return;
  const std::vector<SharedDict> page_resources{std::make_shared<const core::Dict>(page.resources)};
  for (const core::Object& entry : *entries) {
    // Once the render's budget is spent no appearance runs: an /Annots of a
    // million references to one annotation ends here.
    if (budget_spent_) return;
    auto resolved = source_.resolve(entry);
    if (!resolved) continue;
    const core::Dict* annot = resolved->dict_of();
    if (!annot) continue;
    const core::Object* f = annot->get("F");
    const std::int64_t flags = f && f->as_int() ? *f->as_int() : 0;
    const core::Object* subtype = annot->get("Subtype");
    // In PDF's annotation flags 0x22 is Hidden (2) with NoView (32); either one suffices to skip.
    // A missing or non-integer /F reads as 0.
    if ((flags & 0x22) != 0) continue;
    if ((flags & 1) != 0 && !standard_subtype(subtype)) continue;
    if (oc_) {
      if (const core::Object* oc = annot->get("OC"); oc && !oc_->visible_with(source_, *oc)) {
        report_.hidden = core::saturating_add<std::uint64_t>(report_.hidden, 1);
        continue;
      }
    }
    // Comes after the optional-content test, so a Popup hidden there still adds to the hidden
    // count.
    if (subtype && subtype->is_name("Popup")) continue;

    std::optional<std::pair<core::Stream, std::optional<core::ObjRef>>> appearance = normal_appearance(*annot);
    std::optional<std::array<float, 4>> rect;
    if (appearance) {
      auto r = floats_from(source_, annot->get("Rect"), 4);
      if (!r) {
        report_.record(ContentKind::Annotation, SkipReason::missing_resource());
        continue;
      }
      rect = std::array<float, 4>{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
    } else if (annot->get("AP")) {
      // An /AP that yields no stream is not replaced by a generated appearance; generation is for
      // entries without the key.
      continue;
    } else if (auto generated = annot::synthesized(source_, *annot)) {
      appearance.emplace(std::move(*generated), std::nullopt);
    } else {
      continue;
    }

    Matrix matrix = page_matrix;
    if (page.rotation % 360 != 0 && (flags & 16) != 0) {
      if (auto r = floats_from(source_, annot->get("Rect"), 4)) {
        const float x = lesser((*r)[0], (*r)[2]), y = greater((*r)[1], (*r)[3]);
        const float theta = static_cast<float>(page.rotation) * 0.017453292f;
        const float c = std::cos(theta), s = std::sin(theta);
        // Flag 16 is NoRotate: the annotation turns by the page's angle about the rectangle's
        // upper-left corner (x, y), which stays fixed. At 90 degrees c = 0 and s = 1, so the shift
        // is (x + y, y - x) and (x, y) maps to (x + y - y, y - x + x), itself again.
        const Matrix turn{c, s, -s, c, x - x * c + y * s, y - x * s - y * c};
        matrix = turn.concat(page_matrix);
      }
    }
    if (!admit_frame(ContentKind::Annotation)) return;
    std::optional<Frame> frame = appearance_frame(appearance->first, appearance->second, page_resources, rect, matrix);
    if (frame) {
      ++annotations_painted_;
      run(std::move(*frame));
    }
  }
}

}  // namespace quorvel::render::executor
