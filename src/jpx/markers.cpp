/*
 * Parses a JPEG 2000 codestream into a main header, a list of tile-parts and warnings, then works
 * out which settings and bytes belong to a tile. parse_codestream reads the main header up to the
 * first SOT, then alternates between scanning a tile-part header and cutting out the body that
 * Psot delimits. An error in the main header fails the parse, while later damage ends the list
 * early with a warning. Grouping the tile-parts comes next, and merging their overrides must
 * precede effective_params. Bodies are views into the input, which must outlive the parsed result.
 */
#include "jpx/markers.h"

#include <algorithm>

namespace quorvel::jpx {

namespace {

// The codes share the high byte FF, which the header loops test before they switch on a marker.
constexpr uint16_t SOC = 0xFF4F, SIZ = 0xFF51, COD = 0xFF52, COC = 0xFF53, TLM = 0xFF55, PLM = 0xFF57,
                   PLT = 0xFF58, QCD = 0xFF5C, QCC = 0xFF5D, RGN = 0xFF5E, POC = 0xFF5F, PPM = 0xFF60,
                   PPT = 0xFF61, CRG = 0xFF63, COM = 0xFF64, SOT = 0xFF90, SOP = 0xFF91, EPH = 0xFF92,
                   SOD = 0xFF93, EOC = 0xFFD9;

// FF30..FF3F are reserved markers without a segment (T.800 A.1.4).
bool segmentless(uint16_t m) { return m >= 0xFF30 && m <= 0xFF3F; }

// Keeps at most one entry per component, so a list never grows past csiz. Within one header the
// last segment wins, unlike merge_tile_overrides, where the earliest tile-part wins. With csiz =
// 3, an entry for component 3 is dropped with a note.
template <class T>
void record_override(std::vector<T>& list, T item, uint16_t csiz, std::string_view label, std::string_view marker,
                     Warnings& warnings) {
  if (item.component >= csiz) {
    warnings.push_back(JpxWarning::note(
        cat(label, ": ", marker, " for component ", item.component, " beyond Csiz = ", csiz, " dropped")));
    return;
  }
  for (T& held : list) {
    if (held.component == item.component) {
      warnings.push_back(
          JpxWarning::note(cat(label, ": duplicate ", marker, " for component ", item.component, "; the last wins")));
      held = std::move(item);
      return;
    }
  }
  list.push_back(std::move(item));
}

// A segment parser applied to the payload read under the marker's name.
template <class F>
auto with_segment(Reader& r, std::string_view label, F&& parse) -> decltype(parse(ByteSpan{})) {
  // The payload is taken from r before parse runs, so r already stands at the next marker whatever
  // the parser makes of the bytes. The return type is the parser's own, and a bad segment length
  // is reported through it too.
  auto payload = segment_payload(r, label);
  if (!payload) return std::unexpected(payload.error());
  return parse(*payload);
}

// Stable order by the Zppm/Zppt index byte. std::sort on (index, position)
// keeps equal indexes in their order without std::stable_sort's buffer.
template <class T>
std::vector<T> sorted_by_index(std::span<const T> items) {
  // Positions are sorted instead of the items. Index bytes 2, 0, 2 give the order 1, 0, 2, so the
  // two equal ones keep their sequence.
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return items[a].index != items[b].index ? items[a].index < items[b].index : a < b;
  });
  std::vector<T> out;
  out.reserve(items.size());
  for (size_t i : order) out.push_back(items[i]);
  return out;
}

// Returns null when the component has no entry. The pointer refers into the list and is invalid
// once the list grows.
template <class T>
const T* find_component(const std::vector<T>& list, uint16_t c) {
  for (const T& e : list)
    if (e.component == c) return &e;
  return nullptr;
}

// COC, QCC and RGN: parse the segment and enter it for its component.
std::expected<void, JpxError> component_segment(Reader& r, uint16_t m, uint16_t csiz, std::string_view label,
                                                std::vector<Coc>& coc, std::vector<Qcc>& qcc, std::vector<Rgn>& rgn,
                                                Warnings& warnings) {
  // The last branch takes any marker that is neither COC nor QCC as RGN, so callers must pass only
  // those three.
  std::string_view name = marker_name(m);
  auto payload = segment_payload(r, name);
  if (!payload) return std::unexpected(payload.error());
  if (m == COC) {
    auto e = parse_coc(*payload, csiz);
    if (!e) return std::unexpected(e.error());
    record_override(coc, std::move(*e), csiz, label, name, warnings);
  } else if (m == QCC) {
    auto e = parse_qcc(*payload, csiz);
    if (!e) return std::unexpected(e.error());
    record_override(qcc, std::move(*e), csiz, label, name, warnings);
  } else {
    auto e = parse_rgn(*payload, csiz, warnings);
    if (!e) return std::unexpected(e.error());
    // parse_rgn yields an empty optional for a reserved style, which has already been noted and
    // leaves no entry.
    if (*e) record_override(rgn, **e, csiz, label, name, warnings);
  }
  return {};
}

}  // namespace

std::string_view marker_name(uint16_t code) {
  switch (code) {
    case SOC: return "SOC";
    case SIZ: return "SIZ";
    case COD: return "COD";
    case COC: return "COC";
    case TLM: return "TLM";
    case PLM: return "PLM";
    case PLT: return "PLT";
    case QCD: return "QCD";
    case QCC: return "QCC";
    case RGN: return "RGN";
    case POC: return "POC";
    case PPM: return "PPM";
    case PPT: return "PPT";
    case CRG: return "CRG";
    case COM: return "COM";
    case SOT: return "SOT";
    case SOP: return "SOP";
    case EPH: return "EPH";
    case SOD: return "SOD";
    case EOC: return "EOC";
    default: return "unknown marker";
  }
}

// The length field counts its own two bytes, so a length of 10 leaves a payload of 8. It is
// checked against 2 before the subtraction, which would otherwise wrap. A length of exactly 2
// gives an empty payload, and each parser has to handle that itself.
JpxResult<ByteSpan> segment_payload(Reader& r, std::string_view label) {
  if (!r.has(2)) return truncated(label);
  uint16_t len = r.u16();
  if (len < 2) return malformed(cat(label, ": segment length ", len, " below the 2-byte minimum (A.1.2)"));
  if (!r.has(len - 2u)) return truncated(label);
  return r.take(len - 2u);
}

// Up to 256 components, the indexes 0 to 255 fit one byte; above that they take two. The caller
// must have checked that the bytes are there.
uint16_t component_index(Reader& r, uint16_t csiz) { return csiz <= 256 ? r.u8() : r.u16(); }

// Establishes the facts the geometry code divides and subtracts by: nonzero tile sizes and
// subsampling factors, a non-empty image area, and a tile offset not beyond the image offset. An
// unfamiliar Rsiz only earns a note, while a broken grid is an error.
JpxResult<Siz> parse_siz(ByteSpan payload, uint16_t max_components, Warnings& warnings) {
  Reader r(payload);
  Siz s;
  if (!r.has(2)) return truncated("SIZ");
  s.rsiz = r.u16();
  if (s.rsiz > 2) warnings.push_back(JpxWarning::note(cat("SIZ: reserved Rsiz capability ", s.rsiz, " (Table A.10)")));
  if (!r.has(32)) return truncated("SIZ");
  s.xsiz = r.u32();
  s.ysiz = r.u32();
  s.xosiz = r.u32();
  s.yosiz = r.u32();
  s.xtsiz = r.u32();
  s.ytsiz = r.u32();
  s.xtosiz = r.u32();
  s.ytosiz = r.u32();
  if (s.xsiz == 0 || s.ysiz == 0 || s.xtsiz == 0 || s.ytsiz == 0)
    return malformed("SIZ: zero grid or tile dimension (Table A.9)");
  if (s.xosiz >= s.xsiz || s.yosiz >= s.ysiz) return malformed("SIZ: image offset leaves an empty image area (A.5.1)");
  if (s.xtosiz > s.xosiz || s.ytosiz > s.yosiz)
    return malformed("SIZ: tile offset beyond the image offset (Equation (B-3))");
  // The sums are 64-bit because two 32-bit values can exceed 2^32. With a tile offset of 0, a tile
  // width of 100 and an image offset of 100, the first tile ends exactly where the image begins
  // and is rejected.
  if (uint64_t{s.xtosiz} + s.xtsiz <= s.xosiz || uint64_t{s.ytosiz} + s.ytsiz <= s.yosiz)
    return malformed("SIZ: the first tile misses the image area (Equation (B-4))");
  if (!r.has(2)) return truncated("SIZ");
  uint16_t csiz = r.u16();
  if (csiz == 0 || csiz > 16384) return malformed(cat("SIZ: Csiz ", csiz, " outside 1..=16384 (Table A.9)"));
  // The caller's limit is applied before any storage is reserved for the components.
  if (csiz > max_components)
    return std::unexpected(JpxError::limit("max_components", csiz, max_components));
  // This exact match is what lets the loop below read three bytes per component without further
  // bounds checks.
  if (r.left() != 3u * csiz) return malformed(cat("SIZ: Lsiz disagrees with Csiz ", csiz, " (Equation (A-1))"));
  s.components.reserve(csiz);
  for (uint16_t i = 0; i < csiz; ++i) {
    uint8_t ssiz = r.u8();
    SizComponent c;
    // The top bit is the sign and the rest is the precision minus one, so 0x87 means signed with 8
    // bits.
    c.is_signed = (ssiz & 0x80) != 0;
    unsigned field = ssiz & 0x7F;
    if (field >= 38) return malformed(cat("SIZ: Ssiz precision ", field + 1, " beyond 38 bits (Table A.11)"));
    c.precision = static_cast<uint8_t>(field + 1);
    c.xrsiz = r.u8();
    c.yrsiz = r.u8();
    if (c.xrsiz == 0 || c.yrsiz == 0) return malformed("SIZ: zero XRsiz or YRsiz (Table A.9)");
    s.components.push_back(c);
  }
  return s;
}

// Shared by COD and COC, whose own flag byte tells whether precinct sizes follow. Bytes left over
// are not judged here; both callers check that the reader is empty afterwards.
JpxResult<ComponentCoding> parse_coding_style(Reader& r, bool precincts_flag, std::string_view label) {
  ComponentCoding c;
  if (!r.has(1)) return truncated(label);
  c.levels = r.u8();
  if (c.levels > 32) return malformed(cat(label, ": ", c.levels, " decomposition levels above 32 (Table A.15)"));
  if (!r.has(2)) return truncated(label);
  uint8_t w = r.u8(), h = r.u8();
  if (w > 8 || h > 8) return malformed(cat(label, ": code-block exponent offset above 8 (Table A.18)"));
  // The stored offsets are 2 below the real exponents, so w = 4 and h = 4 mean 64 by 64, or 4096
  // samples. That is the largest area allowed, although one side alone may reach 1024.
  if (w + h > 8) return malformed(cat(label, ": code-block area above 4096 samples (Table A.18)"));
  c.xcb = static_cast<uint8_t>(w + 2);
  c.ycb = static_cast<uint8_t>(h + 2);
  if (!r.has(1)) return truncated(label);
  c.style = r.u8();
  if (!r.has(1)) return truncated(label);
  c.transformation = r.u8();
  if (c.transformation > 1) return malformed(cat(label, ": reserved transformation ", c.transformation, " (Table A.20)"));
  // Without the flag the list stays empty, and level_shape then falls back to exponents of 15.
  if (precincts_flag) {
    if (!r.has(c.levels + 1u)) return truncated(label);
    c.precincts.reserve(c.levels + 1u);
    for (unsigned level = 0; level <= c.levels; ++level) {
      uint8_t b = r.u8();
      // The low half of the byte is the horizontal exponent and the high half the vertical one:
      // 0x54 gives ppx = 4 and ppy = 5.
      PrecinctExponents p{static_cast<uint8_t>(b & 0x0F), static_cast<uint8_t>(b >> 4)};
      // Above level 0 level_shape subtracts one from these exponents, so a zero would wrap to 255
      // in its 8-bit fields.
      if (level > 0 && (p.ppx == 0 || p.ppy == 0))
        return malformed(cat(label, ": zero precinct exponent above resolution 0 (Table A.21)"));
      c.precincts.push_back(p);
    }
  }
  return c;
}

// Bit 0 of the first byte is not stored; it only decides whether parse_coding_style reads precinct
// sizes. The fields outside the coding member hold for the whole tile, which is why a COC cannot
// change them.
JpxResult<Cod> parse_cod(ByteSpan payload) {
  Reader r(payload);
  Cod cod;
  if (!r.has(2)) return truncated("COD");
  uint8_t scod = r.u8();
  cod.sop = (scod & 2) != 0;
  cod.eph = (scod & 4) != 0;
  cod.progression = r.u8();
  if (cod.progression > 4) return malformed(cat("COD: reserved progression order ", cod.progression, " (Table A.16)"));
  if (!r.has(2)) return truncated("COD");
  cod.layers = r.u16();
  if (cod.layers == 0) return malformed("COD: zero layers (Table A.14)");
  if (!r.has(1)) return truncated("COD");
  cod.mct = r.u8();
  if (cod.mct >= 2) return malformed(cat("COD: reserved component transformation ", cod.mct, " (Table A.17)"));
  auto coding = parse_coding_style(r, (scod & 1) != 0, "COD");
  if (!coding) return std::unexpected(coding.error());
  cod.coding = std::move(*coding);
  if (r.left() != 0) return malformed(cat("COD: ", r.left(), " bytes after SPcod (Equation (A-2))"));
  return cod;
}

JpxResult<Coc> parse_coc(ByteSpan payload, uint16_t csiz) {
  Reader r(payload);
  Coc coc;
  // One or two bytes of component index plus the style byte. The index itself is not compared with
  // csiz here; record_override does that and drops entries beyond it.
  if (!r.has(csiz <= 256 ? 2 : 3)) return truncated("COC");
  coc.component = component_index(r, csiz);
  uint8_t scoc = r.u8();
  auto coding = parse_coding_style(r, (scoc & 1) != 0, "COC");
  if (!coding) return std::unexpected(coding.error());
  coc.coding = std::move(*coding);
  if (r.left() != 0) return malformed(cat("COC: ", r.left(), " bytes after SPcoc (Equation (A-3))"));
  return coc;
}

// Reads to the end of r, so the reader must cover just the one segment. The level count is not
// known here, and the step list keeps whatever length the segment gives it.
JpxResult<Quantization> parse_quantization(Reader& r, std::string_view label) {
  if (!r.has(1)) return truncated(label);
  uint8_t sqcd = r.u8();
  Quantization q;
  // The top three bits are guard bits and the low five select the style, so 0x42 means 2 guard
  // bits and style 2.
  q.guard_bits = static_cast<uint8_t>(sqcd >> 5);
  // Packs a 5-bit exponent above an 11-bit mantissa: the bytes 0x48 0x03 give exponent 9 and
  // mantissa 3. It reads two bytes unchecked, so each use below tests for them first.
  auto step = [&r] {
    uint8_t hi = r.u8(), lo = r.u8();
    return QuantStep{static_cast<uint16_t>((hi & 7) << 8 | lo), static_cast<uint8_t>(hi >> 3)};
  };
  switch (sqcd & 0x1F) {
    case 0: {
      if (!r.has(1)) return malformed(cat(label, ": no reversible step sizes (Equation (A-4))"));
      quant::NoQuantization n;
      // Reversible coding stores one byte per band with the exponent in its upper five bits, so
      // the bytes left give the exact count.
      n.exponents.reserve(r.left());
      while (r.has(1)) n.exponents.push_back(static_cast<uint8_t>(r.u8() >> 3));
      q.style = std::move(n);
      break;
    }
    case 1:
      if (!r.has(2)) return truncated(label);
      if (r.left() > 2) return malformed(cat(label, ": trailing bytes after the step size (Equation (A-4))"));
      q.style = quant::ScalarDerived{step()};
      break;
    case 2: {
      // Refusing an odd length ensures the loop below consumes the list completely, with no half
      // step left behind.
      if (r.left() == 0 || r.left() % 2 != 0)
        return malformed(cat(label, ": ragged expounded step-size list (Equation (A-4))"));
      quant::ScalarExpounded e;
      e.steps.reserve(r.left() / 2);
      while (r.has(2)) e.steps.push_back(step());
      q.style = std::move(e);
      break;
    }
    default: return malformed(cat(label, ": reserved quantization style ", sqcd & 0x1F, " (Table A.28)"));
  }
  return q;
}

JpxResult<Qcc> parse_qcc(ByteSpan payload, uint16_t csiz) {
  Reader r(payload);
  if (!r.has(csiz <= 256 ? 1 : 2)) return truncated("QCC");
  Qcc qcc;
  qcc.component = component_index(r, csiz);
  auto q = parse_quantization(r, "QCC");
  if (!q) return std::unexpected(q.error());
  qcc.quant = std::move(*q);
  return qcc;
}

// There are three outcomes: an error for a wrong length, an empty optional for a reserved style,
// and a usable entry. The middle case lets the caller carry on as if the segment were absent.
JpxResult<std::optional<Rgn>> parse_rgn(ByteSpan payload, uint16_t csiz, Warnings& warnings) {
  Reader r(payload);
  size_t ci = csiz <= 256 ? 1 : 2;
  if (!r.has(ci + 2)) return truncated("RGN");
  Rgn rgn;
  rgn.component = component_index(r, csiz);
  // With the index consumed, exactly the style and shift bytes may remain; the earlier check
  // already ruled out fewer.
  if (r.left() > 2) return malformed(cat("RGN: ", r.left() - 2, " bytes after SPrgn (Table A.24)"));
  uint8_t srgn = r.u8();
  rgn.shift = r.u8();
  if (srgn != 0) {
    warnings.push_back(JpxWarning::note(cat("RGN: reserved ROI style ", srgn, " skipped (Table A.25)")));
    return std::optional<Rgn>{};
  }
  return std::optional<Rgn>{rgn};
}

// An entry is 1 + 1 + 2 + 1 + 1 + 1 = 7 bytes, or 9 when both component indexes take two. The
// length must be a whole multiple, so the loop ends with nothing left over. The entries keep their
// order, because they describe successive progressions.
JpxResult<std::vector<PocSegment>> parse_poc(ByteSpan payload, uint16_t csiz, uint16_t ce_default) {
  size_t entry = csiz <= 256 ? 7 : 9;
  if (payload.empty() || payload.size() % entry != 0)
    return malformed("POC: Lpoc holds no whole progression change (Equation (A-6))");
  Reader r(payload);
  std::vector<PocSegment> out;
  out.reserve(payload.size() / entry);
  while (r.has(entry)) {
    PocSegment p;
    p.rspoc = r.u8();
    if (p.rspoc > 32) return malformed(cat("POC: RSpoc ", p.rspoc, " above 32 (Table A.32)"));
    p.cspoc = component_index(r, csiz);
    p.lyepoc = r.u16();
    if (p.lyepoc == 0) return malformed("POC: zero LYEpoc (Table A.32)");
    p.repoc = r.u8();
    // The end is exclusive, so 33 is the highest value: it includes resolution 32, the last one
    // possible with 32 levels.
    if (p.repoc <= p.rspoc || p.repoc > 33)
      return malformed(cat("POC: REpoc ", p.repoc, " outside RSpoc+1..=33 (Table A.32)"));
    p.cepoc = component_index(r, csiz);
    // A one-byte field cannot hold 256, so zero stands for the upper end. Both callers pass csiz
    // as the default. The replacement must come before the comparison with the start, or a zero
    // would always be rejected.
    if (p.cepoc == 0) p.cepoc = ce_default;
    if (p.cepoc <= p.cspoc) return malformed(cat("POC: CEpoc ", p.cepoc, " not above CSpoc ", p.cspoc, " (Table A.32)"));
    p.ppoc = r.u8();
    if (p.ppoc > 4) return malformed(cat("POC: reserved progression order ", p.ppoc, " (Table A.16)"));
    out.push_back(p);
  }
  return out;
}

// The first byte is the sequence index and the rest stays a view into the payload. An index with
// no data after it is accepted.
JpxResult<Ppm> parse_ppm(ByteSpan payload) {
  if (payload.empty()) return malformed("PPM: missing Zppm (Table A.38)");
  return Ppm{payload[0], payload.subspan(1)};
}

JpxResult<Ppt> parse_ppt(ByteSpan payload) {
  if (payload.empty()) return malformed("PPT: missing Zppt (Table A.39)");
  return Ppt{payload[0], payload.subspan(1)};
}

JpxResult<Sot> parse_sot(ByteSpan payload) {
  if (payload.size() != 8) return malformed(cat("SOT: Lsot ", payload.size() + 2, " instead of the fixed 10 (Table A.5)"));
  Reader r(payload);
  Sot s;
  s.isot = r.u16();
  s.psot = r.u32();
  s.tpsot = r.u8();
  s.tnsot = r.u8();
  if (s.isot == 65535) return malformed("SOT: Isot 65535 above 65534 (Table A.5)");
  // A tile-part needs at least 14 bytes: 12 for the SOT marker and segment, and 2 for SOD. Zero
  // passes, because it means that the tile-part runs to the end of the codestream.
  if (s.psot >= 1 && s.psot <= 13) return malformed(cat("SOT: Psot ", s.psot, " inside the forbidden 1..=13 (Table A.5)"));
  if (s.tpsot == 255) return malformed("SOT: TPsot 255 above 254 (Table A.5)");
  return s;
}

// Expects r just behind the SOT segment and leaves it just behind SOD, so the reader's position is
// then the start of the body. SOD is the only successful way out. Misplaced but skippable markers
// are noted, while those that cannot precede SOD are errors.
JpxResult<TileOverrides> scan_tile_part_header(Reader& r, uint16_t csiz, const Sot& sot, Warnings& warnings) {
  std::string label = cat("tile ", sot.isot, " part ", sot.tpsot);
  TileOverrides t;
  for (;;) {
    if (!r.has(2)) return truncated("tile-part header");
    uint16_t m = r.u16();
    if ((m >> 8) != 0xFF)
      return malformed(cat(label, ": byte-aligned garbage ", m, " where a marker was expected (A.1.2)"));
    std::string_view name = marker_name(m);
    switch (m) {
      case COD: case COC: case QCD: case QCC: case RGN: {
        if (sot.tpsot != 0)
          warnings.push_back(
              JpxWarning::note(cat(label, ": ", name, " in a non-first tile-part header honoured leniently (A.6)")));
        // These three carry a component index and share the path that keeps one entry per
        // component; COD and QCD below hold a single value each.
        if (m == COC || m == QCC || m == RGN) {
          auto done = component_segment(r, m, csiz, label, t.coc, t.qcc, t.rgn, warnings);
          if (!done) return std::unexpected(done.error());
          break;
        }
        auto payload = segment_payload(r, name);
        if (!payload) return std::unexpected(payload.error());
        if (m == COD) {
          auto cod = parse_cod(*payload);
          if (!cod) return std::unexpected(cod.error());
          // In the main header a second COD is an error; here it only replaces the first.
          if (t.cod) warnings.push_back(JpxWarning::note(cat(label, ": duplicate COD; the last wins (A.6.1)")));
          t.cod = std::move(*cod);
        } else {
          Reader q(*payload);
          auto qcd = parse_quantization(q, "QCD");
          if (!qcd) return std::unexpected(qcd.error());
          if (t.qcd) warnings.push_back(JpxWarning::note(cat(label, ": duplicate QCD; the last wins (A.6.4)")));
          t.qcd = std::move(*qcd);
        }
        break;
      }
      case POC: {
        auto poc = with_segment(r, name, [&](ByteSpan p) { return parse_poc(p, csiz, csiz); });
        if (!poc) return std::unexpected(poc.error());
        // Several POC segments in one header add up, so their entries are appended and not
        // replaced.
        t.poc.insert(t.poc.end(), poc->begin(), poc->end());
        break;
      }
      case PPT: {
        auto ppt = with_segment(r, name, parse_ppt);
        if (!ppt) return std::unexpected(ppt.error());
        t.ppt.push_back(*ppt);
        break;
      }
      case PLT: case COM: {
        auto skip = segment_payload(r, name);
        if (!skip) return std::unexpected(skip.error());
        break;
      }
      case TLM: case PLM: case PPM: case CRG: case SOP: {
        warnings.push_back(JpxWarning::note(cat(label, ": ", name, " not allowed in a tile-part header skipped (Table A.2)")));
        auto skip = segment_payload(r, name);
        if (!skip) return std::unexpected(skip.error());
        break;
      }
      // EPH has no length field. Reading one here would swallow the bytes that follow, so the loop
      // simply goes on to the next marker.
      case EPH: warnings.push_back(JpxWarning::note(cat(label, ": stray EPH skipped (A.8.2)"))); break;
      case SOC: case SIZ: case SOT: case EOC: return malformed(cat(label, ": ", name, " before SOD (A.4.3)"));
      case SOD: return t;
      default: {
        // Markers in the reserved range have no payload to skip. Any other unknown marker is taken
        // to carry a length, which is how the scan finds the next one.
        if (segmentless(m)) break;
        warnings.push_back(JpxWarning::note(cat(label, ": unknown marker ", m, " skipped")));
        auto skip = segment_payload(r, "unknown segment");
        if (!skip) return std::unexpected(skip.error());
      }
    }
  }
}

namespace {

// Stops at the first SOT, whose segment is already consumed on return. first_sot and sot_start
// hand its contents and offset to parse_codestream, and they are set only on success.
JpxResult<MainHeader> parse_main_header(Reader& r, uint16_t max_components, Warnings& warnings, Sot& first_sot,
                                        size_t& sot_start) {
  if (!r.has(2)) return truncated("codestream");
  if (r.u16() != SOC) return malformed("codestream: missing SOC (A.4.1)");
  if (!r.has(2)) return truncated("main header");
  if (r.u16() != SIZ) return malformed("main header: SIZ must immediately follow SOC (A.5.1)");
  MainHeader h;
  auto siz = with_segment(r, "SIZ", [&](ByteSpan p) { return parse_siz(p, max_components, warnings); });
  if (!siz) return std::unexpected(siz.error());
  h.siz = std::move(*siz);
  const uint16_t csiz = static_cast<uint16_t>(h.siz.components.size());
  // The header holds COD and QCD as plain values, which cannot show absence, so these flags track
  // whether each was read.
  bool have_cod = false, have_qcd = false;
  constexpr std::string_view label = "main header";
  for (;;) {
    if (!r.has(2)) return truncated(label);
    // The offset is taken before the marker is read, because Psot counts from the first byte of
    // the SOT marker.
    size_t at = r.pos();
    uint16_t m = r.u16();
    if ((m >> 8) != 0xFF)
      return malformed(cat("main header: byte-aligned garbage ", m, " where a marker was expected (A.1.2)"));
    std::string_view name = marker_name(m);
    switch (m) {
      case SOC: case SIZ: return malformed(cat("main header: duplicate ", name, " (A.5.1)"));
      case COD: {
        if (have_cod) return malformed("main header: duplicate COD (A.6.1)");
        auto cod = with_segment(r, name, parse_cod);
        if (!cod) return std::unexpected(cod.error());
        h.cod = std::move(*cod);
        have_cod = true;
        break;
      }
      case QCD: {
        if (have_qcd) return malformed("main header: duplicate QCD (A.6.4)");
        auto qcd = with_segment(r, name, [](ByteSpan p) {
          Reader q(p);
          return parse_quantization(q, "QCD");
        });
        if (!qcd) return std::unexpected(qcd.error());
        h.qcd = std::move(*qcd);
        have_qcd = true;
        break;
      }
      case COC: case QCC: case RGN: {
        auto done = component_segment(r, m, csiz, label, h.coc, h.qcc, h.rgn, warnings);
        if (!done) return std::unexpected(done.error());
        break;
      }
      case POC: {
        if (!h.poc.empty()) warnings.push_back(JpxWarning::note("main header: more than one POC (A.6.6)"));
        auto poc = with_segment(r, name, [&](ByteSpan p) { return parse_poc(p, csiz, csiz); });
        if (!poc) return std::unexpected(poc.error());
        h.poc.insert(h.poc.end(), poc->begin(), poc->end());
        break;
      }
      case PPM: {
        auto ppm = with_segment(r, name, parse_ppm);
        if (!ppm) return std::unexpected(ppm.error());
        h.ppm.push_back(*ppm);
        break;
      }
      case TLM: case PLM: case CRG: case COM: {
        auto skip = segment_payload(r, name);
        if (!skip) return std::unexpected(skip.error());
        break;
      }
      case PLT: case PPT: case SOP: {
        warnings.push_back(JpxWarning::note(cat("main header: ", name, " not allowed here skipped (Table A.2)")));
        auto skip = segment_payload(r, name);
        if (!skip) return std::unexpected(skip.error());
        break;
      }
      case EPH: warnings.push_back(JpxWarning::note("main header: stray EPH skipped (A.8.2)")); break;
      case SOD: case EOC: return malformed(cat("main header: ", name, " before any tile-part (A.4)"));
      case SOT: {
        auto sot = with_segment(r, name, parse_sot);
        if (!sot) return std::unexpected(sot.error());
        // The two required segments are checked only here, since they may appear in any order
        // before the first tile-part.
        if (!have_cod) return malformed("main header: missing COD (A.6.1)");
        if (!have_qcd) return malformed("main header: missing QCD (A.6.4)");
        first_sot = *sot;
        sot_start = at;
        return h;
      }
      default: {
        if (segmentless(m)) break;
        warnings.push_back(JpxWarning::note(cat("main header: unknown marker ", m, " skipped")));
        auto skip = segment_payload(r, "unknown segment");
        if (!skip) return std::unexpected(skip.error());
      }
    }
  }
}

}  // namespace

// Once the main header is accepted, the function always returns a codestream, and whatever was
// lost later appears as a warning. The caller should therefore look at the warnings, as the list
// of tile-parts may be short or empty.
JpxResult<Codestream> parse_codestream(ByteSpan data, uint16_t max_components) {
  Codestream cs;
  Reader r(data);
  Sot sot;
  size_t sot_start = 0;
  auto main = parse_main_header(r, max_components, cs.warnings, sot, sot_start);
  if (!main) return std::unexpected(main.error());
  cs.main = std::move(*main);
  const uint16_t csiz = static_cast<uint16_t>(cs.main.siz.components.size());
  Warnings& w = cs.warnings;
  for (;;) {
    // At the top of each round, r stands behind the SOT segment described by sot, and sot_start is
    // the offset of its marker. The end of the loop restores both before it continues.
    auto header = scan_tile_part_header(r, csiz, sot, w);
    if (!header) {
      w.push_back(JpxWarning::loss(cat("tile-part header abandoned, tail truncated: ", header.error().display())));
      break;
    }
    size_t body_start = r.pos();
    size_t end = data.size();
    // The body runs to the end of the data, without a closing EOC if there is one. With 150 bytes,
    // a body starting at 100 and FF D9 at the end, it spans 100 to 148. The comparison with
    // body_start keeps header bytes from being taken for an EOC.
    if (sot.psot == 0) {
      if (data.size() >= 2 && data.size() - 2 >= body_start && data[data.size() - 2] == 0xFF &&
          data[data.size() - 1] == 0xD9)
        end = data.size() - 2;
      else
        w.push_back(JpxWarning::note("codestream: missing EOC after the final tile-part (A.4.4)"));
      cs.tile_parts.push_back({std::move(*header), data.subspan(body_start, end - body_start), sot});
      break;
    }
    // The sum is 64-bit so a large Psot cannot wrap. An SOT at 200 with Psot 500 puts the end at
    // 700. When that lies before the body or past the data, end keeps its initial value and the
    // body takes the rest of the input.
    uint64_t declared = uint64_t{sot_start} + sot.psot;
    if (declared < body_start) {
      w.push_back(JpxWarning::loss(
          cat("tile ", sot.isot, ": Psot ", sot.psot, " ends before its own SOD; tail kept as body")));
    } else if (declared > data.size()) {
      w.push_back(JpxWarning::loss(cat("tile ", sot.isot, ": Psot ", sot.psot, " overruns the codestream; body truncated")));
    } else {
      end = static_cast<size_t>(declared);
    }
    cs.tile_parts.push_back({std::move(*header), data.subspan(body_start, end - body_start), sot});
    // Jumps over the body to where the next SOT or EOC is due. If the body took the rest of the
    // input, nothing is left and the loop ends below.
    r.seek(end);
    if (r.left() == 0) {
      w.push_back(JpxWarning::note("codestream: missing EOC (A.4.4)"));
      break;
    }
    if (r.left() == 1) {
      w.push_back(JpxWarning::note("codestream: lone trailing byte after a tile-part"));
      break;
    }
    size_t at = r.pos();
    uint16_t m = r.u16();
    if (m == SOT) {
      auto next = with_segment(r, "SOT", parse_sot);
      if (!next) {
        w.push_back(JpxWarning::loss(cat("tile-part abandoned, tail truncated: ", next.error().display())));
        break;
      }
      sot = *next;
      sot_start = at;
      continue;
    }
    if (m == EOC) {
      if (r.left() > 0) w.push_back(JpxWarning::note(cat("codestream: ", r.left(), " bytes after EOC ignored (A.4.4)")));
      break;
    }
    // There is no search for a later SOT; the tile-parts found so far are kept and reading stops.
    w.push_back(JpxWarning::loss(cat("codestream: expected SOT or EOC, found ", m, "; tail truncated")));
    break;
  }
  return cs;
}

// The result holds, for each tile, positions in cs.tile_parts in codestream order. The functions
// below take such a list as their parts argument, so the tile-part vector must not be reordered
// afterwards. Tiles without any part keep an empty list.
std::vector<std::vector<size_t>> group_tile_parts(const Codestream& cs, uint32_t tile_count, Warnings& warnings) {
  std::vector<std::vector<size_t>> tiles(tile_count);
  for (size_t i = 0; i < cs.tile_parts.size(); ++i) {
    uint16_t isot = cs.tile_parts[i].sot.isot;
    if (isot >= tile_count) {
      warnings.push_back(JpxWarning::loss(cat("tile-part for out-of-range tile ", isot, " skipped")));
      continue;
    }
    tiles[isot].push_back(i);
  }
  size_t over = 0, empty = 0;
  for (const auto& parts : tiles) {
    if (parts.empty()) {
      ++empty;
      continue;
    }
    // A TNsot of 0 declares nothing and is exempt. With TNsot = 2, a tile is counted when it has 3
    // parts, or when that part's own TPsot is 2 or more.
    bool bad = std::any_of(parts.begin(), parts.end(), [&](size_t i) {
      const Sot& s = cs.tile_parts[i].sot;
      return s.tnsot != 0 && (s.tnsot < parts.size() || s.tnsot <= s.tpsot);
    });
    if (bad) ++over;
  }
  if (over > 0)
    warnings.push_back(JpxWarning::note(cat(over,
                                            " tile(s) ship more tile-parts than their declared TNsot (violates T.800 "
                                            "A.4.2); tolerated for compatibility with real-world encoders")));
  if (empty > 0) warnings.push_back(JpxWarning::loss(cat(empty, " tile(s) have no tile-parts; rendered as background")));
  return tiles;
}

// Only reports and leaves parts as they are. Equal TPsot values raise nothing, and one note per
// call is enough, so it returns at the first step backwards.
void check_tile_part_order(const Codestream& cs, std::span<const size_t> parts, uint32_t tile, Warnings& warnings) {
  for (size_t k = 1; k < parts.size(); ++k) {
    if (cs.tile_parts[parts[k]].sot.tpsot < cs.tile_parts[parts[k - 1]].sot.tpsot) {
      warnings.push_back(JpxWarning::note(cat("tile ", tile, ": tile-parts out of TPsot order; using appearance order")));
      return;
    }
  }
}

// Across tile-parts the earliest value wins, for COD and QCD as well as for each component's COC,
// QCC and RGN. POC and PPT entries accumulate in the order of parts.
TileOverrides merge_tile_overrides(const Codestream& cs, std::span<const size_t> parts) {
  TileOverrides merged;
  auto first_wins = [](auto& into, const auto& from) {
    for (const auto& e : from)
      if (!find_component(into, e.component)) into.push_back(e);
  };
  for (size_t i : parts) {
    const TileOverrides& h = cs.tile_parts[i].header;
    if (!merged.cod && h.cod) merged.cod = h.cod;
    if (!merged.qcd && h.qcd) merged.qcd = h.qcd;
    first_wins(merged.coc, h.coc);
    first_wins(merged.qcc, h.qcc);
    first_wins(merged.rgn, h.rgn);
    merged.poc.insert(merged.poc.end(), h.poc.begin(), h.poc.end());
    // Sorting is done within one tile-part and never across them. Parts with the indexes 1, 0 and
    // then 0 give 0, 1, 0, so the first part's data stays ahead of the second's.
    std::vector<Ppt> ppt = sorted_by_index(std::span<const Ppt>(h.ppt));
    merged.ppt.insert(merged.ppt.end(), ppt.begin(), ppt.end());
  }
  return merged;
}

// Joins the bodies so that packets can be read as one run across tile-part borders. The sizes are
// summed first so a single allocation suffices, and the copy no longer depends on the input.
std::vector<uint8_t> tile_body(const Codestream& cs, std::span<const size_t> parts) {
  size_t total = 0;
  for (size_t i : parts) total += cs.tile_parts[i].body.size();
  std::vector<uint8_t> body;
  body.reserve(total);
  for (size_t i : parts) body.insert(body.end(), cs.tile_parts[i].body.begin(), cs.tile_parts[i].body.end());
  return body;
}

JpxResult<std::vector<std::vector<uint8_t>>> split_packed_headers(std::span<const Ppm> ppm_list,
                                                                  size_t tile_part_count) {
  std::vector<std::vector<uint8_t>> chunks;
  if (ppm_list.empty()) return chunks;
  std::vector<uint8_t> all;
  // The segments are joined before cutting, because a chunk may begin in one PPM segment and end
  // in the next.
  for (const Ppm& p : sorted_by_index(ppm_list)) all.insert(all.end(), p.data.begin(), p.data.end());
  Reader r(all);
  // Every chunk takes at least its 4-byte length from `all`, which bounds the reservation.
  chunks.reserve(std::min(tile_part_count, all.size() / 4));
  // Chunk i belongs to the i-th tile-part of the codestream, not of a tile. The bytes 0, 0, 0, 2
  // announce a chunk of two bytes. A missing length or a short chunk fails the whole call, while
  // bytes after the last chunk are not looked at.
  for (size_t i = 0; i < tile_part_count; ++i) {
    if (!r.has(4)) return truncated("PPM series");
    uint32_t n = r.u32();
    if (!r.has(n)) return truncated("PPM series");
    // This view points into the local buffer, so the bytes are copied out before the function
    // returns.
    ByteSpan chunk = r.take(n);
    chunks.emplace_back(chunk.begin(), chunk.end());
  }
  return chunks;
}

// PPM data takes precedence, and PPT is then not consulted. An empty optional means that there are
// no packed headers at all, which differs from a present but empty buffer.
std::optional<std::vector<uint8_t>> packed_headers_for_tile(std::span<const size_t> parts,
                                                            std::span<const Ppt> merged_ppt,
                                                            std::span<const std::vector<uint8_t>> ppm_chunks) {
  std::vector<uint8_t> out;
  if (!ppm_chunks.empty()) {
    // The entries of parts index the chunks directly, since both follow codestream order. A
    // tile-part beyond the chunk list adds nothing.
    for (size_t i : parts)
      if (i < ppm_chunks.size()) out.insert(out.end(), ppm_chunks[i].begin(), ppm_chunks[i].end());
    return out;
  }
  if (merged_ppt.empty()) return std::nullopt;
  for (const Ppt& p : merged_ppt) out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}

// Resolves the settings in force for one tile. The result points into main and tile instead of
// copying, so both must outlive it and stay unchanged.
TileParams effective_params(const MainHeader& main, const TileOverrides& tile) {
  TileParams p;
  const Cod& cod = tile.cod ? *tile.cod : main.cod;
  p.layers = cod.layers;
  p.progression = cod.progression;
  p.sop = cod.sop;
  p.eph = cod.eph;
  p.mct = cod.mct;
  // A tile's POC entries replace the main header's list entirely; the two are not combined.
  p.poc = tile.poc.empty() ? &main.poc : &tile.poc;
  const size_t n = main.siz.components.size();
  p.components.resize(n);
  for (size_t c = 0; c < n; ++c) {
    auto ci = static_cast<uint16_t>(c);
    ComponentParams& cp = p.components[c];
    // The order is tile COC, tile COD, main COC, main COD. A tile's COD therefore overrides even a
    // component-specific COC from the main header. The last step always applies, so the pointer is
    // never null.
    if (const Coc* e = find_component(tile.coc, ci)) cp.coding = &e->coding;
    else if (tile.cod) cp.coding = &tile.cod->coding;
    else if (const Coc* m = find_component(main.coc, ci)) cp.coding = &m->coding;
    else cp.coding = &main.cod.coding;
    // Quantization follows the same order with QCC and QCD.
    if (const Qcc* e = find_component(tile.qcc, ci)) cp.quant = &e->quant;
    else if (tile.qcd) cp.quant = &*tile.qcd;
    else if (const Qcc* m = find_component(main.qcc, ci)) cp.quant = &m->quant;
    else cp.quant = &main.qcd;
    // Unlike the two above, a region shift has no general default, so without an RGN for the
    // component it is left unset.
    if (const Rgn* e = find_component(tile.rgn, ci)) cp.roi_shift = e->shift;
    else if (const Rgn* m = find_component(main.rgn, ci)) cp.roi_shift = m->shift;
  }
  return p;
}

}  // namespace quorvel::jpx
