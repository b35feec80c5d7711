// Bytes: an immutable byte range that shares its storage. File bytes and
// stream data are held this way so that copying an object never copies them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::core {

using ByteVec = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(ByteVec v) {
    auto owner = std::make_shared<const ByteVec>(std::move(v));
    ptr_ = owner->data();
    len_ = owner->size();
    owner_ = std::move(owner);
  }
  // A view of [off, off + len) of a shared buffer; the caller checks bounds.
  Bytes(std::shared_ptr<const void> owner, const uint8_t* ptr, size_t len)
      : owner_(std::move(owner)), ptr_(ptr), len_(len) {}

  static Bytes copy_of(ByteSpan s) { return Bytes(ByteVec(s.begin(), s.end())); }

  const uint8_t* data() const { return ptr_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  ByteSpan span() const { return {ptr_, len_}; }
  operator ByteSpan() const { return span(); }  // NOLINT: a view of the bytes
  uint8_t operator[](size_t i) const { return span()[i]; }
  std::string_view as_chars() const { return {reinterpret_cast<const char*>(ptr_), len_}; }

  // A sub-range sharing the same storage, clamped to this range.
  Bytes slice(size_t off, size_t len) const {
    if (off > len_) off = len_;
    if (len > len_ - off) len = len_ - off;
    return Bytes(owner_, ptr_ + off, len);
  }
  const std::shared_ptr<const void>& owner() const { return owner_; }

  bool operator==(const Bytes& o) const {
    return len_ == o.len_ && (len_ == 0 || ptr_ == o.ptr_ || std::memcmp(ptr_, o.ptr_, len_) == 0);
  }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* ptr_ = nullptr;
  size_t len_ = 0;
};

inline ByteSpan as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace quorvel::core
