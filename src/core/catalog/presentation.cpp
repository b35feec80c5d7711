/*
 * Reads a page's /Dur and /Trans into a Presentation. presentation_with resolves the two entries
 * and passes a /Trans dictionary to transition_from, which falls back to the struct's defaults,
 * field by field, where an entry is missing or has the wrong type. A bad entry therefore costs
 * only its own field.
 */
#include "core/catalog/presentation.h"

#include <algorithm>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core {
namespace {

// In TransitionStyle's member order, because a match's index is cast straight to the enum: "Push"
// at index 8 becomes Push.
constexpr std::string_view kStyles[] = {"Split", "Blinds", "Box",  "Wipe",  "Dissolve", "Glitter",
                                        "R",     "Fly",    "Push", "Cover", "Uncover",  "Fade"};
constexpr std::string_view kStyleNames[] = {"split", "blinds", "box",  "wipe",  "dissolve", "glitter",
                                            "replace", "fly",  "push", "cover", "uncover",  "fade"};

// A two-valued name's code: 0 or 1 for the two names, 2 for any other.
uint8_t two_valued(const std::optional<Object>& v, std::string_view first, std::string_view second) {
  const Name* n = v ? v->as_name() : nullptr;
  if (!n) return 2;
  if (*n == first) return 0;
  if (*n == second) return 1;
  return 2;
}

}  // namespace

std::string_view transition_style_name(TransitionStyle s) { return kStyleNames[static_cast<size_t>(s)]; }

Transition transition_from(ObjectSource& src, const Dict& trans) {
  tree::Entries e(src, trans);
  Transition t;
  // Three outcomes: no usable /Di keeps the default 0, /None clears the direction, and a number is
  // cast to uint32_t.
  if (auto di = e.value("Di")) {
    if (di->is_name("None"))
      t.direction = std::nullopt;
    else if (auto n = di->as_number())
      t.direction = saturating_cast<uint32_t>(*n);
  }
  if (auto s = e.value("S"))
    if (const Name* n = s->as_name())
      if (auto it = std::ranges::find(kStyles, n->view()); it != std::end(kStyles))
        t.style = static_cast<TransitionStyle>(it - std::begin(kStyles));
  if (auto d = e.value("D"))
    if (auto n = d->as_number()) t.duration = *n;
  // The low bit of the code: an unknown name reads as the first member.
  t.dimension = two_valued(e.value("Dm"), "H", "V") & 1;
  // O gives 1 & 1 = 1; a missing or unknown name gives 2 & 1 = 0, the same as I.
  t.motion = two_valued(e.value("M"), "I", "O") & 1;
  if (auto ss = e.value("SS"))
    if (auto n = ss->as_number()) t.scale = *n;
  t.opaque = e.flag("B").value_or(false);
  return t;
}

std::optional<Presentation> presentation_with(ObjectSource& src, const Dict& page) {
  Presentation p;
  if (const Object* dur = page.get("Dur"))
    if (auto r = src.resolve(*dur)) p.duration = r->as_number();
  if (const Object* tr = page.get("Trans"))
    if (auto d = tree::resolved_dict(src, *tr)) p.transition = transition_from(src, *d);
  // An empty /Trans dictionary still counts and yields a transition made of defaults.
  if (!p.duration && !p.transition) return std::nullopt;
  return p;
}

std::optional<Presentation> presentation(Document& doc, const PageRec& page) {
  Immediate src(doc);
  return presentation_with(src, page.dict);
}

}  // namespace quorvel::core
