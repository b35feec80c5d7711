// A page's presentation (ISO 32000-1 12.4.4): its display duration and its
// transition with the standard's defaults filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;
struct PageRec;

enum class TransitionStyle : uint8_t { Split, Blinds, Box, Wipe, Dissolve, Glitter, R, Fly, Push, Cover, Uncover, Fade };
// "split", ..., "replace" for R, ..., "fade".
std::string_view transition_style_name(TransitionStyle s);

struct Transition {
  TransitionStyle style = TransitionStyle::R;
  double duration = 1.0;
  uint8_t dimension = 0;  // 0 H, 1 V
  uint8_t motion = 0;     // 0 I, 1 O
  std::optional<uint32_t> direction = 0;  // none for /None
  double scale = 1.0;
  bool opaque = false;
  bool operator==(const Transition&) const = default;
};

struct Presentation {
  std::optional<double> duration;
  std::optional<Transition> transition;
  bool operator==(const Presentation&) const = default;
};

Transition transition_from(ObjectSource& src, const Dict& trans);
std::optional<Presentation> presentation_with(ObjectSource& src, const Dict& page);
std::optional<Presentation> presentation(Document& doc, const PageRec& page);

}  // namespace quorvel::core
