/*
 * Builds themes by parsing CSS text into rules and folding them, in order, into one ElementStyle
 * per element. The built-in sheet goes through the same parser as a user's sheet, starting from a
 * Theme with nothing set. A user's rules then go over a copy of that result, so properties they
 * leave out keep the built-in values.
 */
#include "style/theme.h"

#include "core/error.h"
#include "style/parse.h"

namespace quorvel::style {

const std::string_view kDefaultThemeCss =
    "body { font-family: helvetica; font-size: 11pt; line-height: 1.4; color: #000; margin: 72pt; text-align: left }\n"
    "h1 { font-size: 2em; font-weight: bold; margin-top: 18pt; margin-bottom: 9pt }\n"
    "h2 { font-size: 1.6em; font-weight: bold; margin-top: 14pt; margin-bottom: 7pt }\n"
    "h3 { font-size: 1.3em; font-weight: bold; margin-top: 12pt; margin-bottom: 6pt }\n"
    "h4 { font-size: 1.15em; font-weight: bold; margin-top: 11pt; margin-bottom: 6pt }\n"
    "h5 { font-size: 1em; font-weight: bold; margin-top: 11pt; margin-bottom: 6pt }\n"
    "h6 { font-size: 0.9em; font-weight: bold; margin-top: 11pt; margin-bottom: 6pt }\n"
    "p { margin-bottom: 8pt }\n"
    "code { font-family: courier; background-color: #f0f0f0 }\n"
    "pre { font-family: courier; font-size: 0.9em; background-color: #f0f0f0; margin-top: 8pt; margin-bottom: 8pt; "
    "padding: 8pt }\n"
    "blockquote { margin-left: 24pt; margin-top: 8pt; margin-bottom: 8pt; color: #555; font-style: italic }\n"
    "ul { margin-top: 4pt; margin-bottom: 8pt }\n"
    "ol { margin-top: 4pt; margin-bottom: 8pt }\n"
    "li { margin-bottom: 2pt }\n"
    "table { margin-top: 8pt; margin-bottom: 8pt }\n"
    "th { font-weight: bold; background-color: #e8e8e8; padding: 4pt }\n"
    "td { padding: 4pt }\n"
    "a { color: #0645ad; text-decoration: underline }\n"
    "del { text-decoration: line-through }\n"
    "hr { margin-top: 12pt; margin-bottom: 12pt; color: #999 }\n";

Theme Theme::from_rules(Theme theme, const std::vector<Rule>& rules) {
  for (const Rule& rule : rules) {
    // Later rules win property by property: h1 { margin-top: 4pt } over the built-in sheet turns
    // 18pt into 4pt and keeps the 9pt bottom margin.
    for (Element e : rule.elements) theme[e].apply(rule.declarations);
  }
  return theme;
}

Theme Theme::default_theme() {
  // Parsed once; every call hands out a copy of the same value.
  static const Theme built = [] {
    auto rules = parse_sheet(kDefaultThemeCss);
    // A throw here leaves the static uninitialised, so the next call runs the parse again.
    if (!rules) throw core::InternalFault("the built-in default theme parses: " + rules.error().debug());
    return from_rules(Theme{}, *rules);
  }();
  return built;
}

std::expected<Theme, StyleError> Theme::parse(std::string_view css) {
  Theme base = default_theme();
  auto rules = parse_sheet(css);
  // An error discards the whole sheet, so no partly applied theme gets out.
  if (!rules) return std::unexpected(std::move(rules.error()));
  return from_rules(std::move(base), *rules);
}

}  // namespace quorvel::style
