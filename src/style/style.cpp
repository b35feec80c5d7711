/*
 * Carries the lookups, merging and comparison behind the theme's types. One name table serves both
 * directions, from element to selector and back, so its order ties it to the enum. Merging and
 * equality each list the properties by hand, so a property added to ElementStyle must join both
 * apply and operator==.
 */
#include "style/style.h"

#include <fmt/format.h>

#include "core/format.h"

namespace quorvel::style {
namespace {

// Indexed by the enum's value, so the order must be that of Element: H1 is 1 and finds "h1". Too
// few names would still compile, leaving empty views at the end.
constexpr std::array<std::string_view, kElementCount> kNames = {
    "body", "h1", "h2", "h3", "h4", "h5", "h6", "p",  "code", "pre",
    "blockquote", "ul", "ol", "li", "table", "th", "td", "a", "del", "hr",
};

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  // An unset source keeps the earlier value, which lets a rule change one margin edge and leave
  // the other three.
  if (from) into = from;
}

void take_edges(Edges& into, const Edges& from) {
  take(into.top, from.top);
  take(into.right, from.right);
  take(into.bottom, from.bottom);
  take(into.left, from.left);
}

}  // namespace

bool same_color(const Color& a, const Color& b) { return a.kind == b.kind && a.c == b.c; }

bool same_color(const std::optional<Color>& a, const std::optional<Color>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_color(*a, *b);
}

std::string_view selector_name(Element e) { return kNames[static_cast<size_t>(e)]; }

std::optional<Element> element_named(std::string_view lower) {
  for (size_t i = 0; i < kElementCount; ++i) {
    if (kNames[i] == lower) return static_cast<Element>(i);
  }
  return std::nullopt;
}

void ElementStyle::apply(const ElementStyle& over) {
  take_edges(margin, over.margin);
  take_edges(padding, over.padding);
  take(line_height, over.line_height);
  take(font_size, over.font_size);
  take(color, over.color);
  take(background, over.background);
  take(bold, over.bold);
  take(italic, over.italic);
  take(family, over.family);
  take(align, over.align);
  take(decoration, over.decoration);
}

bool ElementStyle::operator==(const ElementStyle& o) const {
  return margin == o.margin && padding == o.padding && line_height == o.line_height && font_size == o.font_size &&
         same_color(color, o.color) && same_color(background, o.background) && bold == o.bold && italic == o.italic &&
         family == o.family && align == o.align && decoration == o.decoration;
}

std::string StyleError::debug() const {
  return fmt::format("StyleError {{ line: {}, column: {}, message: {} }}", line, column, core::quoted(message));
}

}  // namespace quorvel::style
