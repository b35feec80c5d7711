// What a theme sheet can say: the 20 styled elements and, per element, a set
// of typographic properties each either unset or holding a value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "write/canvas.h"

namespace quorvel::style {

using Color = write::canvas::Color;

// Same kind and equal components; two absent colours are the same too.
bool same_color(const Color& a, const Color& b);
bool same_color(const std::optional<Color>& a, const std::optional<Color>& b);

// The order indexes a Theme.
enum class Element : uint8_t {
  Body, H1, H2, H3, H4, H5, H6, P, Code, Pre, Blockquote, Ul, Ol, Li, Table, Th, Td, A, Del, Hr,
};
inline constexpr size_t kElementCount = 20;

std::string_view selector_name(Element e);
// The element a lower-case selector name names.
std::optional<Element> element_named(std::string_view lower);

struct Edges {
  std::optional<float> top, right, bottom, left;
  bool operator==(const Edges&) const = default;
};

struct FontSize {
  enum class Unit : uint8_t { Pt, Em };
  Unit unit = Unit::Pt;
  float value = 0;
  bool operator==(const FontSize&) const = default;
};

enum class Family : uint8_t { Helvetica, Times, Courier };
enum class Align : uint8_t { Left, Center, Right };
enum class Decoration : uint8_t { None, Underline, LineThrough };

struct ElementStyle {
  Edges margin;
  Edges padding;
  std::optional<float> line_height;
  std::optional<FontSize> font_size;
  std::optional<Color> color;
  std::optional<Color> background;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<Family> family;
  std::optional<Align> align;
  std::optional<Decoration> decoration;

  // Every property the other sets replaces this one's.
  void apply(const ElementStyle& over);
  bool operator==(const ElementStyle&) const;
};

struct Rule {
  std::vector<Element> elements;
  ElementStyle declarations;
};

struct StyleError {
  uint32_t line = 1;
  uint32_t column = 1;
  std::string message;

  // StyleError { line: 1, column: 2, message: "..." }
  std::string debug() const;
};

}  // namespace quorvel::style
