// A test hook over whole documents: every font of every page (and of the
// forms they draw) loaded as text extraction loads it, and every string the
// text operators show split into codes and decoded. What it finds is
// written as JSON lines for the oracle script to compare with other tools.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/content.h"
#include "core/document.h"
#include "core/immediate.h"
#include "core/stream_data.h"
#include "text/font.h"

namespace quorvel::test {

// Appends s as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so the output is
// valid JSON only if s is UTF-8. Reading them as unsigned char matters: as negative values they
// would be taken for control characters.
inline void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// One record per font object: show() adds the widths it meets across the pages, and run() writes
// them out after the last page.
struct FontFacts {
  std::shared_ptr<const text::Font> font;
  bool type3 = false;
  // key (code of a simple font, CID of a composite one) -> our width and
  // whether it is the default width.
  std::map<uint32_t, std::pair<float, bool>> shown;
};

// run() drives walk(), which tracks the selected font and passes strings to show(). They share
// state of two kinds: page_text_, chain_ and current_ are reset for each page, while fonts_ and
// visited_forms_ grow over the whole document.
class FontWalk {
 public:
  explicit FontWalk(core::Document& doc) : doc_(doc), src_(doc) {}

  // Returns one JSON line per page (its decoded text) and, at the end, one
  // per font object the pages' resources hold.
  std::vector<std::string> run(const std::string& file) {
    std::vector<std::string> lines;
    const core::PageList& pages = doc_.pages();
    for (size_t i = 0; i < pages.size() && i < kMaxPages; ++i) {
      page_text_.clear();
      current_ = nullptr;
      auto content = core::page_content_with(src_, pages[i]);
      chain_.assign(1, pages[i].resources);
      if (content) walk(*content, 0);
      size_t annots = annotation_fonts(pages[i]);
      std::string line = "{\"kind\":\"page\",\"file\":";
      json_string(line, file);
      line += ",\"page\":" + std::to_string(i) + ",\"annots\":" + std::to_string(annots) + ",\"text\":";
      json_string(line, page_text_);
      line += "}";
      lines.push_back(std::move(line));
      // Adds the fonts that the resources hold but the content never selected.
      collect_fonts(pages[i].resources, 0);
    }
    // Font lines come last because shown keeps growing until the last page. The map orders them by
    // object reference.
    for (auto& [ref, facts] : fonts_) {
      const text::Font& f = *facts.font;
      std::string line = "{\"kind\":\"font\",\"file\":";
      json_string(line, file);
      line += ",\"num\":" + std::to_string(ref.num) + ",\"gen\":" + std::to_string(ref.gen) + ",\"name\":";
      json_string(line, f.style.name);
      auto b = [](bool v) { return v ? "true" : "false"; };
      line += std::string(",\"composite\":") + b(!f.simple) + ",\"tounicode\":" + b(bool(f.to_unicode)) +
              ",\"type3\":" + b(facts.type3) + ",\"bold\":" + b(f.style.bold) + ",\"italic\":" + b(f.style.italic) +
              ",\"serif\":" + b(f.style.serif) + ",\"mono\":" + b(f.style.monospace) + ",\"widths\":[";
      bool first = true;
      for (auto& [key, w] : facts.shown) {
        if (!first) line += ',';
        first = false;
        char buf[80];
        std::snprintf(buf, sizeof buf, "[%u,%.4f,%d]", key, static_cast<double>(w.first), w.second ? 1 : 0);
        line += buf;
      }
      line += "]}";
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  static constexpr size_t kMaxPages = 200;
  // Also what stops a form that draws itself, since walk() keeps no record of forms already
  // entered.
  static constexpr int kMaxDepth = 16;

  // A resource by category and name, innermost resource dictionary first,
  // as readers look resources up for forms that lack some of their own.
  std::optional<core::Object> resource(std::string_view category, std::string_view name) {
    // The test comes before the decrement, so the unsigned index runs from size - 1 to 0 without
    // wrapping.
    for (size_t i = chain_.size(); i-- > 0;) {
      auto cat = sub_dict(chain_[i], category);
      if (!cat) continue;
      if (const core::Object* e = cat->get(name)) return *e;
    }
    return std::nullopt;
  }

  std::optional<core::Dict> sub_dict(const core::Dict& d, std::string_view key) {
    auto v = text::font::rv(src_, d, key);
    if (!v || !v->dict_of()) return std::nullopt;
    return *v->dict_of();
  }

  // Loads a font on first use and returns the same record afterwards. Callers hold the pointer
  // while more fonts are added, which std::map allows because its elements never move. Null means
  // a direct entry or one that does not resolve to a dictionary.
  FontFacts* font_for(const core::Object& entry) {
    auto ref = entry.as_ref();
    if (!ref) return nullptr;  // direct fonts have no object number to compare by
    auto it = fonts_.find(*ref);
    if (it != fonts_.end()) return &it->second;
    auto obj = src_.resolve(entry);
    if (!obj || !obj->dict_of()) return nullptr;
    FontFacts facts;
    facts.font = std::make_shared<const text::Font>(text::Font::load(src_, *obj->dict_of()));
    auto st = text::font::rv(src_, *obj->dict_of(), "Subtype");
    facts.type3 = st && st->is_name("Type3");
    return &fonts_.emplace(*ref, std::move(facts)).first->second;
  }

  void collect_fonts(const core::Dict& resources, int depth) {
    if (auto fonts = sub_dict(resources, "Font")) {
      for (const core::DictEntry& e : *fonts) font_for(e.value);
    }
    // Checked after the fonts, so the deepest level still adds its own.
    if (depth >= kMaxDepth) return;
    if (auto xobjects = sub_dict(resources, "XObject")) {
      for (const core::DictEntry& e : *xobjects) {
        auto ref = e.value.as_ref();
        // A form object is entered once per document, which ends cycles and saves repeated work. A
        // direct entry has no reference and is not tracked.
        if (ref && !visited_forms_.insert(*ref).second) continue;
        auto x = src_.resolve(e.value);
        if (!x || !x->as_stream()) continue;
        if (auto r = sub_dict(x->as_stream()->dict, "Resources")) collect_fonts(*r, depth + 1);
      }
    }
  }

  // The fonts of annotation appearances, which the page's own text does
  // not include; returns how many appearances the page has.
  size_t annotation_fonts(const core::PageRec& page) {
    size_t count = 0;
    auto annots = text::font::rv(src_, page.dict, "Annots");
    if (!annots || !annots->as_array()) return 0;
    for (const core::Object& a : *annots->as_array()) {
      auto annot = src_.resolve(a);
      if (!annot || !annot->dict_of()) continue;
      const core::Dict& d = *annot->dict_of();
      // PDF annotation flags 2 (Hidden) and 32 (NoView): such annotations are not displayed, so
      // they are neither counted nor searched for fonts.
      if (auto f = text::font::rv(src_, d, "F"); f && f->as_int() && (*f->as_int() & (2 | 32))) continue;
      auto ap = sub_dict(d, "AP");
      if (!ap) continue;
      auto normal = text::font::rv(src_, *ap, "N");
      if (!normal) continue;
      // A normal appearance is either a stream or a dictionary of streams by state, where AS names
      // the current one. Without a usable AS the annotation is skipped.
      if (!normal->as_stream() && normal->as_dict()) {
        auto state = text::font::rv(src_, d, "AS");
        if (!state || !state->as_name()) continue;
        const core::Object* chosen = normal->as_dict()->get(state->as_name()->view());
        if (!chosen) continue;
        auto r = src_.resolve(*chosen);
        if (!r) continue;
        // chosen points into normal, so its target is resolved into r before normal is
        // overwritten.
        normal = std::move(*r);
      }
      if (!normal->as_stream()) continue;
      ++count;
      if (auto own = sub_dict(normal->as_stream()->dict, "Resources")) collect_fonts(*own, 1);
    }
    return count;
  }

  void show(FontFacts* facts, const core::ByteVec& s) {
    // With no font record, each byte is decoded as a one-byte code by the default-constructed
    // font, and no width is noted.
    if (!facts) {
      for (size_t i = 0; i < s.size(); ++i) fallback_.decode_into(s[i], 1, page_text_);
      return;
    }
    const text::Font& f = *facts->font;
    size_t pos = 0;
    while (pos < s.size()) {
      uint32_t code = 0;
      size_t len = 0;
      if (f.simple) {
        code = s[pos];
        len = 1;
      } else if (f.encoding_cmap) {
        std::tie(code, len) = f.encoding_cmap->code_at(s, pos);
      } else {
        // Without a CMap, codes are two bytes, high byte first, and a leftover last byte stands by
        // itself: 00 41 42 gives code 0x41 of length 2, then 0x42 of length 1.
        len = s.size() - pos >= 2 ? 2 : 1;
        code = len == 2 ? uint32_t{s[pos]} << 8 | s[pos + 1] : s[pos];
      }
      // A zero length would leave pos in place and loop for ever, so the rest of the string is
      // given up.
      if (len == 0) break;
      f.decode_into(code, static_cast<uint8_t>(len), page_text_);
      uint32_t key = code;
      // Composite widths are stored by CID. A code the CMap does not map is charged to CID 0;
      // without a CMap the code is the CID.
      if (!f.simple && f.encoding_cmap) key = f.encoding_cmap->cid(code, static_cast<uint8_t>(len)).value_or(0);
      // A vertical font advances by its vertical metrics.
      auto w = f.vertical ? f.vertical_widths.get(key) : f.widths.get(key);
      float fallback = f.vertical ? f.default_vertical_advance : f.default_width;
      // emplace keeps the first entry for a key; later ones would be equal, since the font is
      // const. The flag is true when the default was used.
      facts->shown.emplace(key, std::pair(w.value_or(fallback), !w));
      pos += len;
    }
  }

  void walk(core::ByteSpan content, int depth) {
    auto ops = core::parse_content(content);
    if (!ops) return;
    std::vector<FontFacts*> saved;
    // The font is kept per call, so a change made inside a form ends with the form.
    FontFacts* current = current_;
    for (const core::Op& op : *ops) {
      switch (op.kind) {
        case core::OpKind::Save: saved.push_back(current); break;
        case core::OpKind::Restore:
          if (!saved.empty()) {
            current = saved.back();
            saved.pop_back();
          }
          break;
        case core::OpKind::SetFont: {
          auto e = resource("Font", op.font().name.view());
          // A name that is not found clears the font, so later strings go to the fallback instead
          // of the previous font.
          current = e ? font_for(*e) : nullptr;
          break;
        }
        case core::OpKind::ShowText:
        case core::OpKind::NextLineShowText: show(current, op.text()); break;
        case core::OpKind::NextLineShowTextSpaced: show(current, op.spaced().text); break;
        case core::OpKind::ShowTextAdjusted:
          for (const core::TextItem& item : op.items()) {
            if (item.str()) show(current, *item.str());
          }
          break;
        case core::OpKind::XObject: {
          if (depth >= kMaxDepth) break;
          auto e = resource("XObject", op.name().view());
          if (!e) break;
          auto x = src_.resolve(*e);
          if (!x || !x->as_stream()) break;
          const core::Stream& form = *x->as_stream();
          auto st = text::font::rv(src_, form.dict, "Subtype");
          if (!st || !st->is_name("Form")) break;
          auto data = core::content_stream_data_with(src_, form);
          if (!data) break;
          auto own = sub_dict(form.dict, "Resources");
          // Hands the font in force to the nested walk(), which reads current_ on entry.
          current_ = current;
          // A form without resources gets an empty level, so the pop below stays matched and
          // lookups move on to the outer levels.
          chain_.push_back(own ? std::move(*own) : core::Dict());
          walk(*data, depth + 1);
          chain_.pop_back();
          break;
        }
        default: break;
      }
    }
  }

  core::Document& doc_;
  core::Immediate src_;
  std::map<core::ObjRef, FontFacts> fonts_;
  std::set<core::ObjRef> visited_forms_;
  std::vector<core::Dict> chain_;  // resource dictionaries, outermost first
  FontFacts* current_ = nullptr;
  text::Font fallback_;
  std::string page_text_;
};

}  // namespace quorvel::test
