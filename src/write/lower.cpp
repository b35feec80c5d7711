/*
 * Turns a finished canvas into content stream bytes and the resource dictionary that goes with
 * them. Fonts and images are written to the Writer as objects of their own, and the dictionary
 * refers to them by number. The content and the dictionary are returned rather than written, so
 * placing them is up to the caller. The font cache belongs to the caller and holds references into
 * one Writer, so it must not be carried over to another.
 */
#include "write/lower.h"

#include <string>

#include "write/content.h"

namespace quorvel::write {
namespace {

using core::Dict;
using core::Name;
using core::Object;

// Looks through the cache in order and writes a font only on a miss, so canvases lowered with the
// same cache share one object per font.
core::ObjRef font_object(Writer& w, font::Standard14 f, FontCache& cache) {
  for (const auto& [font, ref] : cache) {
    if (font == f) return ref;
  }
  Dict d;
  d.insert(Name("Type"), Object::name("Font"));
  d.insert(Name("Subtype"), Object::name("Type1"));
  d.insert(Name("BaseFont"), Object::name(font::base_name(f)));
  // Symbol and ZapfDingbats keep their built-in encodings.
  if (f != font::Standard14::Symbol && f != font::Standard14::ZapfDingbats) {
    d.insert(Name("Encoding"), Object::name("WinAnsiEncoding"));
  }
  core::ObjRef ref = w.put(Object(std::move(d)));
  cache.emplace_back(f, ref);
  return ref;
}

core::ObjRef image_object(Writer& w, const ImageData& img) {
  Dict d = ImageData::base_dict(img.width, img.height);
  if (const auto* j = std::get_if<ImageData::Jpeg>(&img.kind)) {
    d.insert(Name("Filter"), Object::name("DCTDecode"));
    d.insert(Name("BitsPerComponent"), Object(8));
    d.insert(Name("ColorSpace"), Object::name(j->gray ? "DeviceGray" : "DeviceRGB"));
    // JPEG data already is what DCTDecode expects, so it goes out untouched.
    return w.put_stream_raw(std::move(d), j->data);
  }
  if (const auto* p = std::get_if<ImageData::Png>(&img.kind)) {
    using C = ImageData::Png::Color;
    d.insert(Name("Filter"), Object::name("FlateDecode"));
    d.insert(Name("BitsPerComponent"), Object(static_cast<int64_t>(p->bit_depth)));
    if (p->color == C::Indexed) {
      // The highest palette index, not the entry count: 768 palette bytes are 256 RGB entries and
      // give 255.
      int64_t hival = static_cast<int64_t>(p->palette.size() / 3) - 1;
      d.insert(Name("ColorSpace"),
               Object(core::Array{Object::name("Indexed"), Object::name("DeviceRGB"), Object(hival),
                                  Object(core::ByteVec(p->palette.data(), p->palette.data() + p->palette.size()))}));
    } else {
      d.insert(Name("ColorSpace"), Object::name(p->color == C::Rgb ? "DeviceRGB" : "DeviceGray"));
    }
    // The PNG data stays compressed with its per-row filters, so the reader needs the row layout
    // to undo them. Indexed and gray have one component per pixel and RGB has three: at 8 bits, a
    // 10 pixel wide RGB row is 30 bytes plus its filter byte.
    Dict parms;
    parms.insert(Name("Predictor"), Object(15));
    parms.insert(Name("Colors"), Object(p->color == C::Rgb ? 3 : 1));
    parms.insert(Name("BitsPerComponent"), Object(static_cast<int64_t>(p->bit_depth)));
    parms.insert(Name("Columns"), Object(static_cast<int64_t>(img.width)));
    d.insert(Name("DecodeParms"), Object(std::move(parms)));
    return w.put_stream_raw(std::move(d), p->data);
  }
  const auto& px = std::get<ImageData::Pixels>(img.kind);
  if (px.alpha) {
    Dict m = ImageData::base_dict(img.width, img.height);
    m.insert(Name("BitsPerComponent"), Object(8));
    m.insert(Name("ColorSpace"), Object::name("DeviceGray"));
    // The mask is written first because the image dictionary needs its reference.
    core::ObjRef mask = w.put_stream(std::move(m), core::ByteVec(px.alpha->data(), px.alpha->data() + px.alpha->size()));
    d.insert(Name("SMask"), Object(mask));
  }
  d.insert(Name("BitsPerComponent"), Object(8));
  d.insert(Name("ColorSpace"), Object::name(px.rgb ? "DeviceRGB" : "DeviceGray"));
  return w.put_stream(std::move(d), core::ByteVec(px.samples.data(), px.samples.data() + px.samples.size()));
}

}  // namespace

std::pair<core::ByteVec, Dict> lower_canvas(Writer& w, canvas::CanvasParts parts, FontCache& cache) {
  core::ByteVec content = serialize_ops(parts.ops);
  Dict resources;
  if (!parts.fonts.empty()) {
    Dict fonts;
    for (size_t i = 0; i < parts.fonts.size(); ++i) {
      // Names count from 1 within this canvas, so index 0 is F1. A font listed twice gets two
      // names for the same object.
      fonts.insert(Name("F" + std::to_string(i + 1)), Object(font_object(w, parts.fonts[i], cache)));
    }
    resources.insert(Name("Font"), Object(std::move(fonts)));
  }
  if (!parts.images.empty()) {
    Dict xobjects;
    for (size_t i = 0; i < parts.images.size(); ++i) {
      // Images are not cached as fonts are: each list entry writes a new object, even when the
      // same picture appears again.
      xobjects.insert(Name("Im" + std::to_string(i + 1)), Object(image_object(w, parts.images[i])));
    }
    resources.insert(Name("XObject"), Object(std::move(xobjects)));
  }
  return {std::move(content), std::move(resources)};
}

}  // namespace quorvel::write
