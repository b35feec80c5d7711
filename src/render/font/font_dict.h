#pragma once
// Readers of a font dictionary for the render font: simple and CID widths,
// standard-14 widths, the /Encoding base and /Differences, /CIDToGIDMap.
// All are lenient: a missing, ill-typed or unreadable entry counts as absent.

#include <algorithm>
#include <array>
#include <cstdint>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/object.h"
#include "core/source.h"
#include "encoding/encodings.h"
#include "render/font/glyph_font.h"

namespace quorvel::render::glyph {

// Code (0..255) to glyph name.
struct Differences {
  std::array<std::optional<std::string>, 256> names;
  const std::optional<std::string>& operator[](std::uint8_t code) const { return names[code]; }
  bool empty() const;
};

struct BaseAccessors {
  encoding::CharFn unicode;
  encoding::GlyphNameFn name;  // null for Mac Roman: no names of its own
};

// Both bounds of the CID width readers.
inline constexpr std::size_t kMaxCidEntries = 1'000'000;
inline constexpr std::uint32_t kMaxRangeSpan = 65535;

// An object resolved through the source; none when resolving fails.
std::optional<core::Object> resolved(core::ObjectSource& source, const core::Object& obj);
// Every member of an array resolved; a member that fails to resolve is null.
std::vector<core::Object> resolved_members(core::ObjectSource& source, const core::Array& array);
std::optional<core::Object> rv(core::ObjectSource& source, const core::Dict& dict, std::string_view key);
std::optional<core::Dict> resolve_dict(core::ObjectSource& source, const core::Object& obj);
std::optional<core::Bytes> stream_bytes(core::ObjectSource& source, const core::Object& obj);
// resolve_dict / stream_bytes of a dictionary entry; none when absent.
std::optional<core::Dict> entry_dict(core::ObjectSource& source, const core::Dict& dict, std::string_view key);
std::optional<core::Bytes> entry_stream(core::ObjectSource& source, const core::Dict& dict, std::string_view key);

// /FirstChar and /Widths: element i is the width of code first + i; none
// when /Widths is not an array.
std::optional<CodeWidths> widths_array(core::ObjectSource& source, const core::Dict& font);
SimpleWidths simple_widths(core::ObjectSource& source, const core::Dict& font);
SimpleWidths cid_widths(core::ObjectSource& source, const core::Dict& cid_font);
Differences differences(core::ObjectSource& source, const core::Dict& font);
std::optional<std::string> base_encoding_name(core::ObjectSource& source, const core::Dict& font);
std::optional<encoding::CharFn> base_encoding(core::ObjectSource& source, const core::Dict& font);
BaseAccessors base_accessors(std::string_view name);
// Standard-14 widths by code for a Helvetica, Times or Courier name; empty
// for any other. Each code is named through /Differences, else through the
// base encoding's names (StandardEncoding when there is no /Encoding).
CodeWidths afm_14_widths(core::ObjectSource& source, const core::Dict& font, std::string_view base_font,
                         const Differences& diffs);
// None means identity; a stream that fails to decode gives an empty table.
std::optional<std::vector<std::uint16_t>> cid_to_gid_map(core::ObjectSource& source, const core::Dict& cid_font);

// A CID read from /W or /W2: negative counts as 0, larger values wrap.
inline std::uint32_t cid_of(std::int64_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

// The last CID a /W or /W2 range sets: at least the first, at most 65,536 CIDs.
inline std::uint32_t range_end(std::uint32_t first, std::uint32_t last) {
  std::uint32_t cap = first > UINT32_MAX - kMaxRangeSpan ? UINT32_MAX : first + kMaxRangeSpan;
  return std::max(first, std::min(cap, last));
}

// An integer or real as a 32-bit float (clamped into float range), else none.
std::optional<float> number_f32(const core::Object& obj);

// /BaseFont when it is a name (not resolved), else empty.
std::string base_font_name(const core::Dict& font);
// The descriptor's /Flags when it is an integer, else 0.
std::uint32_t descriptor_flags(core::ObjectSource& source, const core::Dict& descriptor);

}  // namespace quorvel::render::glyph
