/*
 * Turns option values that arrive from Python into the renderer's, text reader's and page writer's
 * own types, and raises a Python exception for input it cannot map. The name parsers compare
 * against fixed lists and quote the rejected input, so a new name has to be added to both the
 * comparison and the message. Render options take a longer path: without an explicit directory,
 * the fonts mode may import a Python package and ask it for one. That answer is kept in one record
 * shared between calls, so this path needs the interpreter lock.
 */
#include "py/options.h"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/format.h"
#include "py/errors.h"

namespace nb = nanobind;

namespace quorvel::py {

render::PngCompression png_compression_from_str(std::string_view text) {
  using render::PngCompression;
  if (text == "none") return PngCompression::None;
  if (text == "fast") return PngCompression::Fast;
  if (text == "default") return PngCompression::Default;
  if (text == "best") return PngCompression::Best;
  std::string msg = "unknown compression " + core::quoted(text) + ": expected 'none', 'fast', 'default' or 'best'";
  throw nb::value_error(msg.c_str());
}

render::ImageFormat image_format_from_str(std::string_view format, std::string_view compression,
                                          int64_t quality) {
  // Parsed whatever the format, so format "ppm" with compression "fastest" raises about the
  // compression although only PNG uses the level.
  render::PngCompression level = png_compression_from_str(compression);
  // The range is checked on the 64-bit value, before the cast to uint8_t below; unchecked, 300
  // would wrap to 44.
  if (quality < 1 || quality > 100) {
    std::string msg = "quality must be between 1 and 100, got " + std::to_string(quality);
    throw nb::value_error(msg.c_str());
  }
  auto f = render::ImageFormat::from_name(format);
  if (!f) {
    std::string msg = "unknown format " + core::quoted(format) + ": expected 'png', 'ppm', 'bmp' or 'jpeg'";
    throw nb::value_error(msg.c_str());
  }
  // The format's value holds one alternative at a time, so at most one of these two assignments
  // runs; ppm and bmp take neither setting.
  if (auto* png = std::get_if<render::ImageFormat::Png>(&f->value)) png->level = level;
  if (auto* jpeg = std::get_if<render::ImageFormat::Jpeg>(&f->value)) jpeg->quality = static_cast<uint8_t>(quality);
  return *f;
}

text::ReadingOrder reading_order_from_str(std::string_view text) {
  if (text == "content") return text::ReadingOrder::Content;
  if (text == "structure-tree") return text::ReadingOrder::StructureTree;
  if (text == "geometric") return text::ReadingOrder::Geometric;
  std::string msg =
      "unknown reading order " + core::quoted(text) + ": expected 'content', 'structure-tree' or 'geometric'";
  throw nb::value_error(msg.c_str());
}

namespace {

std::string points_text(double v) {
  std::string s = core::float_text(v);
  // "14400.0" becomes "14400", while "595.28" stays as it is.
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace

void check_page_extent(double width, double height, const std::string& shown) {
  using write::pdf::kMaxPageSide;
  // The limit itself is allowed. A NaN side fails the comparison and so falls through to the
  // error.
  if (width <= kMaxPageSide && height <= kMaxPageSide) return;
  std::string msg = "page size " + shown + " is " + points_text(width) + " x " + points_text(height) +
                    " pt: a side may be at most " + points_text(kMaxPageSide) + " pt";
  throw nb::value_error(msg.c_str());
}

quorvel::write::pdf::PageSize page_size_from_str(std::string_view text) {
  if (auto size = write::pdf::PageSize::parse(text)) {
    auto [w, h] = size->points();
    // Compared in points whatever unit was typed: 6000 mm is about 17008 pt and is refused, with
    // the caller's own text in the message.
    check_page_extent(w, h, core::quoted(text));
    return *size;
  }
  throw DeferredPdfError("unknown page size " + core::quoted(text) +
                         ": a name (a0 to a10, b0 to b10, letter, legal, tabloid) or <width>x<height> in pt, mm, cm "
                         "or in");
}

namespace {

// The last directory font_dir() gave, with that function: its answer
// depends on the function alone (the package's own file), and asking it
// resolves a path through the file system on every render. The reference
// is kept so that no other object can take the function's address; it is
// guarded by the interpreter lock, which every caller holds.
struct FontDirAnswer {
  // An owned reference, null until the first successful call, so the first comparison cannot
  // match.
  PyObject* function = nullptr;
  std::string dir;
};
FontDirAnswer last_font_dir;

// The fonts package's directory: none when the package cannot be imported;
// a failure after the import is raised as it comes.
std::optional<std::string> fonts_package_dir() {
  PyObject* mod = PyImport_ImportModule("quorvel_fonts");
  if (!mod) {
    // A failed import leaves a Python error pending; it must be cleared because the caller treats
    // a missing package as a normal answer.
    PyErr_Clear();
    return std::nullopt;
  }
  nb::object module = nb::steal(mod);
  nb::object function = module.attr("font_dir");
  if (function.ptr() == last_font_dir.function) return last_font_dir.dir;
  nb::object dir = function();
  if (!PyUnicode_Check(dir.ptr())) {
    std::string msg = std::string("quorvel_fonts.font_dir() must return str, not ") + nb::type_name(dir.type()).c_str();
    throw nb::type_error(msg.c_str());
  }
  std::string text = nb::cast<std::string>(dir);
  // The record changes only after the call, the type check and the conversion have succeeded, so a
  // failure leaves the previous pair intact.
  Py_XDECREF(last_font_dir.function);
  last_font_dir.function = function.release().ptr();
  last_font_dir.dir = text;
  return text;
}

render::RenderOptions full_with(std::string dir) {
  render::RenderOptions o;
  o.fonts_mode = render::glyph::FontsMode::Full;
  o.font_source.v = render::FontSource::Directory{std::move(dir)};
  return o;
}

}  // namespace

render::RenderOptions resolve_render_options(const std::optional<std::string>& fonts,
                                             const std::optional<std::string>& font_dir, float scale) {
  // Refuses zero, negatives, infinities and NaN alike.
  if (!(std::isfinite(scale) && scale > 0.0f)) throw nb::value_error("scale must be a positive, finite number");
  render::RenderOptions o;
  if (!fonts || *fonts == "full") {
    if (font_dir) return full_with(*font_dir);
    std::optional<std::string> dir = fonts_package_dir();
    if (dir) return full_with(std::move(*dir));
    // An explicit "full" must not be downgraded silently, so it raises; with no mode given, a
    // missing package falls back to the embedded fonts.
    if (fonts) {
      throw nb::value_error(
          "fonts=\"full\" requires the quorvel_fonts package; install it with `pip install .` from the "
          "quorvel source tree, which builds it into the same install, or pass an explicit font_dir=...");
    }
    o.fonts_mode = render::glyph::FontsMode::AllEmbedded;
    return o;
  }
  if (*fonts == "all-embedded") {
    o.fonts_mode = render::glyph::FontsMode::AllEmbedded;
    return o;
  }
  if (*fonts == "embedded-only") {
    o.fonts_mode = render::glyph::FontsMode::EmbeddedOnly;
    return o;
  }
  std::string msg =
      "unknown fonts mode " + core::quoted(*fonts) + ": expected 'embedded-only', 'all-embedded' or 'full'";
  throw nb::value_error(msg.c_str());
}

}  // namespace quorvel::py
