// The items of one kind on a laid page, in drawing order.
#pragma once

#include <variant>
#include <vector>

#include "markdown/layout.h"

namespace quorvel::markdown {

// The text area of A4 with the built-in 72 pt margins.
inline constexpr float kLeft = 72.0f, kRight = 595.28f - 72.0f, kTop = 841.89f - 72.0f, kBottom = 72.0f;

template <class T>
std::vector<T> all(const LaidPage& page) {
  std::vector<T> out;
  for (const auto& item : page.items) {
    if (const T* t = std::get_if<T>(&item)) out.push_back(*t);
  }
  return out;
}

}  // namespace quorvel::markdown
