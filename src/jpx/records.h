// The records at the JPEG 2000 decoder's boundary, shared by all its stages:
// the caller's limits, warnings, the one error type, the decoded result and
// the output channel plan.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::jpx {

struct Limits {
  uint64_t max_pixels = 0;
  uint64_t max_decoded_bytes = 0;
  uint32_t max_tiles = 0;
  uint16_t max_components = 0;

  // The bounds the page renderer decodes with.
  static constexpr Limits renderer() { return {67'108'864, 268'435'456, 65'535, 9}; }
};

enum class WarningKind : uint8_t { Loss, Note };

struct JpxWarning {
  std::string message;
  WarningKind kind = WarningKind::Note;

  static JpxWarning loss(std::string text) { return {std::move(text), WarningKind::Loss}; }
  static JpxWarning note(std::string text) { return {std::move(text), WarningKind::Note}; }
  bool operator==(const JpxWarning&) const = default;
};

using Warnings = std::vector<JpxWarning>;

namespace jpxerr {
struct NotJpx {};
struct Malformed {
  std::string text;
};
struct LimitExceeded {
  std::string_view name;  // "max_pixels", "max_decoded_bytes", "max_tiles", "max_components"
  uint64_t value;
  uint64_t limit;
};
struct Unsupported {
  std::string_view text;
};
}  // namespace jpxerr

class JpxError {
 public:
  using Variant = std::variant<jpxerr::NotJpx, jpxerr::Malformed, jpxerr::LimitExceeded, jpxerr::Unsupported>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  JpxError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload

  static JpxError not_jpx() { return jpxerr::NotJpx{}; }
  static JpxError malformed(std::string text) { return jpxerr::Malformed{std::move(text)}; }
  static JpxError limit(std::string_view name, uint64_t value, uint64_t limit) {
    return jpxerr::LimitExceeded{name, value, limit};
  }
  static JpxError unsupported(std::string_view text) { return jpxerr::Unsupported{text}; }

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const;

 private:
  Variant v_;
};

template <class T>
using JpxResult = std::expected<T, JpxError>;

inline std::unexpected<JpxError> malformed(std::string text) {
  return std::unexpected<JpxError>(JpxError::malformed(std::move(text)));
}

namespace color {
struct Gray {};
struct Rgb {};
struct Cmyk {};
struct IccProfile {
  uint8_t channels;
};
struct Unknown {
  uint32_t code;
};
}  // namespace color
using ColorInterpretation = std::variant<color::Gray, color::Rgb, color::Cmyk, color::IccProfile, color::Unknown>;

// A rectangle of the image in pixels, x0 and y0 inside, x1 and y1 past it.
struct ImageArea {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const ImageArea&) const = default;
};

struct DecodedImage {
  std::vector<uint8_t> samples;
  std::vector<uint8_t> depths;
  Warnings warnings;
  std::optional<std::vector<uint8_t>> icc_profile;
  ColorInterpretation color = color::Unknown{0};
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_opacity = false;
  uint8_t opacity_channel = 0;
  uint8_t channel_count = 0;
  // Tiles without tile-parts: their samples stay zero and hold no image.
  std::vector<ImageArea> absent_tiles;
  // Resolution levels discarded: width and height are those of the reduced image.
  uint8_t reduction = 0;
};

namespace channel {
struct Direct {
  uint16_t component;
  bool is_signed;
  uint8_t precision;
};
struct Palette {
  uint16_t component;
  uint8_t column;
  bool is_signed;
  uint8_t depth;
};
struct Zero {};
}  // namespace channel
using OutputChannel = std::variant<channel::Direct, channel::Palette, channel::Zero>;

// Message text from its pieces; integers print in decimal.
template <class T>
void put_part(std::ostringstream& out, const T& v) {
  if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    out << static_cast<long long>(v);
  else if constexpr (std::is_integral_v<T>)
    out << static_cast<unsigned long long>(v);
  else
    out << v;
}
template <class... A>
std::string cat(const A&... parts) {
  std::ostringstream out;
  (put_part(out, parts), ...);
  return out.str();
}

}  // namespace quorvel::jpx
