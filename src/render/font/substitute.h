#pragma once
// Substitute faces for simple fonts without a usable program: a font
// dictionary becomes a face request (serif, sans-serif or monospace; bold;
// italic), a provider answers the bytes of one of twelve TrueType files, and
// the face becomes a render font whose codes map through Unicode.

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
};

// Faces read whole from one directory; a missing or unreadable file is none.
class DirProvider final : public SubstituteProvider {
 public:
  explicit DirProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::vector<std::uint8_t>> face(const FaceRequest& request) const override;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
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
// otherwise, for pi fonts, and when the face is missing or does not parse.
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
