// FxHasher: the hash of every map keyed by names, references, object numbers
// and offsets. Its exact output fixes dictionary iteration order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel::core {

class FxHasher {
 public:
  static constexpr uint64_t kSeed = 0x517cc1b727220a95ULL;

  constexpr void add(uint64_t word) { h_ = (std::rotl(h_, 5) ^ word) * kSeed; }

  // Bytes as little-endian words: 8 at a time, then 4, then one by one.
  void write(const void* data, size_t n) {
    auto p = static_cast<const unsigned char*>(data);
    while (n >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      add(to_le(w));
      p += 8;
      n -= 8;
    }
    if (n >= 4) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      add(to_le(w));
      p += 4;
      n -= 4;
    }
    for (; n > 0; --n) add(*p++);
  }

  // Text hashes as its bytes followed by the word 0xFF.
  void write_str(std::string_view s) {
    write(s.data(), s.size());
    add(0xFF);
  }

  constexpr uint64_t finish() const { return h_; }

 private:
  template <class T>
  static constexpr T to_le(T v) {
    if constexpr (std::endian::native == std::endian::big) return std::byteswap(v);
    return v;
  }
  uint64_t h_ = 0;
};

inline uint64_t fx_hash_str(std::string_view s) {
  FxHasher h;
  h.write_str(s);
  return h.finish();
}

inline uint64_t fx_hash_u64(uint64_t v) {
  FxHasher h;
  h.add(v);
  return h.finish();
}

// For std::unordered_map and friends keyed by integers or text.
struct FxHash {
  using is_transparent = void;
  size_t operator()(uint64_t v) const { return fx_hash_u64(v); }
  size_t operator()(std::string_view s) const { return fx_hash_str(s); }
};

}  // namespace quorvel::core
