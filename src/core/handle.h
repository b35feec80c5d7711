// A handle with a count of its own on a value shared between threads.
#pragma once

#include <memory>

namespace quorvel::core {

// A handle to what `shared` points at whose copies count on a block of
// their own, which keeps `shared` alive. For a value that threads read while
// each copies its handle often: their counts then stay off the one line
// they would all write otherwise. Null stays null.
template <class T>
std::shared_ptr<T> own_count(std::shared_ptr<T> shared) {
  if (!shared) return shared;
  T* value = shared.get();
  return std::shared_ptr<T>(value, [keep = std::move(shared)](T*) {});
}

}  // namespace quorvel::core
