/*
 * Decodes the segments of an embedded JBIG2 stream into one packed page bitmap. Segments from the
 * globals and then from the page data go through one PageDecoder, which stores dictionaries,
 * tables and intermediate regions by segment number for later segments to refer to. Immediate
 * regions are combined onto the page, which is created when first needed, so the order of segments
 * affects the result. One work budget runs through the decoding, and the first error ends it.
 * Reading an image dimension from a dictionary is a separate helper.
 */
#include "core/filters/jbig2/page.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/filters/jbig2/generic.h"
#include "core/filters/jbig2/halftone.h"
#include "core/filters/jbig2/mq.h"
#include "core/filters/jbig2/refinement.h"
#include "core/filters/jbig2/symbol_dict.h"
#include "core/filters/jbig2/text_region.h"
#include "core/numeric.h"

namespace quorvel::core::filters::jbig2 {

namespace {

Jbig2Error malformed(std::string_view m) { return Jbig2Error::malformed(m); }

// Names the types whose referred-to segments are looked up. A type missing here that has no
// earlier branch in PageDecoder::decode is skipped without an error.
bool uses_references(uint8_t type) {
  switch (type) {
    case 0: case 4: case 6: case 7: case 20: case 22: case 23: case 40: case 42: case 43:
      return true;
    default:
      return false;
  }
}

// Holds the state that builds up over the segments of one page. It keeps a reference to the
// caller's work budget, which must outlive it.
class PageDecoder {
 public:
  PageDecoder(uint32_t width, uint32_t height, uint64_t& work) : width_(width), height_(height), work_(work) {}

  Jbig2Result<void> decode(const Segment& s);
  // Gives a page of zeros if no segment created one. The page is moved out, so this must be the
  // last call.
  Jbig2Result<PackedBitmap> finish() {
    if (auto p = ensure_page(0); !p) return jbig2_fail(p.error());
    return std::move(*page_);
  }

 private:
  // Only the first call sets the background; once a page exists, value is ignored. A page
  // information segment that comes after a region therefore cannot change it.
  Jbig2Result<void> ensure_page(uint8_t value) {
    if (page_) return {};
    auto p = PackedBitmap::filled(width_, height_, value);
    if (!p) return jbig2_fail(p.error());
    page_ = std::move(*p);
    return {};
  }
  // The operator is passed apart from info because a refinement can take its position from one
  // region and its operator from another.
  Jbig2Result<void> compose(const RegionInfo& info, const Bitmap& bitmap, CombineOp op) {
    if (auto p = ensure_page(0); !p) return p;
    // Offsets are unsigned in the data. Clamping keeps 0xFFFFFFFF far to the right, where a plain
    // cast would make it -1 and shift the region onto the page edge.
    page_->combine(bitmap, static_cast<int32_t>(std::min<uint32_t>(info.x, INT32_MAX)),
                   static_cast<int32_t>(std::min<uint32_t>(info.y, INT32_MAX)), op);
    return {};
  }
  Jbig2Result<void> compose_packed(const RegionInfo& info, const PackedRegion& region) {
    if (auto p = ensure_page(0); !p) return p;
    page_->combine_packed(region.rows.data(), region.stride, region.width, region.height,
                          static_cast<int32_t>(std::min<uint32_t>(info.x, INT32_MAX)),
                          static_cast<int32_t>(std::min<uint32_t>(info.y, INT32_MAX)), info.op);
    return {};
  }
  // An intermediate region is kept; an immediate one goes onto the page.
  Jbig2Result<void> place(const Segment& s, bool intermediate, Jbig2Result<std::pair<RegionInfo, Bitmap>> r) {
    if (!r) return jbig2_fail(r.error());
    if (intermediate) return retain_region(maps_.retained, s.number, Retained{r->first, std::move(r->second)}, work_);
    return compose(r->first, r->second, r->first.op);
  }
  Jbig2Result<void> refinement(const Segment& s, const Referred& refs);

  uint32_t width_, height_;
  uint64_t& work_;
  // Referred holds pointers into these maps, so an entry must not be erased or replaced while such
  // a pointer is still in use.
  DecoderMaps maps_;
  std::optional<PackedBitmap> page_;
};

Jbig2Result<void> PageDecoder::decode(const Segment& s) {
  const uint8_t t = s.type;
  if (t == 48) {
    if (s.data.size() < 19) return jbig2_fail(jerr::Truncated{});
    // Only the default pixel, bit 2 of the flags byte, is taken from this segment; the page size
    // is the one given to the constructor.
    return ensure_page((s.data[16] >> 2) & 1);
  }
  if (t == 53) {
    auto table = parse_tables_segment(s.data, work_);
    if (!table) return jbig2_fail(table.error());
    maps_.tables.insert_or_assign(s.number, std::move(*table));
    return {};
  }
  if (t == 38 || t == 39) {
    // An immediate region goes onto the page from packed rows, never
    // taking a byte a pixel.
    auto g = parse_generic_region_segment(s);
    if (!g) return jbig2_fail(g.error());
    auto r = decode_generic_segment_packed(*g, work_);
    if (!r) return jbig2_fail(r.error());
    return compose_packed(g->info, *r);
  }
  if (t == 36) return place(s, true, decode_generic_region_segment(s, work_));
  if (t == 16) {
    auto out = decode_pattern_dictionary(s.data, work_);
    if (!out) return jbig2_fail(out.error());
    maps_.patterns.insert_or_assign(s.number, std::move(*out));
    return {};
  }
  if (!uses_references(t)) return {};  // end of page, stripe or file, profiles, extensions
  if ((t == 42 || t == 43)) {
    // A refinement with no retained region reads the page itself, so the page must exist even if
    // nothing has been drawn yet.
    if (auto p = ensure_page(0); !p) return p;
  }
  auto refs = gather_referred_to(maps_, s.referred, work_);
  if (!refs) return jbig2_fail(refs.error());
  switch (t) {
    case 0: {
      // A symbol dictionary can go on from the contexts kept by the last dictionary it refers to.
      // The pointer stays null if there is none or it kept no contexts.
      const SymbolContexts* inherited = nullptr;
      if (refs->last_dictionary)
        if (auto it = maps_.symbol_contexts.find(*refs->last_dictionary); it != maps_.symbol_contexts.end())
          inherited = &it->second;
      auto out = decode_symbol_dictionary(s.data, refs->symbols, refs->tables, work_, inherited);
      if (!out) return jbig2_fail(out.error());
      maps_.symbols.insert_or_assign(s.number, std::move(out->exported));
      if (out->retained) {
        maps_.symbol_contexts.insert_or_assign(s.number, std::move(*out->retained));
      } else {
        // Contexts stored earlier under the same segment number would otherwise be passed on with
        // the new dictionary.
        maps_.symbol_contexts.erase(s.number);
      }
      return {};
    }
    case 4: case 6: case 7:
      return place(s, t == 4, decode_text_region(s.data, refs->symbols, refs->tables, work_));
    case 20: case 22: case 23:
      if (refs->patterns.size() != 1) return jbig2_fail(malformed("halftone region must name exactly one pattern dictionary"));
      return place(s, t == 20, decode_halftone_region(s.data, *refs->patterns[0], work_));
    default:
      return refinement(s, *refs);
  }
}

// Refines either a retained region or, for immediate types only, the page itself. A retained
// region is used up: it is erased once its refinement has been decoded.
Jbig2Result<void> PageDecoder::refinement(const Segment& s, const Referred& refs) {
  if (s.type == 40) {
    if (refs.regions.size() != 1)
      return jbig2_fail(malformed("intermediate refinement region must name exactly one retained region"));
    const auto [number, region] = refs.regions[0];
    auto r = decode_refinement_region_segment(s.data, &region->bitmap, work_);
    if (!r) return jbig2_fail(r.error());
    // Copied before the erase, because region points into the map entry. The result is stored with
    // the position of the region it refines, not with the one in its own header.
    const RegionInfo info = region->info;
    maps_.retained.erase(number);
    return retain_region(maps_.retained, s.number, Retained{info, std::move(r->second)}, work_);
  }
  if (refs.regions.size() > 1) return jbig2_fail(malformed("refinement region names more than one retained region"));
  if (refs.regions.size() == 1) {
    const auto [number, region] = refs.regions[0];
    auto r = decode_refinement_region_segment(s.data, &region->bitmap, work_);
    if (!r) return jbig2_fail(r.error());
    // The position comes from the retained region and the operator from the refinement segment. As
    // above, the copy must be made before the erase.
    RegionInfo at = region->info;
    maps_.retained.erase(number);
    return compose(at, r->second, r->first.op);
  }
  // No retained region: the reference is the page under the region.
  auto info = parse_region_info(s.data);
  if (!info) return jbig2_fail(info.error());
  // The header is parsed here only to find the area to cut out, and the segment decoder parses it
  // again. The page changes only in compose, after the refinement has been decoded from the
  // window.
  auto window = page_->window(info->x, info->y, info->width, info->height);
  if (!window) return jbig2_fail(window.error());
  auto r = decode_refinement_region_segment(s.data, &*window, work_);
  if (!r) return jbig2_fail(r.error());
  return compose(r->first, r->second, r->first.op);
}


}  // namespace

// Sorts the referred-to segments by what they supply. The maps are tried in a fixed order, so a
// number present in several counts as symbols first, then table, pattern dictionary and retained
// region; a number found in none is an error. The result points into maps and copies no bitmaps.
Jbig2Result<Referred> gather_referred_to(const DecoderMaps& maps, std::span<const uint32_t> referred, uint64_t& work) {
  Referred out;
  for (uint32_t n : referred) {
    if (auto it = maps.symbols.find(n); it != maps.symbols.end()) {
      // The limit applies to the sum over all dictionaries and is tested before any pointer of
      // this one is added.
      if (out.symbols.size() + it->second.size() > 65536) return jbig2_fail(malformed("symbol count exceeds the limit"));
      if (auto c = charge(work, it->second.size()); !c) return jbig2_fail(c.error());
      for (const Bitmap& b : it->second) out.symbols.push_back(&b);
      // Overwritten by each symbol dictionary in turn, so it ends as the last one in the list.
      out.last_dictionary = n;
    } else if (auto tt = maps.tables.find(n); tt != maps.tables.end()) {
      out.tables.push_back(&tt->second);
    } else if (auto pt = maps.patterns.find(n); pt != maps.patterns.end()) {
      out.patterns.push_back(&pt->second);
    } else if (auto rt = maps.retained.find(n); rt != maps.retained.end()) {
      out.regions.emplace_back(n, &rt->second);
    } else {
      return jbig2_fail(malformed("referred-to segment supplies no symbols, patterns, table, or retained region"));
    }
  }
  return out;
}

// Charges for the bitmap before storing it, so that kept regions count against the budget too. On
// failure the map is unchanged; on success an older region of the same number is replaced.
Jbig2Result<void> retain_region(std::map<uint32_t, Retained>& retained, uint32_t number, Retained region,
                                uint64_t& work) {
  if (auto c = charge(work, bitmap_cost(region.bitmap.width(), region.bitmap.height())); !c) return c;
  retained.insert_or_assign(number, std::move(region));
  return {};
}

// Splits a generic region segment into its header fields and coded bytes without decoding pixels.
// The coded span views the segment's data, which must stay alive while it is used.
Jbig2Result<GenericSegment> parse_generic_region_segment(const Segment& s) {
  const auto data = s.data;
  auto info = parse_region_info(data);
  if (!info) return jbig2_fail(info.error());
  if (data.size() < 18) return jbig2_fail(jerr::Truncated{});
  const uint8_t flags = data[17];
  if (flags > 15) return jbig2_fail(malformed("reserved generic region flag bits"));
  GenericSegment g;
  g.info = *info;
  g.mmr = flags & 1;
  g.params.gb_template = (flags >> 1) & 3;
  g.params.tpgdon = (flags >> 3) & 1;
  size_t pos = 18;
  if (!g.mmr) {
    // Template 0 has four adaptive pixels and the others one, each as two signed bytes: 0x03 0xFF
    // means (3, -1). Coded data thus starts at byte 26 for template 0, at 20 for the others, and
    // at 18 for MMR, which has none.
    const size_t n = g.params.gb_template == 0 ? 4 : 1;
    if (data.size() < pos + 2 * n) return jbig2_fail(jerr::Truncated{});
    for (size_t k = 0; k < n; ++k)
      g.params.at[k] = {static_cast<int8_t>(data[pos + 2 * k]), static_cast<int8_t>(data[pos + 2 * k + 1])};
    pos += 2 * n;
  }
  g.height = info->height;
  // When the length was not known in advance, the row count is in the last four bytes. It replaces
  // the header's height for decoding, while info keeps the header's value.
  if (!s.length_known) {
    if (data.size() < pos + 4) return jbig2_fail(jerr::Truncated{});
    g.height = read_be32(data, data.size() - 4);
  }
  g.coded = data.subspan(pos);
  return g;
}

namespace {

// The checks an MMR region passes before its rows are decoded.
Jbig2Result<void> check_mmr(const GenericSegment& g, uint64_t& work) {
  if (g.info.width == 0) return jbig2_fail(malformed("an image with no columns"));
  if (g.info.width > 65536 || g.height > 65536) return jbig2_fail(jerr::TooLarge{g.info.width, g.height});
  if (g.height == 0) {
    // No rows is an error either way, but the charge comes first, so a used-up budget is reported
    // in its place.
    if (auto c = charge(work, bitmap_cost(g.info.width, 0)); !c) return jbig2_fail(c.error());
    return jbig2_fail(malformed("MMR region of no rows"));
  }
  return {};
}

}  // namespace

Jbig2Result<PackedRegion> decode_generic_segment_packed(const GenericSegment& g, uint64_t& work) {
  Jbig2Result<ByteVec> rows = ByteVec{};
  if (g.mmr) {
    if (auto c = check_mmr(g, work); !c) return jbig2_fail(c.error());
    rows = decode_mmr_region_packed(g.coded, work, g.info.width, g.height);
  } else {
    MqDecoder mq(g.coded);
    MqContexts cx(65536);
    rows = decode_generic_region_packed(mq, cx, work, g.info.width, g.height, g.params);
  }
  if (!rows) return jbig2_fail(rows.error());
  // The stride rounds up to whole bytes: a width of 10 gives 17 / 8 = 2. Widening before the + 7
  // keeps the largest widths from wrapping.
  return PackedRegion{std::move(*rows), (size_t{g.info.width} + 7) / 8, g.info.width, g.height};
}

// Takes the same two paths as the packed variant but yields a Bitmap, the form in which an
// intermediate region is retained and later serves as a refinement's reference.
Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_generic_region_segment(const Segment& s, uint64_t& work) {
  auto g = parse_generic_region_segment(s);
  if (!g) return jbig2_fail(g.error());
  Jbig2Result<Bitmap> b = Bitmap{};
  if (g->mmr) {
    if (auto c = check_mmr(*g, work); !c) return jbig2_fail(c.error());
    b = decode_mmr_region(g->coded, work, g->info.width, g->height);
  } else {
    MqDecoder mq(g->coded);
    MqContexts cx(65536);
    b = decode_generic_region(mq, cx, work, g->info.width, g->height, g->params, nullptr);
  }
  if (!b) return jbig2_fail(b.error());
  return std::pair{g->info, std::move(*b)};
}

// The reference bitmap is borrowed and must stay alive during the call. It is used at offset 0, 0,
// so its top-left pixel lines up with that of the region.
Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_refinement_region_segment(std::span<const uint8_t> data,
                                                                            const Bitmap* reference, uint64_t& work) {
  auto info = parse_region_info(data);
  if (!info) return jbig2_fail(info.error());
  if (data.size() < 18) return jbig2_fail(jerr::Truncated{});
  const uint8_t flags = data[17];
  if (flags > 3) return jbig2_fail(malformed("reserved refinement region flag bits"));
  RefineParams rp;
  rp.gr_template = flags & 1;
  rp.tpgron = (flags >> 1) & 1;
  size_t pos = 18;
  // Only template 0 carries adaptive pixels, two pairs of signed bytes, so its coded data starts
  // at byte 22 instead of 18.
  if (rp.gr_template == 0) {
    if (data.size() < 22) return jbig2_fail(jerr::Truncated{});
    rp.ra1x = static_cast<int8_t>(data[18]);
    rp.ra1y = static_cast<int8_t>(data[19]);
    rp.ra2x = static_cast<int8_t>(data[20]);
    rp.ra2y = static_cast<int8_t>(data[21]);
    pos = 22;
  }
  MqDecoder mq(data.subspan(pos));
  MqContexts cx(8192);
  auto b = decode_refinement_region(mq, cx, work, info->width, info->height, Reference{reference, 0, 0}, rp);
  if (!b) return jbig2_fail(b.error());
  return std::pair{*info, std::move(*b)};
}

std::span<const uint8_t> without_file_header(std::span<const uint8_t> data) {
  // T.88 D.4.1: the ID string, a flags byte, and the page count unless
  // flags bit 1 says it is unknown. Sequential files (flags bit 0) continue
  // with segments as the embedded organisation has them.
  static constexpr uint8_t kId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() < 9 || !std::equal(kId, kId + 8, data.begin()) || !(data[8] & 1)) return data;
  // Eight ID bytes and the flags make 9, and a known page count adds 4. Data that ends inside this
  // header is returned whole and left to the segment parser.
  const size_t header = (data[8] & 2) ? 9 : 13;
  return data.size() < header ? data : data.subspan(header);
}

Jbig2Result<PackedBitmap> decode_embedded_within(std::span<const uint8_t> globals, std::span<const uint8_t> data,
                                           uint32_t width, uint32_t height, uint64_t& work) {
  auto gsegs = parse_embedded(globals);
  if (!gsegs) return jbig2_fail(gsegs.error());
  // Some writers put a whole sequential JBIG2 file in the stream.
  auto psegs = parse_embedded(without_file_header(data));
  if (!psegs) return jbig2_fail(psegs.error());
  PageDecoder dec(width, height, work);
  // Globals go first so that their dictionaries and tables are in the maps when page segments
  // refer to them. Both lists were parsed before this point, so a parse error in either comes
  // ahead of any decoding.
  for (const auto* list : {&*gsegs, &*psegs})
    for (const Segment& s : *list)
      if (auto r = dec.decode(s); !r) return jbig2_fail(r.error());
  return dec.finish();
}

Result<uint32_t> dimension(const Dict& dict, std::string_view key, Resolve& resolver) {
  // The two usual keys are mapped to literals, whose storage lasts as long as the program; another
  // key is passed on as the caller's own view.
  const std::string_view static_key = key == "Width" ? "Width" : key == "Height" ? "Height" : key;
  const Object* o = dict.get(key);
  std::optional<Object> resolved;
  if (o != nullptr && o->as_ref()) {
    resolved = resolver.resolve_ref(o->as_ref()->num, o->as_ref()->gen);
    // The resolved object is held in a local so that o stays valid below. A reference that does
    // not resolve is treated like a missing key.
    o = resolved ? &*resolved : nullptr;
  }
  std::optional<int64_t> v;
  std::string shown;
  if (o != nullptr) {
    if (auto i = o->as_int()) {
      v = *i;
      shown = fmt::format("{}", *i);
    } else if (auto d = o->as_real(); d && std::isfinite(*d)) {
      // NaN and infinity never get here and end as a missing key. The text keeps the number as
      // written, so the error can show it before conversion.
      v = saturating_cast<int64_t>(*d);
      shown = fmt::format("{}", *d);
    }
  }
  if (!v) return fail(err::MissingKey{static_key});
  // This range makes the cast below exact: 0 and negative values fail, as does anything above
  // 4294967295.
  if (*v < 1 || *v > UINT32_MAX) return fail(Error::decode(fmt::format("JBIG2 image /{} of {} is not a pixel count", key, shown)));
  return static_cast<uint32_t>(*v);
}

}  // namespace quorvel::core::filters::jbig2
