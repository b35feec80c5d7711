/*
 * Feeds hand-built codestreams to the marker parser and checks what it refuses, what it tolerates
 * with a warning, and which parameters a tile ends up with. The usual path is parse_codestream,
 * then group_tile_parts to collect the tile-part indexes of each tile, merge_tile_overrides over
 * one such group, and effective_params to settle the values. Faults in the main header are errors,
 * while several faults after a good tile-part only cut the stream short. Message texts are
 * compared exactly, so rewording one in the parser breaks these tests.
 */
#include <gtest/gtest.h>

#include "jpx/markers.h"
#include "jpx_builders.h"

using namespace quorvel::jpx;
using namespace jpx_test;

namespace {

// Success yields "ok", so a stream that is wrongly accepted shows up as a plain text mismatch.
std::string error_of(const Bytes& data, uint16_t max_components = 16384) {
  auto cs = parse_codestream(data, max_components);
  return cs ? "ok" : cs.error().display();
}

// Both the whole text and the kind must match; a Note with the text of an expected Loss does not
// count.
bool has_warning(const Warnings& w, const std::string& text, WarningKind kind) {
  for (const JpxWarning& x : w)
    if (x.message == text && x.kind == kind) return true;
  return false;
}

// One line for each warning, in order of arrival. Comparing this with a full text also proves that
// there are no further warnings.
std::string all(const Warnings& w) {
  std::string s;
  for (const JpxWarning& x : w) s += x.message + "\n";
  return s;
}

}  // namespace

TEST(JpxMarkers, MainHeaderFatalErrors) {
  // A well-formed tile-part closes most of the streams below, so that the main header holds the
  // only fault.
  const Bytes tp = tile_part(0, {}, {1, 2});
  struct Case {
    Bytes data;
    std::string error;
  } cases[] = {
      {{0xFF}, "malformed JPEG 2000 data: codestream: truncated"},
      {{0xFF, 0x4F, 0xFF, 0x51}, "malformed JPEG 2000 data: SIZ: truncated"},
      {{0xFF, 0x4F, 0xFF, 0x52}, "malformed JPEG 2000 data: main header: SIZ must immediately follow SOC (A.5.1)"},
      {cat({marker(0xFF4F), siz(), cod(), qcd(), eoc()}),
       "malformed JPEG 2000 data: main header: EOC before any tile-part (A.4)"},
      {cat({marker(0xFF4F), siz(), qcd(), tp}), "malformed JPEG 2000 data: main header: missing COD (A.6.1)"},
      {cat({marker(0xFF4F), siz(), cod(), tp}), "malformed JPEG 2000 data: main header: missing QCD (A.6.4)"},
      {cat({main_header(), qcd(), tp}), "malformed JPEG 2000 data: main header: duplicate QCD (A.6.4)"},
      {cat({main_header(), siz(), tp}), "malformed JPEG 2000 data: main header: duplicate SIZ (A.5.1)"},
      {cat({main_header(), Bytes{0x12, 0x34}}),
       "malformed JPEG 2000 data: main header: byte-aligned garbage 4660 where a marker was expected (A.1.2)"},
      {cat({main_header(), Bytes{0xFF, 0x64, 0x00, 0x01}}),
       "malformed JPEG 2000 data: COM: segment length 1 below the 2-byte minimum (A.1.2)"},
      {main_header(), "malformed JPEG 2000 data: main header: truncated"},
      {cat({marker(0xFF4F), siz({0, 16, 16, 16}), cod(), qcd(), tp}),
       "malformed JPEG 2000 data: SIZ: zero grid or tile dimension (Table A.9)"},
      {cat({marker(0xFF4F), siz({.csiz = 4}), cod(), qcd(), tp}), "decode limit exceeded: max_components = 4 > 3"},
      {cat({marker(0xFF4F), siz(), segment(0xFF52, {0, 5, 0, 1, 0, 1, 4, 4, 0, 1}), qcd(), tp}),
       "malformed JPEG 2000 data: COD: reserved progression order 5 (Table A.16)"},
      {cat({marker(0xFF4F), siz(), segment(0xFF52, {0, 0, 0, 1, 0, 1, 5, 4, 0, 1}), qcd(), tp}),
       "malformed JPEG 2000 data: COD: code-block area above 4096 samples (Table A.18)"},
      {cat({marker(0xFF4F), siz(), cod(), segment(0xFF5C, {0x42, 1, 2, 3}), tp}),
       "malformed JPEG 2000 data: QCD: ragged expounded step-size list (Equation (A-4))"},
      {cat({main_header(), sot(0, 13), marker(0xFF93)}),
       "malformed JPEG 2000 data: SOT: Psot 13 inside the forbidden 1..=13 (Table A.5)"},
  };
  // Some numbers behind the table: the garbage 4660 is 0x1234; code-block exponents stored as 5
  // and 4 mean 2^7 by 2^6, or 8192 samples; style 0x42 takes two bytes a step, so three bytes
  // leave one over. The forbidden Psot is fatal here because no tile-part came before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The limit of 3 components lets the other streams through and stops the one that declares 4.
    EXPECT_EQ(error_of(c.data, 3), c.error);
  }
}

TEST(JpxMarkers, ComponentOverridesInMainHeader) {
  // The payload is component, style, levels, two code-block exponents, block style and filter. The
  // three segments differ only in component and levels.
  Bytes coc2a = segment(0xFF53, {2, 0, 2, 4, 4, 0, 1});
  Bytes coc2b = segment(0xFF53, {2, 0, 3, 4, 4, 0, 1});
  Bytes coc3 = segment(0xFF53, {3, 0, 1, 4, 4, 0, 1});
  Bytes data = cat({main_header({.csiz = 3}), coc2a, coc2b, coc3, tile_part(0, {}, {0}), eoc()});
  auto cs = parse_codestream(data, 16);
  ASSERT_TRUE(cs) << cs.error().display();
  EXPECT_TRUE(has_warning(cs->warnings, "main header: duplicate COC for component 2; the last wins", WarningKind::Note));
  // With three components the valid indexes are 0 to 2. The segment is dropped and parsing goes
  // on.
  EXPECT_TRUE(has_warning(cs->warnings, "main header: COC for component 3 beyond Csiz = 3 dropped", WarningKind::Note));
  // The second COC for component 2 replaces the first instead of being added beside it.
  ASSERT_EQ(cs->main.coc.size(), 1u);
  EXPECT_EQ(cs->main.coc[0].coding.levels, 3);
  TileParams p = effective_params(cs->main, TileOverrides{});
  EXPECT_EQ(p.components[2].coding->levels, 3);
  // Component 0 has no COC and falls back to the single level of the main COD.
  EXPECT_EQ(p.components[0].coding->levels, 1);
}

// Three CODs compete: the main header's with one level, then three levels in part 1 and four in
// part 2. The earliest one in the tile's own parts is used, unlike repeated COCs in the main
// header, where the last counts.
TEST(JpxMarkers, CodInLaterTilePartIsHonouredAndFirstWins) {
  Bytes cod3 = segment(0xFF52, {0, 0, 0, 2, 0, 3, 4, 4, 0, 1});
  Bytes cod4 = segment(0xFF52, {0, 0, 0, 2, 0, 4, 4, 4, 0, 1});
  // The parts are numbered 0 to 2 and declare three in all, so that grouping has nothing to warn
  // about.
  Bytes data = cat({main_header(), tile_part(0, {}, {1}, 0, 3), tile_part(0, cod3, {2}, 1, 3),
                    tile_part(0, cod4, {3}, 2, 3), eoc()});
  auto cs = parse_codestream(data, 16);
  ASSERT_TRUE(cs) << cs.error().display();
  EXPECT_TRUE(has_warning(cs->warnings, "tile 0 part 1: COD in a non-first tile-part header honoured leniently (A.6)",
                          WarningKind::Note))
      << all(cs->warnings);
  ASSERT_EQ(cs->tile_parts.size(), 3u);
  Warnings w;
  auto groups = group_tile_parts(*cs, 1, w);
  EXPECT_TRUE(w.empty()) << all(w);
  TileOverrides merged = merge_tile_overrides(*cs, groups[0]);
  TileParams p = effective_params(cs->main, merged);
  EXPECT_EQ(p.components[0].coding->levels, 3);
  // The layer count comes from the same COD as the levels: 2 instead of the main header's 1.
  EXPECT_EQ(p.layers, 2);
  // The bodies of the three parts are joined in group order, without their headers.
  EXPECT_EQ(tile_body(*cs, groups[0]), (Bytes{1, 2, 3}));
}

TEST(JpxMarkers, TilePartEnds) {
  {  // Psot 0 without EOC: the body runs to the end of the data.
    const Bytes data = cat({main_header(), sot(0, 0), marker(0xFF93), Bytes{9, 8, 7}});
    auto cs = parse_codestream(data, 16);
    ASSERT_TRUE(cs);
    // Running into the end of the data costs only this warning; the body is complete.
    EXPECT_EQ(all(cs->warnings), "codestream: missing EOC after the final tile-part (A.4.4)\n");
    EXPECT_EQ(Bytes(cs->tile_parts[0].body.begin(), cs->tile_parts[0].body.end()), (Bytes{9, 8, 7}));
  }
  {  // Psot 0 with EOC: the body stops before it.
    const Bytes data = cat({main_header(), sot(0, 0), marker(0xFF93), Bytes{9}, eoc()});
    auto cs = parse_codestream(data, 16);
    ASSERT_TRUE(cs);
    EXPECT_TRUE(cs->warnings.empty());
    EXPECT_EQ(cs->tile_parts[0].body.size(), 1u);
  }
  {  // A later SOT with a forbidden Psot ends the stream with a loss; the first tile-part stays.
    // The smallest possible tile-part is 14 bytes, so 13 cannot be right. Unlike in the fatal
    // table, a good tile-part is already there, and the parser keeps it and reports a loss.
    const Bytes data = cat({main_header(), tile_part(0, {}, {1}), sot(1, 13), marker(0xFF93)});
    auto cs = parse_codestream(data, 16);
    ASSERT_TRUE(cs);
    EXPECT_EQ(cs->tile_parts.size(), 1u);
    EXPECT_TRUE(has_warning(cs->warnings,
                            "tile-part abandoned, tail truncated: malformed JPEG 2000 data: SOT: Psot 13 inside the "
                            "forbidden 1..=13 (Table A.5)",
                            WarningKind::Loss));
  }
  {  // Psot past the end of the data.
    const Bytes data = cat({main_header(), sot(0, 5000), marker(0xFF93), Bytes{1, 2}});
    auto cs = parse_codestream(data, 16);
    ASSERT_TRUE(cs);
    EXPECT_EQ(all(cs->warnings), "tile 0: Psot 5000 overruns the codestream; body truncated\ncodestream: missing EOC (A.4.4)\n");
    // The body keeps the two bytes that are present.
    EXPECT_EQ(cs->tile_parts[0].body.size(), 2u);
  }
  {  // A broken tile-part header ends the stream with a loss.
    // A SOC stands where a header segment or SOD is due. Tile 1 does not exist in this one-tile
    // image, yet the parser reports only the marker; the range of tile indexes is looked at later,
    // by group_tile_parts.
    const Bytes data = cat({main_header(), tile_part(0, {}, {1}), sot(1, 20), marker(0xFF4F)});
    auto cs = parse_codestream(data, 16);
    ASSERT_TRUE(cs);
    EXPECT_TRUE(has_warning(cs->warnings,
                            "tile-part header abandoned, tail truncated: malformed JPEG 2000 data: tile 1 part 0: SOC "
                            "before SOD (A.4.3)",
                            WarningKind::Loss))
        << all(cs->warnings);
  }
  {  // Junk after EOC, and a segment-less reserved marker, are tolerated.
    // This marker has no length field. Reading one would take the following marker for a length
    // and lose step, in the main header as well as in the tile-part's.
    const Bytes data = cat({main_header(), marker(0xFF35), tile_part(0, marker(0xFF35), {1}), eoc(), Bytes{0, 0}});
    auto cs = parse_codestream(data, 16);
    ASSERT_TRUE(cs) << cs.error().display();
    EXPECT_EQ(all(cs->warnings), "codestream: 2 bytes after EOC ignored (A.4.4)\n");
  }
}

TEST(JpxMarkers, PocAndWideComponentIndexes) {
  // CEpoc 0 reads as Csiz.
  auto poc = parse_poc(Bytes{0, 1, 0, 1, 5, 0, 2}, 3, 3);
  ASSERT_TRUE(poc);
  // The seven bytes are first resolution 0, first component 1, layer end 1 in two bytes,
  // resolution end 5, component end 0 and progression 2.
  EXPECT_EQ((*poc)[0].cspoc, 1);
  EXPECT_EQ((*poc)[0].cepoc, 3);
  EXPECT_EQ((*poc)[0].ppoc, 2);
  // With Csiz 257 component indexes take two bytes and a POC entry nine.
  EXPECT_FALSE(parse_poc(Bytes{0, 1, 0, 1, 5, 0, 2}, 257, 257));
  // Here the component fields are the pairs 0, 1 and 1, 0, that is 1 and 256. The seven-byte entry
  // tried before is too short for this form and is refused.
  auto wide = parse_poc(Bytes{0, 0, 1, 0, 1, 5, 1, 0, 2}, 257, 257);
  ASSERT_TRUE(wide) << wide.error().display();
  EXPECT_EQ((*wide)[0].cepoc, 256);
  auto coc = parse_coc(Bytes{1, 0, 0, 2, 4, 4, 0, 1}, 257);
  ASSERT_TRUE(coc);
  // The pair 1, 0 gives 256, the highest index that 257 components allow.
  EXPECT_EQ(coc->component, 256);
  // The component end is exclusive, so an end equal to the start would select nothing and is an
  // error.
  EXPECT_EQ(parse_poc(Bytes{0, 1, 0, 1, 5, 1, 2}, 3, 3).error().display(),
            "malformed JPEG 2000 data: POC: CEpoc 1 not above CSpoc 1 (Table A.32)");
}

TEST(JpxMarkers, PackedHeadersInIndexOrder) {
  // The payload holds the series index 1, a four-byte length of 1 and one header byte. This
  // segment stands first in the stream although its index is the higher.
  Bytes ppm1 = segment(0xFF60, {1, 0, 0, 0, 1, 0xBB});
  Bytes ppm0 = segment(0xFF60, {0, 0, 0, 0, 1, 0xAA});
  Bytes data = cat({main_header({.w = 32, .h = 16, .tw = 16}), ppm1, ppm0, tile_part(0, {}, {}), tile_part(1, {}, {}), eoc()});
  auto cs = parse_codestream(data, 16);
  ASSERT_TRUE(cs) << cs.error().display();
  auto chunks = split_packed_headers(cs->main.ppm, cs->tile_parts.size());
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  // After sorting by index, the chunks belong to the tile-parts in stream order: the first gets
  // 0xAA.
  EXPECT_EQ((*chunks)[0], Bytes{0xAA});
  EXPECT_EQ((*chunks)[1], Bytes{0xBB});
  // Two chunks are stored, so asking for a third runs off the end of the series.
  EXPECT_EQ(split_packed_headers(cs->main.ppm, 3).error().display(), "malformed JPEG 2000 data: PPM series: truncated");
  // These are positions in tile_parts, not tile numbers; they also select the chunk.
  size_t second[] = {1};
  EXPECT_EQ(packed_headers_for_tile(second, {}, *chunks), Bytes{0xBB});

  // Unlike PPM, a PPT payload is just an index and header bytes, with no inner length. The higher
  // index is again written first.
  Bytes ppt = cat({segment(0xFF61, {1, 0xB0}), segment(0xFF61, {0, 0xA0})});
  const Bytes data2 = cat({main_header(), tile_part(0, ppt, {}), eoc()});
  auto cs2 = parse_codestream(data2, 16);
  ASSERT_TRUE(cs2);
  size_t only[] = {0};
  TileOverrides merged = merge_tile_overrides(*cs2, only);
  EXPECT_EQ(packed_headers_for_tile(only, merged.ppt, {}), (Bytes{0xA0, 0xB0}));
  // With neither kind of packed header the result is nullopt rather than an empty list, so a
  // caller can tell that nothing was packed.
  EXPECT_EQ(packed_headers_for_tile(only, {}, {}), std::nullopt);
}

TEST(JpxMarkers, GroupingWarnings) {
  // A 2x2 grid: tile 1 twice (TNsot 1), tile 9 out of range, tiles 2 and 3 missing.
  Bytes data = cat({main_header({.w = 32, .h = 32, .tw = 16, .th = 16}), tile_part(1, {}, {}, 1, 1),
                    tile_part(9, {}, {}), tile_part(0, {}, {}), tile_part(1, {}, {}, 0, 1), eoc()});
  auto cs = parse_codestream(data, 16);
  ASSERT_TRUE(cs) << cs.error().display();
  Warnings w;
  // The four tiles come from the 2x2 grid; any higher tile index is out of range.
  auto groups = group_tile_parts(*cs, 4, w);
  EXPECT_EQ(all(w),
            "tile-part for out-of-range tile 9 skipped\n"
            "1 tile(s) ship more tile-parts than their declared TNsot (violates T.800 A.4.2); tolerated for "
            "compatibility with real-world encoders\n"
            "2 tile(s) have no tile-parts; rendered as background\n");
  // The skipped tile-part counts as a loss because its data is not used.
  EXPECT_EQ(w[0].kind, WarningKind::Loss);
  // Groups hold positions in the stream. Position 1 is the skipped tile 9 and position 2 is tile
  // 0, so tile 1 owns 0 and 3.
  EXPECT_EQ(groups[1], (std::vector<size_t>{0, 3}));
  Warnings order;
  // Position 0 carries TPsot 1 and position 3 carries TPsot 0. Grouping does not report this; it
  // takes this separate call, and a fresh list shows its warning alone.
  check_tile_part_order(*cs, groups[1], 1, order);
  EXPECT_EQ(all(order), "tile 1: tile-parts out of TPsot order; using appearance order\n");
}

TEST(JpxMarkers, EffectiveParametersPreferTileThenComponent) {
  // Component 1, derived style with one guard bit, and a step whose exponent is 0x88 >> 3 = 17.
  // The tile's QCD has 18, which tells the two apart.
  Bytes main_qcc = segment(0xFF5D, {1, 0x21, 0x88, 0x00});
  Bytes tile_qcd = segment(0xFF5C, {0x21, 0x90, 0x00});
  Bytes tile_rgn = segment(0xFF5E, {1, 0, 7});
  Bytes data = cat({main_header({.csiz = 2}), main_qcc, tile_part(0, cat({tile_qcd, tile_rgn}), {}), eoc()});
  auto cs = parse_codestream(data, 16);
  ASSERT_TRUE(cs) << cs.error().display();
  size_t only[] = {0};
  TileOverrides merged = merge_tile_overrides(*cs, only);
  TileParams p = effective_params(cs->main, merged);
  // The tile's QCD beats the main header's QCC.
  auto* step = std::get_if<quant::ScalarDerived>(&p.components[1].quant->style);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->step.exponent, 0x90 >> 3);
  // The region shift applies to the component named in the RGN only; the other one has no value at
  // all, not a zero.
  EXPECT_EQ(p.components[1].roi_shift, 7);
  EXPECT_EQ(p.components[0].roi_shift, std::nullopt);
  // The main header's QCD has two guard bits, so a 1 here shows that component 0 also follows the
  // tile.
  EXPECT_EQ(p.components[0].quant->guard_bits, 1);
}
