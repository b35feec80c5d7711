/*
 * Turns a font dictionary into a render font drawn from a provider's face. substitute_at_full
 * sends pi fonts to pi_substitute, which maps codes by glyph name into a CFF face. Other fonts
 * pass through SubstituteInputs: gather does all the reading from the object source, and build
 * then maps the 256 codes through Unicode into a TrueType face. Because build needs nothing but a
 * provider, GlyphFallback can hold the inputs and build on first use.
 */
#include "render/font/substitute.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <string>

#include "encoding/afm.h"
#include "encoding/encodings.h"
#include "encoding/glyph_names.h"
#include "render/font/font_load.h"

namespace quorvel::render::substitute {
namespace {

// Six capitals, a plus sign and at least one character after it. "ABCDEF+Arial" passes and a bare
// "ABCDEF+" does not, so dropping the seven characters never leaves an empty name.
bool has_subset_tag(std::string_view name) {
  if (name.size() < 8 || name[6] != '+') return false;
  return std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.find(p) != s.npos; });
}

std::string lowered_name(std::string name) {
  // The tag test accepts capitals only, so it has to run before the lowering: "ABCDEF+Times-Bold"
  // ends as "times-bold".
  if (has_subset_tag(name)) name.erase(0, 7);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

// The whole file, read in blocks (a byte at a time cost more than parsing
// the face); the size the file system gives is only a hint.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  const std::uintmax_t hint = std::filesystem::file_size(path, ec);
  // A size that is unknown, zero or at least 1 GiB is not used for an allocation up front; the
  // block loop below then reads the file from its start.
  if (!ec && hint > 0 && hint < (std::uintmax_t{1} << 30)) {
    bytes.resize(static_cast<std::size_t>(hint));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(hint));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in) in.peek();  // at the end this sets eof, which ends the reading
  }
  // Picks up whatever lies beyond the hint. A short read sets eof and fail together, which ends
  // the loop, so afterwards only the bad bit tells of a real read error. An empty file yields an
  // empty vector, not none.
  while (in.good()) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kBlock);
    in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(kBlock));
    bytes.resize(have + static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<PiFont> pi_font(std::string_view base_font) {
  std::string n = lowered_name(std::string(base_font));
  if (n.starts_with("symbol")) return PiFont::Symbol;
  if (n.starts_with("zapfdingbats")) return PiFont::ZapfDingbats;
  return std::nullopt;
}

std::optional<FaceRequest> FaceRequest::from_font_dict(core::ObjectSource& source, const core::Dict& font) {
  std::string base = glyph::base_font_name(font);
  if (pi_font(base)) return std::nullopt;
  std::string name = lowered_name(std::move(base));
  std::string_view n = name;
  std::uint32_t flags = 0;
  if (auto d = glyph::entry_dict(source, font, "FontDescriptor")) flags = glyph::descriptor_flags(source, *d);
  FaceRequest r;
  // Descriptor flags and name hints count equally, and fixed pitch is tested first: a font flagged
  // both fixed pitch (1) and serif (2) becomes Monospace. Without a descriptor flags is 0 and the
  // name alone decides.
  if ((flags & 1) || contains_any(n, {"courier", "mono", "consol"})) r.family = Family::Monospace;
  else if ((flags & 2) || contains_any(n, {"times", "georgia", "serif", "roman", "minion"})) r.family = Family::Serif;
  else r.family = Family::SansSerif;
  r.bold = (flags & 0x40000) || n.find("bold") != n.npos;
  r.italic = (flags & 0x40) || contains_any(n, {"italic", "oblique"});
  return r;
}

std::string_view face_file_name(const FaceRequest& r) {
  static constexpr std::string_view kNames[3][4] = {
      {"Tinos-Regular.ttf", "Tinos-Italic.ttf", "Tinos-Bold.ttf", "Tinos-BoldItalic.ttf"},
      {"Arimo[wght].ttf", "Arimo-Italic[wght].ttf", "Arimo-Bold.ttf", "Arimo-BoldItalic.ttf"},
      {"Cousine-Regular.ttf", "Cousine-Italic.ttf", "Cousine-Bold.ttf", "Cousine-BoldItalic.ttf"},
  };
  std::size_t row = r.family == Family::Serif ? 0 : r.family == Family::SansSerif ? 1 : 2;
  // Columns run regular, italic, bold, bold italic, so bold adds 2 and italic 1: a bold italic
  // serif request reads row 0, column 3, "Tinos-BoldItalic.ttf".
  return kNames[row][(r.bold ? 2 : 0) + (r.italic ? 1 : 0)];
}

std::optional<std::vector<std::uint8_t>> DirProvider::face(const FaceRequest& request) const {
  return read_file(dir_ / std::string(face_file_name(request)));
}

std::optional<std::vector<std::uint8_t>> DirProvider::pi_face(PiFont font) const {
  return read_file(pi_dir_ / (font == PiFont::Symbol ? "StandardSymbolsPS.otf" : "D050000L.otf"));
}

}  // namespace quorvel::render::substitute

namespace quorvel::render::glyph {

std::optional<SubstituteInputs> SubstituteInputs::gather(core::ObjectSource& source, const core::Dict& font) {
  auto request = substitute::FaceRequest::from_font_dict(source, font);
  if (!request) return std::nullopt;
  SubstituteInputs in;
  in.request = *request;
  std::string base_font = base_font_name(font);
  in.base_encoding = glyph::base_encoding(source, font);
  // A font that names no base encoding gets the standard one if its name is classified as an AFM
  // font or, failing that, if its descriptor sets the nonsymbolic flag (32). Otherwise the
  // encoding stays none, and only codes in the differences can reach a glyph.
  if (!in.base_encoding) {
    auto cls = encoding::afm::classify(base_font);
    if (cls) {
      in.base_encoding = encoding::standard;
    } else if (auto d = entry_dict(source, font, "FontDescriptor")) {
      auto f = rv(source, *d, "Flags");
      if (f && f->as_int() && (*f->as_int() & 32)) in.base_encoding = encoding::standard;
    }
  }
  in.differences = glyph::differences(source, font);
  in.widths = simple_widths(source, font);
  in.standard_widths = afm_14_widths(source, font, base_font, in.differences);
  return in;
}

std::optional<GlyphFont> SubstituteInputs::build(const substitute::SubstituteProvider& provider) const {
  auto bytes = provider.face(request);
  if (!bytes) return std::nullopt;
  auto face = truetype::TrueType::parse(std::move(*bytes));
  if (!face) return std::nullopt;
  std::optional<truetype::Subtable> table;
  if (face->char_map) {
    const truetype::Cmap& cm = *face->char_map;
    // One table serves all codes, with the Unicode one preferred. Without a table lookup answers 0
    // throughout, and the font is still built.
    table = cm.unicode_table ? cm.unicode_table : cm.symbol_table ? cm.symbol_table : cm.mac_table;
  }
  auto lookup = [&](char32_t u) -> std::uint16_t {
    if (!table) return 0;
    return truetype::Subtable::lookup(table->offset, table->format, face->font_data, u).value_or(0);
  };
  GlyphMap::Simple codes;
  for (unsigned code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    std::uint16_t g = 0;
    // The differences come first, but a name with no Unicode value, or one whose character the
    // face lacks, leaves g at 0 and the base encoding gets its turn.
    if (differences[c]) {
      if (auto u = encoding::glyph_to_unicode(*differences[c])) g = lookup(*u);
    }
    if (g == 0 && base_encoding) {
      if (auto u = (*base_encoding)(c)) g = lookup(*u);
    }
    codes.gids[code] = g;
  }
  GlyphFont out;
  out.glyphs.map = codes;
  // lookup reads face->font_data, so the face may be moved out only after the loop above.
  out.outlines.program = Outlines::Substitute{std::move(*face)};
  out.widths = widths;
  out.standard_widths = standard_widths;
  return out;
}

namespace {

std::optional<GlyphFont> pi_substitute(core::ObjectSource& source, const core::Dict& font, substitute::PiFont pi,
                                       const substitute::SubstituteProvider& provider) {
  auto bytes = provider.pi_face(pi);
  if (!bytes) return std::nullopt;
  auto program = cff::CffFont::parse(std::move(*bytes));
  if (!program) return std::nullopt;
  auto builtin = pi == substitute::PiFont::Symbol ? encoding::symbol_glyph_name : encoding::zapf_dingbats_glyph_name;
  Differences diffs = differences(source, font);
  GlyphMap::Simple table;
  for (unsigned code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    // A name from the differences replaces the built-in one outright: if the face lacks it the
    // code gets glyph 0, with no second try by the built-in name.
    std::optional<std::string_view> name = diffs[c] ? std::optional<std::string_view>(*diffs[c]) : builtin(c);
    if (name) table.gids[code] = program->gid_for_name(*name).value_or(0);
  }
  // Without /Widths the face's own advances: the faces are metric-compatible,
  // so these are the standard-14 widths.
  return cff_simple_font(source, font, diffs, table, std::move(*program));
}

}  // namespace

std::optional<GlyphFont> substitute_at_full(core::ObjectSource& source, const core::Dict& font,
                                            const substitute::SubstituteProvider* provider, FontsMode mode) {
  if (mode != FontsMode::Full || !provider) return std::nullopt;
  if (auto pi = substitute::pi_font(base_font_name(font))) return pi_substitute(source, font, *pi, *provider);
  auto inputs = SubstituteInputs::gather(source, font);
  if (!inputs) return std::nullopt;
  return inputs->build(*provider);
}

std::shared_ptr<const GlyphFont> GlyphFallback::font(const substitute::SubstituteProvider& provider) const {
  // Concurrent first calls wait here for a single build. The provider of that call settles the
  // result, so a later call with another provider still gets the same font, or the same null.
  std::call_once(once_, [&] {
    if (auto f = inputs_.build(provider)) font_ = std::make_shared<const GlyphFont>(std::move(*f));
  });
  return font_;
}

}  // namespace quorvel::render::glyph
