// A theme: one ElementStyle per element, built from the built-in sheet and
// an optional user sheet applied over it, property by property.
#pragma once

#include <array>
#include <expected>
#include <string_view>
#include <vector>

#include "style/style.h"

namespace quorvel::style {

struct Theme {
  std::array<ElementStyle, kElementCount> styles;  // every property unset

  const ElementStyle& operator[](Element e) const { return styles[static_cast<size_t>(e)]; }
  ElementStyle& operator[](Element e) { return styles[static_cast<size_t>(e)]; }
  bool operator==(const Theme&) const = default;

  // Each rule's declarations written over every element it names, in order.
  static Theme from_rules(Theme theme, const std::vector<Rule>& rules);
  static Theme default_theme();
  // The built-in theme with the sheet applied, or the sheet's first error.
  static std::expected<Theme, StyleError> parse(std::string_view css);
};

// The built-in sheet: 20 rules, one per element, one per line.
extern const std::string_view kDefaultThemeCss;

}  // namespace quorvel::style
