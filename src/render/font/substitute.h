#pragma once
// Substitute faces for simple fonts without a usable program: a font
// dictionary becomes a face request (serif, sans-serif or monospace; bold;
// italic), a provider answers the bytes of one of twelve TrueType files, and
// the face becomes a render font whose codes map through Unicode. Symbol and
// ZapfDingbats have no counterpart there; they are drawn from their
// metric-compatible CFF faces instead, by glyph name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/source.h"
#include "encoding/encodings.h"
#include "render/font/font_dict.h"
#include "render/font/glyph_font.h"

namespace quorvel::render::substitute {

enum class Family : std::uint8_t { Serif, SansSerif, Monospace };

enum class PiFont : std::uint8_t { Symbol, ZapfDingbats };

// Symbol or ZapfDingbats by the start of a /BaseFont name (subset tag
// dropped, any case); none for every other name.
std::optional<PiFont> pi_font(std::string_view base_font);

struct FaceRequest {
  Family family = Family::SansSerif;
  bool bold = false;
  bool italic = false;
  bool operator==(const FaceRequest&) const = default;

  // None for Symbol and ZapfDingbats fonts, which are never substituted.
  static std::optional<FaceRequest> from_font_dict(core::ObjectSource& source, const core::Dict& font);
};

// The file name of the face that answers a request.
std::string_view face_file_name(const FaceRequest& request);

class SubstituteProvider {
 public:
  virtual ~SubstituteProvider() = default;
  // The bytes of a TrueType file for the request, or none.
  virtual std::optional<std::vector<std::uint8_t>> face(const FaceRequest& request) const = 0;
  // The bytes of an OpenType (CFF) face for a pi font, or none.
  virtual std::optional<std::vector<std::uint8_t>> pi_face(PiFont) const { return std::nullopt; }
};

// Where Debian's fonts-urw-base35 puts its OpenType faces.
inline constexpr std::string_view kPiFaceDir = "/usr/share/fonts/opentype/urw-base35";

// Faces read whole from one directory, pi faces from a second; a missing or
// unreadable file is none.
class DirProvider final : public SubstituteProvider {
 public:
  explicit DirProvider(std::filesystem::path dir, std::filesystem::path pi_dir = kPiFaceDir)
      : dir_(std::move(dir)), pi_dir_(std::move(pi_dir)) {}
  std::optional<std::vector<std::uint8_t>> face(const FaceRequest& request) const override;
  std::optional<std::vector<std::uint8_t>> pi_face(PiFont font) const override;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path pi_dir_;
};

}  // namespace quorvel::render::substitute

namespace quorvel::render::glyph {

// What a substitute needs from the font dictionary, gathered once.
struct SubstituteInputs {
  Differences differences;
  CodeWidths standard_widths;
  std::optional<encoding::CharFn> base_encoding;
  SimpleWidths widths;
  substitute::FaceRequest request;

  static std::optional<SubstituteInputs> gather(core::ObjectSource& source, const core::Dict& font);
  std::optional<GlyphFont> build(const substitute::SubstituteProvider& provider) const;
};

// A substitute render font in the "full" fonts mode with a provider; none
// otherwise, and when the face is missing or does not parse. Pi fonts get
// their pi face, codes mapped by glyph name through /Differences and the
// font's built-in encoding.
std::optional<GlyphFont> substitute_at_full(core::ObjectSource& source, const core::Dict& font,
                                            const substitute::SubstituteProvider* provider, FontsMode mode);

// Glyphs for the codes a font's own program lacks: the face is built on the
// first call and then shared; a failed build is remembered.
class GlyphFallback {
 public:
  explicit GlyphFallback(SubstituteInputs inputs) : inputs_(std::move(inputs)) {}
  std::shared_ptr<const GlyphFont> font(const substitute::SubstituteProvider& provider) const;

 private:
  SubstituteInputs inputs_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const GlyphFont> font_;
};

}  // namespace quorvel::render::glyph
