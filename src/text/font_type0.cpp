// Font::load_type0: composite fonts (ISO 32000-1 9.7): the first descendant
// CIDFont, the encoding CMap and writing mode, the character collection,
// /DW, /W, /DW2 and /W2.

#include <limits>

#include "core/cmap/type0_encoding.h"
#include "core/numeric.h"
#include "core/utf8.h"
#include "text/font.h"

namespace quorvel::text {
namespace {

using font::rv;

constexpr uint64_t kMaxCid = std::numeric_limits<uint32_t>::max();
// One range entry sets first through first + 65535 at most.
constexpr uint64_t kRangeSpan = 65535;

std::optional<core::Dict> load_descendant(core::ObjectSource& source, const core::Dict& font) {
  auto list = rv(source, font, "DescendantFonts");
  if (!list || !list->as_array() || list->as_array()->empty()) return std::nullopt;
  auto first = source.resolve(list->as_array()->front());
  if (!first || !first->dict_of()) return std::nullopt;
  return *first->dict_of();
}

// A CID from /W or /W2: negative counts as 0, beyond 32 bits as the last CID.
uint32_t cid_of(int64_t v) { return core::saturating_cast<uint32_t>(v); }

std::vector<core::Object> resolved_all(core::ObjectSource& source, const core::Array& a) {
  std::vector<core::Object> out;
  out.reserve(a.size());
  for (const core::Object& o : a) {
    auto r = source.resolve(o);
    out.push_back(r ? std::move(*r) : core::Object());
  }
  return out;
}

std::optional<float> number_f32(const core::Object& o) {
  if (auto n = o.as_number()) return core::narrow_f32(*n);
  return std::nullopt;
}

// Sets CIDs and counts them against the font's budget.
struct Setter {
  WidthMap& out;
  uint64_t budget;
  uint64_t used = 0;
  bool spent() const { return used >= budget; }
  void set(uint64_t cid, float w) {
    out.set(static_cast<uint32_t>(cid), w);
    ++used;
  }
  // first through min(max(last, first), first + 65535).
  void range(uint32_t first, uint32_t last, float w) {
    uint64_t end = std::min<uint64_t>(std::max(last, first), std::min(kMaxCid, uint64_t{first} + kRangeSpan));
    for (uint64_t cid = first; cid <= end && !spent(); ++cid) set(cid, w);
  }
};

// The one walk of /W and /W2. In the array form c [...], entry k of every
// `stride` elements belongs to CID c + k (/W2 lists w1y v1x v1y triples and
// keeps only w1y); the range form c_first c_last w ... spans `range_step`
// elements, its w at the third.
void scan_cid_array(core::ObjectSource& source, const core::Array& array, WidthMap& out, uint64_t budget,
                    size_t stride, size_t range_step) {
  const std::vector<core::Object> list = resolved_all(source, array);
  Setter set{out, budget};
  size_t i = 0;
  while (i < list.size() && !set.spent()) {
    auto first_v = list[i].as_int();
    if (!first_v) {
      ++i;
      continue;
    }
    const uint32_t first = cid_of(*first_v);
    if (i + 1 >= list.size()) return;
    const core::Object& next = list[i + 1];
    if (const core::Array* inner = next.as_array()) {
      for (uint64_t k = 0; k * stride < inner->size() && !set.spent(); ++k) {
        if (first + k > kMaxCid) break;
        auto item = source.resolve((*inner)[k * stride]);
        if (!item) continue;
        if (auto v = number_f32(*item)) set.set(first + k, *v);
      }
      i += 2;
    } else if (next.as_number()) {
      const uint32_t last = next.as_int() ? cid_of(*next.as_int()) : first;
      if (i + 2 < list.size()) {
        if (auto v = number_f32(list[i + 2])) set.range(first, last, *v);
      }
      i += range_step;
    } else {
      ++i;
    }
  }
}

}  // namespace

void Font::parse_cid_widths(core::ObjectSource& source, const core::Array& w, WidthMap& out, uint64_t budget) {
  scan_cid_array(source, w, out, budget, 1, 3);
}

void Font::parse_cid_vwidths(core::ObjectSource& source, const core::Array& w2, WidthMap& out, uint64_t budget) {
  scan_cid_array(source, w2, out, budget, 3, 5);
}

Font Font::load_type0(core::ObjectSource& source, const core::Dict& font, std::optional<ToUnicode> to_unicode) {
  Font out;
  out.to_unicode = std::move(to_unicode);
  out.simple = false;
  out.default_width = 1000.0f;
  out.default_vertical_advance = -1000.0f;

  const core::cmap::Type0Encoding enc = core::cmap::type0_encoding(source, font);
  out.encoding_cmap = enc.cmap;
  out.vertical = enc.vertical;
  out.usable = enc.recognised;

  std::optional<core::Dict> cid_font = load_descendant(source, font);
  std::optional<std::string> ordering;
  if (cid_font) {
    if (auto dw = rv(source, *cid_font, "DW"); dw && dw->as_number()) out.default_width = core::narrow_f32(*dw->as_number());
    if (auto w = rv(source, *cid_font, "W"); w && w->as_array()) parse_cid_widths(source, *w->as_array(), out.widths);
    if (auto dw2 = rv(source, *cid_font, "DW2"); dw2 && dw2->as_array() && dw2->as_array()->size() >= 2) {
      // The second element is read as written: a reference there is not followed.
      if (auto v = (*dw2->as_array())[1].as_number()) out.default_vertical_advance = core::narrow_f32(*v);
    }
    if (auto w2 = rv(source, *cid_font, "W2"); w2 && w2->as_array()) {
      parse_cid_vwidths(source, *w2->as_array(), out.vertical_widths);
    }
    if (auto info = rv(source, *cid_font, "CIDSystemInfo"); info && info->dict_of()) {
      if (auto ord = rv(source, *info->dict_of(), "Ordering"); ord && ord->as_string()) {
        const core::ByteVec& b = *ord->as_string();
        if (core::is_valid_utf8(b)) ordering.emplace(b.begin(), b.end());
      }
    }
  }
  out.style = style_of(source, font, cid_font ? *cid_font : font);

  out.space_code = std::nullopt;
  if (out.encoding_cmap) {
    for (const core::cmap::Codespace& cs : out.encoding_cmap->codespaces()) {
      if (cs.len == 1 && cs.low[0] <= 0x20 && cs.high[0] >= 0x20) {
        out.space_code = 32;
        break;
      }
    }
  }
  if (ordering) out.collection_map = core::cmap::cid_to_unicode(*ordering);
  // A /ToUnicode that is no stream or maps nothing is as if absent; without
  // a collection either, the embedded program is the one source left.
  if (!out.to_unicode && !out.collection_map && cid_font) out.program_text = ProgramText::load(source, *cid_font);
  return out;
}

}  // namespace quorvel::text
