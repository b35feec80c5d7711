// Theme sheets: a small CSS dialect of rules whose selectors are bare
// element names and whose declarations set the properties of style.h. The
// first error ends parsing, located at the first token at fault.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"
#include "style/tokenizer.h"

namespace quorvel::style {

std::expected<std::vector<Rule>, StyleError> parse_sheet(std::string_view css);

// The CSS-like text of a token inside messages: 12px, #abc, "x", rgb(, ;
std::string render_token(const Token& t);
// A plain notation naming the kind and the payload: Delim('.'),
// AtKeyword("media"), CurlyBracketBlock. Blocks show no contents.
std::string debug_token(const Token& t);

}  // namespace quorvel::style
