// The render report: what a page render left out, as (kind, reason) pairs
// with counts. A render never fails; every piece it cannot draw ends here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace quorvel::render {

// Byte values are fixed: they are part of the report's meaning.
enum class ContentKind : std::uint8_t {
  ContentStream = 0,
  Image = 1,
  FormXObject = 2,
  XObject = 3,
  Shading = 4,
  Pattern = 5,
  Mask = 6,
  BlendMode = 7,
  Annotation = 8,
  Glyph = 9,
  TextClip = 10,
  KnockoutGroup = 11,
};

// The word the warnings print: singular for a count of exactly 1.
std::string_view content_kind_word(ContentKind kind, bool plural);

class SkipReason {
 public:
  struct UnsupportedFilter {
    std::string name;
    bool operator==(const UnsupportedFilter&) const = default;
  };
  struct Other {
    std::string message;
    bool operator==(const Other&) const = default;
  };
  struct Malformed {
    bool operator==(const Malformed&) const = default;
  };
  struct Truncated {
    bool operator==(const Truncated&) const = default;
  };
  struct MissingResource {
    bool operator==(const MissingResource&) const = default;
  };
  struct Unsupported {
    bool operator==(const Unsupported&) const = default;
  };
  struct NestingLimit {
    bool operator==(const NestingLimit&) const = default;
  };
  struct MissingGlyph {
    std::string font;
    std::uint32_t code = 0;
    bool operator==(const MissingGlyph&) const = default;
  };
  using Variant = std::variant<UnsupportedFilter, Other, Malformed, Truncated, MissingResource, Unsupported,
                               NestingLimit, MissingGlyph>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  SkipReason(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload

  static SkipReason malformed() { return Malformed{}; }
  static SkipReason truncated() { return Truncated{}; }
  static SkipReason missing_resource() { return MissingResource{}; }
  static SkipReason unsupported() { return Unsupported{}; }
  static SkipReason nesting_limit() { return NestingLimit{}; }
  static SkipReason other(std::string message) { return Other{std::move(message)}; }

  const Variant& variant() const { return v_; }
  std::string display() const;
  bool operator==(const SkipReason&) const = default;

 private:
  Variant v_;
};

struct SkippedContent {
  ContentKind kind;
  SkipReason reason;
  std::uint64_t count = 1;
};

// A canvas smaller than the page at the asked scale: the pixels asked for
// (each side rounded up, before the cap) and those delivered.
struct CanvasCut {
  double requested_width = 0, requested_height = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const CanvasCut&) const = default;
};

struct RenderReport {
  static constexpr std::size_t kMaxEntries = 64;

  std::vector<SkippedContent> skipped;  // distinct pairs, in order of first occurrence
  std::uint64_t dropped = 0;            // new pairs that found the list full
  std::uint64_t hidden = 0;             // content optional content hid; never a warning
  std::optional<CanvasCut> cut;         // the first warning when set

  void record(ContentKind kind, SkipReason reason);
  // `count` drops of one pair at once, as many calls of record would count them.
  void record(ContentKind kind, SkipReason reason, std::uint64_t count);
  // The cut, then "{count} {kind} skipped: {reason}" per entry, then the
  // overflow line.
  std::vector<std::string> warnings() const;
};

namespace executor {

// The unsupported-filter error keeps its filter name; every other error
// becomes its display text.
SkipReason skip_reason_for(const core::Error& error);

}  // namespace executor

}  // namespace quorvel::render
