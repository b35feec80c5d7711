// Type 1 program reading (PFB and plain, hex and binary eexec, lenIV,
// Subrs, CharStrings) and the Type 1 charstring interpreter.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "font_test_util.h"
#include "render/font/type1.h"

namespace quorvel::render::type1 {
namespace {

using test::Bytes;

// Applies Type 1 encryption, the inverse of decrypt. It puts skip zero bytes in front, then XORs
// each byte with the high byte of a 16-bit state that is updated from the cipher byte just made.
// With key 4330 (0x10EA) the first zero becomes 16, the state becomes 48945, and a second zero
// becomes 191.
Bytes encrypt(const Bytes& plain, std::uint16_t key, std::size_t skip) {
  Bytes in(skip, 0);
  in.insert(in.end(), plain.begin(), plain.end());
  Bytes out;
  std::uint16_t r = key;
  for (std::uint8_t p : in) {
    std::uint8_t c = static_cast<std::uint8_t>(p ^ (r >> 8));
    // The u suffix keeps the product unsigned: it can reach about 3.48 billion, past a 32-bit int.
    // The cast then keeps the low 16 bits.
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(c);
  }
  return out;
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Appends a charstring integer in one of two forms: -107 to 107 as a single byte, anything else as
// 255 and four bytes, high byte first. So 50 becomes 189 and 600 becomes 255 0 0 2 88.
void num(Bytes& b, int v) {
  if (v >= -107 && v <= 107) {
    b.push_back(static_cast<std::uint8_t>(v + 139));
  } else {
    b.push_back(255);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
}

struct Glyph {
  std::string name;
  Bytes code;
};

// The private part: optional lenIV entry, Subrs, CharStrings, each charstring
// encrypted with lenIV bytes (none when lenIV is negative).
Bytes private_text(const std::vector<Glyph>& glyphs, const std::vector<std::pair<int, Bytes>>& subrs,
                   int len_iv, bool write_len_iv) {
  // The sign is tested first because a negative len_iv cast to size_t would ask encrypt for an
  // enormous prefix.
  auto enc = [&](const Bytes& c) {
    return len_iv < 0 ? c : encrypt(c, 4330, static_cast<std::size_t>(len_iv));
  };
  Bytes t = str("dup /Private 8 dict dup begin\n");
  // Without the entry a reader assumes 4, the Type 1 default, so callers that pass false also pass
  // 4 as len_iv.
  if (write_len_iv) {
    std::string e = "/lenIV " + std::to_string(len_iv) + " def\n";
    t.insert(t.end(), e.begin(), e.end());
  }
  if (!subrs.empty()) {
    // The count is the number of entries written, not the highest index plus one: a lone subr 5 is
    // announced as "1 array".
    Bytes h = str("/Subrs " + std::to_string(subrs.size()) + " array\n");
    t.insert(t.end(), h.begin(), h.end());
    for (const auto& [n, code] : subrs) {
      Bytes e = enc(code);
      Bytes h2 = str("dup " + std::to_string(n) + " " + std::to_string(e.size()) + " RD ");
      t.insert(t.end(), h2.begin(), h2.end());
      t.insert(t.end(), e.begin(), e.end());
      Bytes np = str(" NP\n");
      t.insert(t.end(), np.begin(), np.end());
    }
  }
  Bytes cs = str("2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n");
  t.insert(t.end(), cs.begin(), cs.end());
  for (const Glyph& g : glyphs) {
    Bytes e = enc(g.code);
    // The length counts encrypted bytes, prefix included: square() is 23 bytes, so with lenIV 4
    // the entry starts "/A 27 -| ". Subrs use the RD spelling and glyphs use -|, so both operators
    // are covered.
    Bytes h = str("/" + g.name + " " + std::to_string(e.size()) + " -| ");
    t.insert(t.end(), h.begin(), h.end());
    t.insert(t.end(), e.begin(), e.end());
    Bytes nd = str(" |-\n");
    t.insert(t.end(), nd.begin(), nd.end());
  }
  Bytes end = str("end\nend\nmark currentfile closefile\n");
  t.insert(t.end(), end.begin(), end.end());
  return t;
}

const char* kClear = "%!PS-AdobeFont-1.0: Test\n/FontMatrix [0.001 0 0 0.001 0 0] def\n"
                     "currentfile eexec";

// Joins the cleartext, the separator and the eexec part, which gets four leading bytes under key
// 55665. Its first binary byte is therefore 0xD9, not an ASCII hex digit, so the binary and hex
// forms can be told apart.
Bytes plain_font(const Bytes& priv, const char* after_eexec = "\n", bool hex = false) {
  Bytes f = str(kClear);
  Bytes a = str(after_eexec);
  f.insert(f.end(), a.begin(), a.end());
  Bytes e = encrypt(priv, 55665, 4);
  if (!hex) {
    f.insert(f.end(), e.begin(), e.end());
    return f;
  }
  static const char* kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < e.size(); ++i) {
    f.push_back(static_cast<std::uint8_t>(kHex[e[i] >> 4]));
    f.push_back(static_cast<std::uint8_t>(kHex[e[i] & 15]));
    // Breaking the line after every 32 bytes makes the reader cope with whitespace between digits.
    if (i % 32 == 31) f.push_back('\n');
  }
  return f;
}

// Starts at side bearing 50, moves 100 right to x 150, then draws 200 across (6, hlineto) and 300
// up (7, vlineto). Closepath (9) joins the last point to the start, so the outline has three
// corners.
Bytes square() {
  Bytes c;
  num(c, 50);
  num(c, 600);
  c.push_back(13);  // hsbw
  num(c, 100);
  c.push_back(22);  // hmoveto
  num(c, 200);
  c.push_back(6);
  num(c, 300);
  c.push_back(7);
  c.push_back(9);
  c.push_back(14);
  return c;
}

std::string outline(const Type1Font& f, std::uint32_t gid) {
  Segs segs;
  glyph_outline(f, gid, segs);
  return test::text(segs);
}

TEST(Type1Program, PlainHexAndPfbFormsAgree) {
  Bytes priv = private_text({{".notdef", {}}, {"A", square()}}, {}, 4, false);
  auto binary = Type1Font::parse(plain_font(priv));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->units_per_em, 1000.0f);
  EXPECT_EQ(binary->gid_for_name("A"), 1);
  EXPECT_EQ(outline(*binary, 1), "M 150 0 L 350 0 L 350 300 Z");
  auto hex = Type1Font::parse(plain_font(priv, "\r\n", true));
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->charstrings, binary->charstrings);
  // PFB: a cleartext segment, a binary segment and the end marker.
  Bytes clear = str(kClear);
  clear.push_back('\n');
  Bytes enc = encrypt(priv, 55665, 4);
  Bytes pfb;
  auto segment = [&](std::uint8_t type, const Bytes& body) {
    pfb.push_back(0x80);
    pfb.push_back(type);
    // PFB segment lengths are four bytes, low byte first, the reverse of the order num uses.
    for (int s = 0; s < 32; s += 8) pfb.push_back(static_cast<std::uint8_t>(body.size() >> s));
    pfb.insert(pfb.end(), body.begin(), body.end());
  };
  segment(1, clear);
  segment(2, enc);
  pfb.push_back(0x80);
  pfb.push_back(3);
  auto from_pfb = Type1Font::parse(pfb);
  ASSERT_TRUE(from_pfb);
  EXPECT_EQ(from_pfb->charstrings, binary->charstrings);
  // Both segments are still complete, yet a marker without its type byte must make the whole parse
  // fail.
  pfb.resize(pfb.size() - 1);  // a lone 0x80 at the end
  EXPECT_FALSE(Type1Font::parse(pfb));
}

TEST(Type1Program, LenIV) {
  // lenIV 0 keeps every byte; lenIV -1 means the charstrings are stored
  // unencrypted and are used as they are.
  for (int len_iv : {0, 4, -1}) {
    Bytes priv = private_text({{"A", square()}}, {}, len_iv, true);
    auto f = Type1Font::parse(plain_font(priv));
    ASSERT_TRUE(f) << len_iv;
    // No .notdef was written, so gid 0 is the synthetic one and A is gid 1.
    EXPECT_EQ(f->charstrings.at(1), square()) << len_iv;
  }
}

TEST(Type1Program, SyntheticNotdefSubrsAndDuplicates) {
  Bytes ret = {11};
  Bytes priv = private_text({{"A", square()}, {"B", {14}}, {"A", {14}}}, {{5, ret}}, 4, false);
  auto f = Type1Font::parse(plain_font(priv));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->glyph_names,
            (std::vector<std::string>{".notdef", "A", "B", "A"}));
  EXPECT_TRUE(f->charstrings[0].empty());
  // Both A entries keep their own gid, and the name lookup gives the later one.
  EXPECT_EQ(f->gid_for_name("A"), 3);
  EXPECT_EQ(f->gid_for_name(".notdef"), 0);
  // The table grows to the highest index plus one, whatever the array header says, and indexes
  // that were not written stay empty.
  ASSERT_EQ(f->subrs.size(), 6u);
  EXPECT_TRUE(f->subrs[4].empty());
  EXPECT_EQ(f->subrs[5], ret);
}

TEST(Type1Program, FontMatrixAndRejections) {
  auto with_matrix = [](const char* matrix) {
    Bytes priv = private_text({{"A", square()}}, {}, 4, false);
    std::string clear = std::string("/FontMatrix ") + matrix + " def\ncurrentfile eexec\n";
    Bytes f = str(clear);
    Bytes e = encrypt(priv, 55665, 4);
    f.insert(f.end(), e.begin(), e.end());
    return Type1Font::parse(f)->units_per_em;
  };
  // The em size is 1 over the absolute first matrix entry: 0.0005 gives 2000 and -0.001 gives
  // 1000. With a space after the bracket the expected result is 1000, not 2000.
  EXPECT_EQ(with_matrix("[0.0005 0 0 0.0005 0 0]"), 2000.0f);
  EXPECT_EQ(with_matrix("[-0.001 0 0 0.001 0 0]"), 1000.0f);
  EXPECT_EQ(with_matrix("[ 0.0005 0 0 0.0005 0 0]"), 1000.0f);
  // A scale beyond float range is an infinity, not undefined behaviour.
  EXPECT_TRUE(std::isinf(with_matrix("[1e-300 0 0 1e-300 0 0]")));
  EXPECT_FALSE(Type1Font::parse({}));
  EXPECT_FALSE(Type1Font::parse(str("no encryption here at all")));
  // This one has an eexec part that decrypts, but there is no CharStrings dictionary in it.
  EXPECT_FALSE(Type1Font::parse(plain_font(str("/Private without charstrings"))));
}

TEST(Type1Program, BuiltinEncodingFromTheCleartext) {
  Bytes priv = private_text({{"A", square()}}, {}, 4, false);
  Bytes f = str("/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                "dup 65 /A put\nreadonly def\ncurrentfile eexec\n");
  Bytes e = encrypt(priv, 55665, 4);
  f.insert(f.end(), e.begin(), e.end());
  auto font = Type1Font::parse(f);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->encoding[65], "A");
}

TEST(Type1Program, DecryptAndBlobs) {
  EXPECT_FALSE(decrypt(Bytes{1, 2}, 4330, 4));
  Bytes p = {1, 2, 3};
  EXPECT_EQ(*decrypt(encrypt(p, 4330, 4), 4330, 4), p);
  Bytes t = str(" 3 RD abcdef");
  auto blob = read_rd_blob(t, t.size(), 0);
  ASSERT_TRUE(blob);
  // The data starts after the single space that follows RD, at offset 6, and the second value is
  // the offset just past it, 6 + 3 = 9.
  EXPECT_EQ(blob->first.begin, 6u);
  EXPECT_EQ(blob->second, 9u);
  EXPECT_FALSE(read_rd_blob(str("3 XX abc"), 8, 0));
  Bytes cut = str("9 RD ab");
  // The declared 9 bytes would end at 14, so the range is cut to the 7 bytes available.
  EXPECT_EQ(read_rd_blob(cut, cut.size(), 0)->first.end, cut.size());
}

Type1Font font_of(const std::vector<Glyph>& glyphs, const std::vector<std::pair<int, Bytes>>& subrs = {}) {
  return *Type1Font::parse(plain_font(private_text(glyphs, subrs, 4, false)));
}

TEST(Type1Charstring, LinesBeforeAMoveDrawNothing) {
  // This is 10 10 rlineto. The later 5 5 rmoveto must land on (5, 5), so the early line may not
  // move the current point either; endchar closes the path.
  Bytes c = {139 + 10, 139 + 10, 5};
  num(c, 5);
  num(c, 5);
  c.push_back(21);
  c.push_back(14);
  EXPECT_EQ(outline(font_of({{"A", c}}), 1), "M 5 5 Z");
}

TEST(Type1Charstring, FlexThroughOtherSubrs) {
  auto othersubr = [](Bytes& c, int n, std::initializer_list<int> args) {
    for (int a : args) num(c, a);
    num(c, static_cast<int>(args.size()));
    num(c, n);
    c.push_back(12);
    c.push_back(16);
  };
  Bytes c;
  num(c, 0);
  num(c, 0);
  c.push_back(21);  // rmoveto to (0, 0)
  othersubr(c, 1, {});
  // The running sums are (5, 0), (10, 10), (20, 10), (30, 10), (40, 10), (50, 0) and (60, 0). The
  // first is the flex reference point and is not drawn; the other six are the control and end
  // points of two curves.
  int deltas[7][2] = {{5, 0}, {5, 10}, {10, 0}, {10, 0}, {10, 0}, {10, -10}, {10, 0}};
  for (auto& d : deltas) {
    num(c, d[0]);
    num(c, d[1]);
    c.push_back(21);
    othersubr(c, 2, {});
  }
  othersubr(c, 0, {50, 60, 0});
  c.insert(c.end(), {12, 17, 12, 17, 12, 33});  // pop pop setcurrentpoint
  num(c, 5);
  c.push_back(6);  // hlineto from the flex end
  c.push_back(14);
  EXPECT_EQ(outline(font_of({{"A", c}}), 1),
            "M 0 0 C 10 10 20 10 30 10 C 40 10 50 0 60 0 L 65 0 Z");
}

TEST(Type1Charstring, SeacComposesStandardEncodingGlyphs) {
  Bytes base = {139, 139 + 100, 13, 139, 139, 21, 139 + 10, 6, 14};
  Bytes accent = {139 + 5, 139 + 100, 13, 139, 139, 21, 139, 139 + 10, 5, 14};
  Bytes seac;
  // The operands are asb, adx, ady, then the base and accent codes in StandardEncoding, where 65
  // is A and 194 is acute.
  for (int v : {20, 30, 40, 65, 194}) num(seac, v);
  seac.push_back(12);
  seac.push_back(6);
  auto f = font_of({{"A", base}, {"acute", accent}, {"Aacute", seac}});
  // The accent lands at (adx - asb + its side bearing, ady) = (15, 40).
  EXPECT_EQ(outline(f, 3), "M 0 0 L 10 0 Z M 15 40 L 15 50 Z");
}

TEST(Type1Charstring, SubroutineNestingIsBounded) {
  // Subr i draws a line and calls subr i + 1.
  std::vector<std::pair<int, Bytes>> subrs;
  // Twelve subrs make the chain longer than the limit, so the limit ends it and not a missing
  // subr: subrs 0 to 9 each draw a line, and the call to subr 10 does nothing.
  for (int i = 0; i < 12; ++i) {
    Bytes s = {139 + 1, 6};
    num(s, i + 1);
    s.push_back(10);
    subrs.push_back({i, s});
  }
  Bytes c = {139, 139, 21, 139, 10, 14};
  Segs segs;
  glyph_outline(font_of({{"A", c}}, subrs), 1, segs);
  std::size_t lines = 0;
  for (const Seg& s : segs) lines += s.kind == Seg::Line;
  EXPECT_EQ(lines, 10u);
  // A subroutine that calls itself runs into the operation limit or depth.
  Bytes loop = {139, 10};
  Segs none;
  glyph_outline(font_of({{"A", {139, 10}}}, {{0, loop}}), 1, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quorvel::render::type1
