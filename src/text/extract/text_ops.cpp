// Text objects, the text state, line moves, the numbers of TJ and font
// selection through the frame's names, the run's references and the
// shared font cache.

#include <cmath>

#include "core/handle.h"
#include "text/extract/executor.h"

namespace quorvel::text::extract {
namespace {

// The translation (tx, ty) followed by m: only e and f change.
void translate(core::Matrix& m, float tx, float ty) {
  m.e = tx * m.a + ty * m.c + m.e;
  m.f = tx * m.b + ty * m.d + m.f;
}

void next_line(Frame& frame, float tx, float ty) {
  translate(frame.line_matrix, tx, ty);
  frame.text_matrix = frame.line_matrix;
}

}  // namespace

void Executor::text_op(Frame& frame, const core::Op& op) {
  using K = core::OpKind;
  GState& gs = frame.gstate;
  switch (op.kind) {
    case K::BeginText:
      frame.text_matrix = core::Matrix{};
      frame.line_matrix = core::Matrix{};
      break;
    case K::SetCharSpacing: gs.char_spacing = op.num(); break;
    case K::SetWordSpacing: gs.word_spacing = op.num(); break;
    case K::SetHorizScaling: gs.horizontal_scaling = op.num() / 100.0f; break;
    case K::SetLeading: gs.leading = op.num(); break;
    case K::SetFont: {
      const core::op::Font& f = op.font();
      auto font = load_font(frame, f.name.view());
      gs.font = std::move(font);
      gs.font_resource = f.name.str();
      gs.font_size = f.size;
      break;
    }
    case K::SetTextRender: gs.render_mode = op.integer(); break;
    case K::SetTextRise: gs.rise = op.num(); break;
    case K::TextMove: next_line(frame, op.nums<2>()[0], op.nums<2>()[1]); break;
    case K::TextMoveSetLeading:
      gs.leading = -op.nums<2>()[1];
      next_line(frame, op.nums<2>()[0], op.nums<2>()[1]);
      break;
    case K::SetTextMatrix:
      if (finite(op.matrix())) {
        frame.text_matrix = op.matrix();
        frame.line_matrix = op.matrix();
      }
      break;
    case K::TextNextLine: next_line(frame, 0.0f, -gs.leading); break;
    case K::ShowText: show(frame, op.text()); break;
    case K::ShowTextAdjusted: show_adjusted(frame, op.items()); break;
    case K::NextLineShowText:
      next_line(frame, 0.0f, -gs.leading);
      show(frame, op.text());
      break;
    case K::NextLineShowTextSpaced:
      gs.word_spacing = op.spaced().aw;
      gs.char_spacing = op.spaced().ac;
      next_line(frame, 0.0f, -gs.leading);
      show(frame, op.spaced().text);
      break;
    default: break;
  }
}

void Executor::show_adjusted(Frame& frame, const std::vector<core::TextItem>& items) {
  // The writing mode of the font current when the array starts.
  const bool vertical = frame.gstate.font && frame.gstate.font->vertical;
  for (const core::TextItem& item : items) {
    if (const core::ByteVec* s = item.str()) {
      show(frame, *s);
      continue;
    }
    const float v = (*item.offset() / -1000.0f) * frame.gstate.font_size;
    const float tx = vertical ? 0.0f : v * frame.gstate.horizontal_scaling;
    const float ty = vertical ? v : 0.0f;
    if (!std::isfinite(tx) || !std::isfinite(ty)) continue;
    translate(frame.text_matrix, tx, ty);
  }
}

std::shared_ptr<const Font> Executor::font_from_entry(const core::Object& value) {
  if (const core::Dict* d = value.dict_of()) return std::make_shared<const Font>(Font::load(source_, *d));
  return nullptr;
}

void Executor::load_listed_fonts(Frame& frame) {
  if (listed_fonts_loaded_ || !options_.font_cache) return;
  listed_fonts_loaded_ = true;
  // Bounds what a page listing fonts by the thousand makes a run load
  // ahead of its Tf operators.
  constexpr size_t kMaxListed = 64;
  size_t seen = 0;
  for (const auto& dict : frame.resources) {
    const core::Object* cat = dict->get("Font");
    if (!cat) continue;
    auto fonts = source_.resolve(*cat);
    const core::Dict* listed = fonts ? fonts->as_dict() : nullptr;
    if (!listed) continue;
    for (const auto& [key, entry] : *listed) {
      if (++seen > kMaxListed) return;
      auto ref = entry.as_ref();
      if (!ref || fonts_by_ref_.contains(*ref)) continue;
      FontCache::Claim claim;
      if (options_.font_cache->get_or_try_claim(*ref, claim) || !claim.held()) continue;
      auto value = source_.resolve(entry);
      if (!value) continue;
      if (auto font = font_from_entry(*value)) {
        fonts_by_ref_.emplace(*ref, core::own_count(options_.font_cache->insert(*ref, std::move(font))));
      }
    }
  }
}

// A cached font is shared with walks on other threads, and every q, Q and
// Tf copies the state's handle: a walk holds it through a count of its own
// (core::own_count), since the cache's count sits beside the font's first
// fields.
std::shared_ptr<const Font> Executor::cached_font(Frame& frame, core::ObjRef ref, FontCache::Claim& claim) {
  if (!options_.font_cache) return nullptr;
  auto cached = options_.font_cache->get_or_try_claim(ref, claim);
  if (cached || claim.held()) return cached;
  // Another run is loading this one. The workers of a call start on pages
  // that list the same fonts: rather than wait idle, this run loads those
  // of its page that no run has started on, then waits.
  load_listed_fonts(frame);
  return options_.font_cache->get_or_claim(ref, claim);
}

std::shared_ptr<const Font> Executor::load_font(Frame& frame, std::string_view name) {
  std::string key(name);
  if (auto it = frame.fonts_by_name.find(key); it != frame.fonts_by_name.end()) return it->second;

  std::shared_ptr<const Font> font;
  bool found = false;
  for (const auto& dict : frame.resources) {
    const core::Object* cat = dict->get("Font");
    if (!cat) continue;
    auto fonts = source_.resolve(*cat);
    if (!fonts || !fonts->as_dict()) continue;
    const core::Object* entry = fonts->as_dict()->get(name);
    if (!entry) continue;
    if (auto ref = entry->as_ref()) {
      FontCache::Claim claim;
      if (auto it = fonts_by_ref_.find(*ref); it != fonts_by_ref_.end()) {
        font = it->second;
      } else if (auto cached = cached_font(frame, *ref, claim)) {
        font = core::own_count(std::move(cached));
        fonts_by_ref_.emplace(*ref, font);
      } else {
        auto value = source_.resolve(*entry);
        if (!value) continue;
        font = font_from_entry(*value);
        if (font) {
          if (options_.font_cache) font = core::own_count(options_.font_cache->insert(*ref, std::move(font)));
          fonts_by_ref_.emplace(*ref, font);
        }
      }
    } else {
      font = font_from_entry(*entry);
    }
    found = true;
    break;
  }
  if (!found || !font) font = options_.fallback_font;
  if (!font->simple && !font->usable) report.skip(cause::MissingResource{}, SkippedKind::Font);
  frame.fonts_by_name.emplace(std::move(key), font);
  return font;
}

}  // namespace quorvel::text::extract
