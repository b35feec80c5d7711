// Composite fonts: the descendant, the encoding CMap in every form, /DW,
// /W, /DW2, /W2, the collection, the word-spacing code and decoding through
// ToUnicode and the collection along the CMap chain.

#include <gtest/gtest.h>

#include "core/cmap/predefined.h"
#include "font_test_util.h"

namespace quorvel::text {
namespace {

using core::Object;
using test::arr;
using test::decode;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::stream_obj;

// Builds a Type0 font around the given encoding. By default it has one empty descendant;
// std::nullopt leaves DescendantFonts out, a different case that DescendantAndDefaults checks. The
// name carries a subset tag and "Bold" for the style checks there.
core::Dict type0(Object encoding, std::optional<core::Dict> cid = core::Dict{}) {
  core::Dict d = dict({{"Subtype", nm("Type0")}, {"BaseFont", nm("ABCDEF+KozMin-Bold")}, {"Encoding", std::move(encoding)}});
  if (cid) d.insert(core::Name("DescendantFonts"), arr({Object(std::move(*cid))}));
  return d;
}

// The source is empty and gone on return, so tests with references call Font::load with a source
// of their own.
Font load_type0(const core::Dict& d) {
  MemSource src;
  return Font::load(src, d);
}

// Codes 00 to 80 map to CIDs starting at 1, so 0x20 becomes CID 33. SpaceCode relies on 0x20 being
// a one-byte code here.
constexpr const char* kOneByte =
    "1 begincodespacerange <00> <80> endcodespacerange 1 begincidrange <00> <80> 1 endcidrange";
// The codes are two bytes long, so a lone 0x20 lies outside the codespace.
constexpr const char* kTwoByte =
    "1 begincodespacerange <8140> <9FFC> endcodespacerange 1 begincidchar <8140> 633 endcidchar";

TEST(CompositeFont, Encodings) {
  struct Case {
    const char* what;
    Object enc;
    // cmap false with usable true is the Identity case, where codes serve as CIDs without a map.
    // An unknown name ending in -V still sets vertical but is not usable, and a stream with
    // codespaces but no mappings counts as no CMap.
    bool cmap, vertical, usable;
  } cases[] = {
      {"Identity-H", nm("Identity-H"), false, false, true},
      {"Identity-V", nm("Identity-V"), false, true, true},
      {"predefined vertical", nm("UniJIS-UCS2-V"), true, true, true},
      {"predefined horizontal", nm("90ms-RKSJ-H"), true, false, true},
      {"unknown -V", nm("NoSuchCMap-V"), false, true, false},
      {"unknown", nm("NoSuchCMap"), false, false, false},
      {"missing", Object(), false, false, false},
      {"wrong type", Object(5), false, false, false},
      {"codespaces only", stream_obj("1 begincodespacerange <00> <FF> endcodespacerange"), false, false, false},
      {"embedded", stream_obj(kOneByte), true, false, true},
      {"embedded, /WMode 1 overrides",
       stream_obj("/WMode 0 def " + std::string(kOneByte), dict({{"WMode", 1}})), true, true, true},
      {"embedded over a predefined base", stream_obj("", dict({{"UseCMap", nm("UniJIS-UCS2-H")}})), true, false, true},
      {"embedded over a base, /WMode 1",
       stream_obj("", dict({{"UseCMap", nm("UniJIS-UCS2-H")}, {"WMode", 1}})), true, true, true},
  };
  for (const Case& c : cases) {
    Font f = load_type0(type0(c.enc));
    EXPECT_FALSE(f.simple) << c.what;
    EXPECT_EQ(bool(f.encoding_cmap), c.cmap) << c.what;
    EXPECT_EQ(f.vertical, c.vertical) << c.what;
    EXPECT_EQ(f.usable, c.usable) << c.what;
    EXPECT_FALSE(f.decoded) << c.what;
    EXPECT_FALSE(f.latin_fallback) << c.what;
  }
}

TEST(CompositeFont, EmbeddedChainReadsFourStreams) {
  MemSource src;
  // 10 -> 11 -> 12 -> 13 -> 14; each maps its own code to its own CID.
  for (uint32_t n = 10; n <= 14; ++n) {
    // The digit after <0 is n - 10, at most 4, so the code stays two hex digits: stream 12 maps
    // <02> to CID 12.
    std::string prog = "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidchar <0" +
                       std::to_string(n - 10) + "> " + std::to_string(n) + " endcidchar";
    core::Dict d;
    if (n < 14) d.insert(core::Name("UseCMap"), ref(n + 1));
    src.put(n, stream_obj(prog, std::move(d)));
  }
  Font f = Font::load(src, type0(ref(10)));
  ASSERT_TRUE(f.encoding_cmap);
  // Only code 0 is in the font's own stream; 1 to 3 are answered through the UseCMap links.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(f.encoding_cmap->cid(k, 1), 10 + k) << k;
  EXPECT_FALSE(f.encoding_cmap->cid(4, 1));  // the fifth stream is never read
}

TEST(CompositeFont, Widths) {
  MemSource src;
  src.put(3, Object(777));
  auto widths = [&](Object w) {
    WidthMap m;
    Font::parse_cid_widths(src, *w.as_array(), m);
    return m;
  };
  // Both forms of /W: a first CID with a list (1 and 2), and first, last, width (10 to 20). That
  // makes 2 + 11 = 13 entries.
  WidthMap a = widths(arr({1, arr({500, 600}), 10, 20, 300}));
  EXPECT_EQ(a.get(1), 500.0f);
  EXPECT_EQ(a.get(2), 600.0f);
  EXPECT_FALSE(a.get(3));
  for (uint32_t c = 10; c <= 20; ++c) EXPECT_EQ(a.get(c), 300.0f);
  EXPECT_FALSE(a.get(21));
  EXPECT_EQ(a.size(), 13u);

  WidthMap reversed = widths(arr({10, 5, 300}));
  EXPECT_EQ(reversed.size(), 1u);
  EXPECT_EQ(reversed.get(10), 300.0f);
  // A single range stores at most 65536 entries. The limit is on its length, not on the CID, since
  // WidthsAtTopOfCidRange stores CIDs far higher.
  WidthMap wide = widths(arr({0, 100000, 500}));
  EXPECT_EQ(wide.size(), 65536u);
  EXPECT_EQ(wide.get(65535), 500.0f);
  EXPECT_FALSE(wide.get(65536));
  WidthMap real_last = widths(arr({1, 2.0, 300}));
  EXPECT_EQ(real_last.size(), 1u);
  // The bad element still uses up its CID; otherwise 600 would land on 6.
  WidthMap holes = widths(arr({5, arr({500, nm("x"), 600})}));
  EXPECT_EQ(holes.get(5), 500.0f);
  EXPECT_FALSE(holes.get(6));
  EXPECT_EQ(holes.get(7), 600.0f);
  EXPECT_TRUE(widths(arr({1.5, arr({500})})).empty());
  WidthMap indirect = widths(arr({ref(3), arr({ref(3)}), 9, 9, ref(3)}));
  EXPECT_EQ(indirect.get(777), 777.0f);
  EXPECT_EQ(indirect.get(9), 777.0f);
  WidthMap negative = widths(arr({-4, arr({1})}));
  EXPECT_EQ(negative.get(0), 1.0f);
  // The bad width drops its whole entry of three elements, so parsing picks up again at 7.
  WidthMap missing_w = widths(arr({1, 2, nm("w"), 7, arr({8})}));
  EXPECT_EQ(missing_w.size(), 1u);
  EXPECT_EQ(missing_w.get(7), 8.0f);
}

TEST(CompositeFont, WidthsAtTopOfCidRange) {
  MemSource src;
  WidthMap m;
  // Ten widths start at 4294967290, but only six CIDs are left up to the uint32_t maximum. The
  // rest are dropped; wrapping round would write to CIDs from 0.
  Font::parse_cid_widths(src, *arr({int64_t{4294967290}, arr({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}).as_array(), m);
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(m.get(4294967295u), 6.0f);
  WidthMap r;
  // First and last are both the uint32_t maximum. A 32-bit counter tested with <= would never pass
  // it, so the loop must end some other way.
  Font::parse_cid_widths(src, *arr({int64_t{4294967295}, int64_t{4294967295}, 3}).as_array(), r);
  EXPECT_EQ(r.size(), 1u);
  WidthMap near;
  Font::parse_cid_widths(src, *arr({int64_t{4294967000}, int64_t{9999999999}, 3}).as_array(), near);
  EXPECT_EQ(near.size(), 296u);  // 4294967000 .. 4294967295
  WidthMap v;
  Font::parse_cid_vwidths(src, *arr({int64_t{4294967294}, arr({1, 0, 0, 2, 0, 0, 3, 0, 0})}).as_array(), v);
  EXPECT_EQ(v.size(), 2u);
}

// A few bytes of /W must not ask for billions of entries.
TEST(CompositeFont, WidthsBudget) {
  MemSource src;
  // Two hundred entries "0 65535 i", each asking for the same 65536 CIDs with its index i as the
  // width.
  core::Array w(600);
  for (size_t i = 0; i < 200; ++i) {
    w[3 * i + 1] = Object(65535);
    w[3 * i + 2] = Object(static_cast<int>(i));
  }
  for (size_t i = 0; i < 200; ++i) w[3 * i] = Object(0);
  WidthMap m;
  // The budget counts entries written, not distinct CIDs. The first range takes 65536 of 100000,
  // which leaves 34464 for the second: CIDs 0 to 34463 become 1, and 40000 keeps the 0 of the
  // first.
  Font::parse_cid_widths(src, w, m, 100000);
  EXPECT_EQ(m.size(), 65536u);
  EXPECT_EQ(m.get(0), 1.0f);  // the second range ran out of budget part-way
  EXPECT_EQ(m.get(40000), 0.0f);
}

TEST(CompositeFont, VerticalMetrics) {
  MemSource src;
  src.put(4, Object(-900));
  auto vwidths = [&](Object w2) {
    WidthMap m;
    Font::parse_cid_vwidths(src, *w2.as_array(), m);
    return m;
  };
  // /W2 lists three numbers per CID, and only the first, the vertical advance, is kept.
  WidthMap a = vwidths(arr({1, arr({-1000, 500, 880, -900, 500, 880})}));
  EXPECT_EQ(a.get(1), -1000.0f);
  EXPECT_EQ(a.get(2), -900.0f);
  EXPECT_EQ(a.size(), 2u);
  // The last group lacks its two position numbers, yet its advance -700 counts.
  WidthMap short_chunk = vwidths(arr({1, arr({-1000, 500, 880, -700})}));
  EXPECT_EQ(short_chunk.get(2), -700.0f);
  WidthMap range = vwidths(arr({1, 10, -1000, 500, 880}));
  EXPECT_EQ(range.size(), 10u);
  EXPECT_EQ(range.get(10), -1000.0f);
  // A bad w1y skips the whole five-element entry.
  WidthMap bad = vwidths(arr({1, 10, nm("x"), 500, 880, 20, arr({-5})}));
  EXPECT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad.get(20), -5.0f);

  Font dw2 = load_type0(type0(nm("Identity-V"), dict({{"DW2", arr({880, -900})}})));
  EXPECT_EQ(dw2.default_vertical_advance, -900.0f);
  MemSource s2;
  s2.put(4, Object(-900));
  Font indirect = Font::load(s2, type0(nm("Identity-V"), dict({{"DW2", arr({880, ref(4)})}})));
  // Unlike elements of /W, an indirect element of /DW2 is not followed, so the built-in -1000
  // stays.
  EXPECT_EQ(indirect.default_vertical_advance, -1000.0f);
  Font w2 = load_type0(type0(nm("Identity-V"), dict({{"W2", arr({5, arr({-500, 1, 2})})}})));
  EXPECT_EQ(w2.vertical_advance(5), -500.0f);
  EXPECT_EQ(w2.vertical_advance(6), -1000.0f);
}

TEST(CompositeFont, DescendantAndDefaults) {
  Font none = load_type0(type0(nm("Identity-H"), std::nullopt));
  // Without a descendant the width is 1000 and there are no widths or collection, but name and
  // bold still come from the outer BaseFont.
  EXPECT_EQ(none.default_width, 1000.0f);
  EXPECT_TRUE(none.widths.empty());
  EXPECT_FALSE(none.collection_map);
  EXPECT_EQ(none.style.name, "ABCDEF+KozMin-Bold");
  EXPECT_TRUE(none.style.bold);

  core::Dict cid = dict({{"DW", 600},
                         {"W", arr({1, arr({250})})},
                         {"CIDSystemInfo", Object(dict({{"Registry", test::str("Foo")}, {"Ordering", test::str("Japan1")}}))},
                         {"FontDescriptor", Object(dict({{"Flags", 2}, {"Ascent", 880}}))}});
  Font f = load_type0(type0(nm("Identity-H"), cid));
  EXPECT_EQ(f.default_width, 600.0f);
  EXPECT_EQ(f.width(1), 250.0f);
  EXPECT_EQ(f.width(2), 600.0f);
  // Ordering alone picks the collection; the Registry "Foo" does not matter.
  EXPECT_EQ(f.collection_map, core::cmap::cid_to_unicode("Japan1"));
  EXPECT_TRUE(f.style.serif);
  EXPECT_EQ(f.style.ascent, 880.0f);
  EXPECT_EQ(f.space_code, std::nullopt);

  // Only the first descendant; a non-dictionary one counts as none.
  core::Dict two = type0(nm("Identity-H"), std::nullopt);
  // The 5 comes first, so the valid dictionary behind it is not tried and its DW of 600 has no
  // effect.
  two.insert(core::Name("DescendantFonts"), arr({Object(5), Object(cid)}));
  EXPECT_EQ(load_type0(two).default_width, 1000.0f);
  EXPECT_FALSE(load_type0(type0(nm("Identity-H"),
                          dict({{"CIDSystemInfo", Object(dict({{"Ordering", test::str("Identity")}}))}})))
                   .collection_map);
  EXPECT_FALSE(load_type0(type0(nm("Identity-H"), dict({{"CIDSystemInfo", Object(dict({{"Ordering", nm("Japan1")}}))}})))
                   .collection_map);
  // Ordering must match in full: one extra byte after "Japan1" gives no collection.
  EXPECT_FALSE(load_type0(type0(nm("Identity-H"),
                          dict({{"CIDSystemInfo", Object(dict({{"Ordering", test::str("Japan1\xFF")}}))}})))
                   .collection_map);
}

TEST(CompositeFont, SpaceCode) {
  // The space code is set only if 0x20 is a complete one-byte code, because PDF word spacing
  // applies to the single-byte code 32. Identity-H reads two bytes, so it has none.
  EXPECT_EQ(load_type0(type0(stream_obj(kOneByte))).space_code, 32u);
  EXPECT_EQ(load_type0(type0(stream_obj(kTwoByte))).space_code, std::nullopt);
  EXPECT_EQ(load_type0(type0(nm("Identity-H"))).space_code, std::nullopt);
  EXPECT_EQ(load_type0(type0(nm("90ms-RKSJ-H"))).space_code, 32u);
}

TEST(CompositeFont, Decoding) {
  core::Dict jp = dict({{"CIDSystemInfo", Object(dict({{"Ordering", test::str("Japan1")}}))}});
  // Identity: the code is the CID. CID 1 of Japan1 is U+0020, CID 34 is 'A'.
  Font ident = load_type0(type0(nm("Identity-H"), jp));
  EXPECT_EQ(test::decode(ident, 34, 2), "A");
  EXPECT_EQ(test::decode(ident, 0xFFFF, 2), "\uFFFD");
  // ToUnicode first.
  core::Dict with_tu = type0(nm("Identity-H"), jp);
  // Maps 0x22, which is 34, to U+0058 'X'. Code 35 has no entry, so it falls through to the
  // collection and gives "B".
  with_tu.insert(core::Name("ToUnicode"), stream_obj("beginbfchar <0022> <0058> endbfchar"));
  Font tu = load_type0(with_tu);
  EXPECT_EQ(test::decode(tu, 34, 2), "X");
  EXPECT_EQ(test::decode(tu, 35, 2), "B");
  // Neither map: U+FFFD for everything.
  Font bare = load_type0(type0(nm("Identity-H")));
  EXPECT_EQ(test::decode(bare, 34, 2), "\uFFFD");
  // Predefined CMap: 90ms-RKSJ maps 0x82A0 to the CID of hiragana a.
  Font rksj = load_type0(type0(nm("90ms-RKSJ-H"), jp));
  EXPECT_EQ(test::decode(rksj, 0x82A0, 2), "\u3042");
  EXPECT_EQ(test::decode(rksj, 0x41, 1), "A");
}

// The font's own CMap decides: its CID is the glyph drawn. A CMap it
// builds on is asked only when the collection does not know that CID.
TEST(CompositeFont, CollectionThroughChainNearestFirst) {
  MemSource src;
  // In Japan1 these CIDs are letters, 34 'A', 37 'D' and 38 'E', so the decoded letter shows which
  // CMap answered.
  src.put(20, stream_obj("1 begincodespacerange <00> <FF> endcodespacerange "
                         "3 begincidchar <41> 34 <42> 37 <44> 38 endcidchar"));
  src.put(21, stream_obj("1 begincodespacerange <00> <FF> endcodespacerange "
                         "2 begincidchar <41> 35 <42> 99999 endcidchar",
                         dict({{"UseCMap", ref(20)}})));
  core::Dict jp = dict({{"CIDSystemInfo", Object(dict({{"Ordering", test::str("Japan1")}}))}});
  Font f = Font::load(src, type0(ref(21), jp));
  ASSERT_TRUE(f.encoding_cmap);
  EXPECT_EQ(f.encoding_cmap->cid(0x41, 1), 35u);
  EXPECT_EQ(test::decode(f, 0x41, 1), "B");       // the font's own CID 35, not the base's 34
  EXPECT_EQ(test::decode(f, 0x42, 1), "D");       // CID 99999 is unknown: the base's 37
  EXPECT_EQ(test::decode(f, 0x44, 1), "E");       // only the base maps it
  // Inside both codespaces but mapped by neither, so there is no CID to look up.
  EXPECT_EQ(test::decode(f, 0x43, 1), "\uFFFD");
}

}  // namespace
}  // namespace quorvel::text
