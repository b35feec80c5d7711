// Renderers turn layout models into text. Each is a stateless type with a
// static render over a sequence of pages; callers name it statically.
// Text writes every line of every block as one output line, pages apart by
// form feeds, with no markup.
#pragma once

#include <concepts>
#include <span>
#include <string>

#include "output/model/ir.h"

namespace quorvel::output {

template <class T>
concept Output = requires(std::span<const PageLayout> pages) {
  { T::render(pages) } -> std::same_as<std::string>;
};

struct Text {
  static std::string render(std::span<const PageLayout> pages);
};

// A line's inline texts, concatenated.
std::string line_text(std::span<const Inline> inlines);
void append_line_text(std::string& out, std::span<const Inline> inlines);

}  // namespace quorvel::output
