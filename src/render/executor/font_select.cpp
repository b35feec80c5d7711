// Tf: the named font found in the frame's resources and loaded for drawing,
// remembered per frame by name and per document by object and key; a Type 3
// font when no drawing font results.
#include "render/executor/executor.h"
#include "render/font/font_dict.h"

namespace quorvel::render::executor {

namespace {

// Turns the font name given to Tf into what the text state draws with. select_font asks glyph_font
// first and type3_font only when that gives nothing, and failing both it records a name or a
// reason for the loss. glyph_font looks in the frame's own map, then in the render cache shared
// through font references, and loads the font only when both miss; its outcome is remembered even
// when empty. The reason text depends on the fonts mode and on which program streams the font
// carries.
struct FoundFont {
  std::optional<core::ObjRef> ref;  // the entry, when it was a reference
  std::optional<core::Dict> dict;
};

// Source and mode belong to the key because object numbers repeat between sources and one font can
// load differently in each mode.
FontKey key_of(const FontSource& source, const core::ObjRef& ref, glyph::FontsMode mode) {
  return FontKey{source, ref.num, ref.gen, static_cast<std::uint8_t>(mode)};
}

bool names(const std::optional<core::Object>& v, std::string_view name) { return v && v->is_name(name); }

// A key whose value does not resolve to a stream counts as absent, so such a font is described as
// not embedded.
bool is_stream_entry(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  auto v = glyph::rv(source, dict, key);
  return v && v->as_stream();
}

// Why a font draws none of its glyphs outside "full" mode, which reports
// each code instead: no program and no substitute face, a program kind
// "embedded-only" leaves out, or a program that could not be used. The
// checks follow the loader's: the descriptor of a Type 0 font is its
// descendant's.
std::string undrawn_reason(core::ObjectSource& source, const core::Dict& font, const std::string& name,
                           glyph::FontsMode mode) {
  const bool only_embedded = mode == glyph::FontsMode::EmbeddedOnly;
  const std::string font_name = "font /" + name;
  const std::string left_out = " program, which the embedded-only fonts mode does not draw";
  auto subtype = glyph::rv(source, font, "Subtype");
  if (names(subtype, "Type3")) {
    return only_embedded ? font_name + " is a Type 3 font, which the embedded-only fonts mode does not draw"
                         : font_name + " is a Type 3 font that could not be read";
  }
  std::optional<core::Dict> holder = font;
  std::optional<core::Object> cid_subtype;
  if (names(subtype, "Type0")) {
    // Cleared first, so that a Type 0 font without a usable descendant ends up with no descriptor
    // instead of borrowing one from the outer dictionary.
    holder.reset();
    if (auto list = glyph::rv(source, font, "DescendantFonts"); list && list->as_array() && !list->as_array()->empty()) {
      holder = glyph::resolve_dict(source, list->as_array()->front());
    }
    if (holder) cid_subtype = glyph::rv(source, *holder, "Subtype");
  }
  std::optional<core::Dict> descriptor = holder ? glyph::entry_dict(source, *holder, "FontDescriptor") : std::nullopt;
  const bool type1 = descriptor && is_stream_entry(source, *descriptor, "FontFile");
  const bool truetype = descriptor && is_stream_entry(source, *descriptor, "FontFile2");
  const bool compact = descriptor && is_stream_entry(source, *descriptor, "FontFile3");
  // Has to come before the mode checks below, whose messages all speak of a program that is
  // present.
  if (!type1 && !truetype && !compact) {
    return font_name + " is not embedded and this fonts mode draws no substitute face";
  }
  if (only_embedded) {
    if (names(subtype, "Type1") || names(subtype, "MMType1")) return font_name + " has a Type 1" + left_out;
    if (names(cid_subtype, "CIDFontType0")) return font_name + " has a CFF" + left_out;
    if (truetype) {
      auto data = glyph::entry_stream(source, *descriptor, "FontFile2");
      // A FontFile2 stream may hold an OpenType font with CFF outlines; the tag OTTO in its first
      // four bytes tells it from TrueType.
      if (data && data->as_chars().starts_with("OTTO")) return font_name + " has an OpenType CFF" + left_out;
    }
  }
  return font_name + " has an embedded program that could not be used";
}

}  // namespace

// Returns an empty result when no font could be loaded, and that too is kept in frame.fonts, so
// repeating the same Tf in this frame does not search again.
OptionalFont Executor::glyph_font(Frame& frame, std::string_view name) {
  if (auto it = frame.fonts.find(name); it != frame.fonts.end()) return it->second;

  FoundFont found;
  // Declared outside the loop so that the claim outlives the search and still stands when the
  // result is stored at the end.
  RenderCache::Claim claim;
  // Dictionaries are tried in order. An entry that is missing, unresolvable or null passes the
  // search on to the next one, but the first other value ends it, even if it is no dictionary.
  for (const SharedDict& res : frame.resources) {
    if (!res) continue;
    const core::Object* category = res->get("Font");
    if (!category) continue;
    auto fonts = source_.resolve(*category);
    if (!fonts) continue;
    const core::Dict* d = fonts->as_dict();
    if (!d) continue;
    const core::Object* entry = d->get(name);
    if (!entry) continue;
    // An earlier dictionary may have left the reference of a null entry here; keeping it would
    // store this font under another object's key.
    found.ref.reset();
    if (const auto* r = std::get_if<core::ObjRef>(&entry->value())) found.ref = *r;
    if (found.ref && render_cache_) {
      if (auto hit = render_cache_->font_or_claim(key_of(font_source_, *found.ref, fonts_mode_), claim)) {
        // The map takes its copy before the hit is moved out to the caller.
        frame.fonts.emplace(std::string(name), *hit);
        return std::move(*hit);
      }
    }
    auto value = source_.resolve(*entry);
    if (!value || value->is_null()) continue;
    if (const core::Dict* font = value->dict_of()) found.dict = *font;
    break;
  }

  OptionalFont result;
  if (found.dict) {
    const substitute::SubstituteProvider* provider = substitutes_.get();
    if (auto loaded = glyph::GlyphFont::load_with(source_, *found.dict, provider, fonts_mode_)) {
      FontEntry entry;
      const core::Object* base = found.dict->get("BaseFont");
      entry.name = std::make_shared<const std::string>(base && base->as_name() ? base->as_name()->str()
                                                                                : std::string(name));
      const bool own_program = !loaded->outlines.is_missing() && !loaded->outlines.is_substitute();
      // Fallback inputs are gathered only for a simple font drawn from its own program, in full
      // mode and with a provider at hand.
      if (fonts_mode_ == glyph::FontsMode::Full && provider && own_program && loaded->glyphs.is_simple()) {
        if (auto inputs = glyph::SubstituteInputs::gather(source_, *found.dict)) {
          entry.fallback = std::make_shared<const glyph::GlyphFallback>(std::move(*inputs));
        }
      }
      // A font without outlines still counts as loaded, so select_font sees a font and does not
      // try Type 3; the reason travels with the entry.
      if (loaded->outlines.is_missing() && fonts_mode_ != glyph::FontsMode::Full) {
        entry.undrawn =
            std::make_shared<const std::string>(undrawn_reason(source_, *found.dict, *entry.name, fonts_mode_));
      }
      // A referenced font takes its identity from the object, the same in whichever frame selects
      // it; a direct dictionary has none and gets a fresh local number.
      entry.face = found.ref ? FaceId{*found.ref} : FaceId{next_local_face()};
      entry.font = std::make_shared<const glyph::GlyphFont>(std::move(*loaded));
      result = std::move(entry);
    }
  }
  // An empty result is handed over as well. Fonts written directly in the resources have no key
  // and are remembered by the frame alone.
  if (found.ref && render_cache_) render_cache_->store(key_of(font_source_, *found.ref, fonts_mode_), result);
  frame.fonts.emplace(std::string(name), result);
  return result;
}

// Gives null in embedded-only mode, for an entry that is not a Type 3 dictionary and when loading
// fails; select_font treats these alike.
std::shared_ptr<const type3::Type3Font> Executor::type3_font(const Frame& frame, std::string_view name) {
  if (fonts_mode_ == glyph::FontsMode::EmbeddedOnly) return nullptr;
  std::optional<core::Object> value = find_res(frame, "Font", name);
  if (!value) return nullptr;
  const core::Dict* font = value->dict_of();
  if (!font) return nullptr;
  const core::Object* subtype = font->get("Subtype");
  if (!subtype || !subtype->is_name("Type3")) return nullptr;
  auto loaded = type3::Type3Font::load_with(source_, *font);
  if (!loaded) return nullptr;
  return std::make_shared<const type3::Type3Font>(std::move(*loaded));
}

// Afterwards at most one of font and type3 is set. Both messages are cleared before the early
// return, so those of the previously selected font do not linger.
void Executor::select_font(Frame& frame, const core::Name& name) {
  TextParams& text = frame.gstate.text;
  text.font = glyph_font(frame, name.view());
  text.type3 = text.font ? nullptr : type3_font(frame, name.view());
  text.unloaded.reset();
  text.undrawn.reset();
  if (text.font || text.type3) return;
  if (fonts_mode_ == glyph::FontsMode::Full) {
    // The resource name stands in until a BaseFont name is found, so full mode has something to
    // show even when the resource is missing altogether: /F1 is then reported as F1.
    std::string shown(name.view());
    if (auto value = find_res(frame, "Font", name.view())) {
      if (const core::Dict* font = value->dict_of()) {
        const core::Object* base = font->get("BaseFont");
        if (base && base->as_name()) shown = base->as_name()->str();
      }
    }
    text.unloaded = std::make_shared<const std::string>(std::move(shown));
  } else {
    // A font that is there but yields nothing to draw or measure with: its
    // text is lost as surely as a measured-only font's, so it says so too.
    if (auto value = find_res(frame, "Font", name.view())) {
      if (const core::Dict* font = value->dict_of()) {
        const core::Object* base = font->get("BaseFont");
        const std::string shown = base && base->as_name() ? base->as_name()->str() : std::string(name.view());
        text.undrawn = std::make_shared<const std::string>(undrawn_reason(source_, *font, shown, fonts_mode_));
      }
    }
  }
}

}  // namespace quorvel::render::executor
