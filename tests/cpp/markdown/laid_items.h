// The items of one kind on a laid page, in drawing order.
#pragma once

#include <variant>
#include <vector>

#include "markdown/layout.h"

namespace quorvel::markdown {

template <class T>
std::vector<T> all(const LaidPage& page) {
  std::vector<T> out;
  for (const auto& item : page.items) {
    if (const T* t = std::get_if<T>(&item)) out.push_back(*t);
  }
  return out;
}

}  // namespace quorvel::markdown
