/*
 * Builds small JP2 files byte by byte and checks what the box reader makes of them, down to the
 * exact text of errors and warnings. The helpers nest: a payload builder feeds the jp2h box, which
 * goes after the signature and ftyp, with the codestream as the tail. Tests then enter at three
 * depths: one box, the contents of jp2h or of one of its sub-boxes, and a whole file scan. Errors
 * end a parse, while warnings gather in a list the caller passes in, so both channels are checked.
 */
#include <gtest/gtest.h>

#include "jpx/boxes.h"
#include "jpx/markers.h"
#include "jpx_builders.h"

using namespace quorvel::jpx;
using namespace jpx_test;

namespace {

const Bytes kSignature = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
const Limits kLimits = Limits::renderer();

// The payload is 14 bytes: height, width, component count, depth byte, compression type 7 and two
// zero flags. The depth byte holds the depth minus one, so 7 means 8 bits; 255 defers to a bpcc
// box.
Bytes ihdr(uint16_t nc = 1, uint8_t bpc = 7) {
  Bytes p;
  put32(p, 16);
  put32(p, 16);
  put16(p, nc);
  p.insert(p.end(), {bpc, 7, 0, 0});
  return box("ihdr", p);
}
// Method 1, then precedence and approximation bytes of zero, then the four-byte colour space
// number: 16 is sRGB and 17 greyscale.
Bytes colr_enum(uint32_t cs = 17) {
  Bytes p = {1, 0, 0};
  put32(p, cs);
  return box("colr", p);
}
Bytes ftyp() { return box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}); }
Bytes jp2(const Bytes& jp2h_payload, const Bytes& tail) {
  return cat({kSignature, ftyp(), box("jp2h", jp2h_payload), tail});
}

// Joining the messages in order lets one string comparison check their wording, count and
// sequence. The kind of a warning is not part of the result.
std::string all(const Warnings& w) {
  std::string s;
  for (const JpxWarning& x : w) s += x.message + "\n";
  return s;
}

// Warnings are dropped here; a scan that succeeds with warnings still reads "ok".
std::string scan_error(const Bytes& data) {
  Warnings w;
  auto r = scan_jp2(data, kLimits, w);
  return r ? "ok" : r.error().display();
}

}  // namespace

TEST(JpxBoxes, InputKind) {
  Bytes raw = {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(input_kind(raw).value(), InputKind::Codestream);
  // One byte short of the 12-byte signature, so the kind must stay undecided.
  Bytes sig11(kSignature.begin(), kSignature.begin() + 11);
  EXPECT_FALSE(input_kind(sig11).has_value());
  EXPECT_FALSE(input_kind(Bytes{0xFF, 0x4F, 0xFF}).has_value());
  EXPECT_EQ(input_kind(kSignature).value(), InputKind::Jp2);
}

TEST(JpxBoxes, ReadBoxErrors) {
  // These messages come straight from read_box, without the "malformed JPEG 2000 data" prefix seen
  // when a file scan fails.
  struct Case {
    Bytes data;
    std::string error;
  } cases[] = {
      {{0, 0, 0}, "box header truncated: 3 bytes left, 8 needed"},
      {{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0}, "box 'abcd' truncated inside its XLBox field"},
      {{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 8}, "box 'abcd' XLBox = 8 is shorter than its own header"},
      {{0, 0, 0, 3, 1, 'b', 0xFF, 'd'}, "box '[1, 98, 255, 100]' uses reserved length code 3"},
      {{0, 0, 0, 20, 'a', 'b', 'c', 'd'}, "box 'abcd' claims 20 bytes but only 8 remain"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_box(c.data, 0).error(), c.error);
  // A length of 0 means the box runs to the end of the data: 11 bytes less the 8-byte header leave
  // a payload of 3, and the next offset is 11.
  auto whole = read_box(Bytes{0, 0, 0, 0, 'j', 'p', '2', 'c', 1, 2, 3}, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->payload.size(), 3u);
  EXPECT_EQ(whole->next, 11u);
}

TEST(JpxBoxes, OverrunningCodestreamIsSalvaged) {
  Bytes body(2000, 0xAB);
  Bytes jp2c = {0x00, 0x0F, 0x42, 0x40, 'j', 'p', '2', 'c'};  // claims 1,000,000 bytes
  Bytes file = jp2(cat({ihdr(), colr_enum()}), cat({jp2c, body}));
  Warnings w;
  auto r = scan_jp2(file, kLimits, w);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->codestream.size(), 2000u);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], JpxWarning::loss("jp2c box length overruns the file; codestream truncated to EOF"));
  // An overrunning length can be cut to the end of the file, but a reserved length code is still a
  // hard error, even on jp2c.
  Bytes reserved = {0, 0, 0, 3, 'j', 'p', '2', 'c'};
  EXPECT_EQ(scan_error(jp2(cat({ihdr(), colr_enum()}), cat({reserved, body}))),
            "malformed JPEG 2000 data: box 'jp2c' uses reserved length code 3");
}

TEST(JpxBoxes, FileScanErrorsAndNotes) {
  const Bytes head = cat({ihdr(), colr_enum()});
  // The payload is just the SOC marker; the scan locates the codestream without needing a
  // decodable one.
  const Bytes cs = box("jp2c", {0xFF, 0x4F});
  EXPECT_EQ(scan_error(cat({kSignature, box("jp2h", head)})),
            "malformed JPEG 2000 data: expected the ftyp box after the signature, found 'jp2h'");
  EXPECT_EQ(scan_error(cat({kSignature, ftyp()})), "malformed JPEG 2000 data: missing jp2h box");
  EXPECT_EQ(scan_error(cat({kSignature, ftyp(), box("jp2h", head)})), "malformed JPEG 2000 data: missing jp2c box");
  EXPECT_EQ(scan_error(cat({kSignature, box("ftyp", {'a', 'b', 'c', 'd', 0, 0, 0, 0}), cs})),
            "malformed JPEG 2000 data: ftyp brand 'abcd' with no JP2-compatible entry");
  Warnings w;
  // One file with many tolerated oddities, whose warnings follow file order. The ftyp list has 5
  // bytes, one 4-byte entry and 1 left over. The last two zero bytes cannot form a box header, yet
  // they give a warning since a codestream was already found.
  Bytes file = cat({kSignature, box("ftyp", {'j', 'p', 'x', ' ', 0, 0, 0, 1, 'j', 'p', 'x', 'b', 9}), cs,
                    box("jp2h", head), box("rreq", {}), box("xml ", {}), cs, Bytes{0, 0}});
  auto r = scan_jp2(file, kLimits, w);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(all(w),
            "ftyp minor version is not zero\n"
            "ftyp compatibility list has 1 trailing bytes\n"
            "JPX brand 'jpx ': reading the JP2-compatible subset\n"
            "jp2c box appears before the jp2h box\n"
            "reader-requirements (rreq) box skipped\n"
            "unknown box 'xml ' skipped\n"
            "extra jp2c box ignored\n"
            "trailing garbage after the codestream: malformed JPEG 2000 data: box header truncated: 2 bytes left, 8 "
            "needed\n");
}

TEST(JpxBoxes, HeaderBoxRules) {
  // Payloads are the contents of jp2h without its own header. Two count checks worked out: a cdef
  // of 2 descriptions needs 2 + 2 * 6 = 14 bytes but gets 13, and BPC 40 means 41 bits. After the
  // reserved colr is ignored, the first enumerated colr is used and the second passes without a
  // warning.
  struct Case {
    Bytes payload;
    std::string result;  // error display, or the warnings
  } cases[] = {
      {colr_enum(), "malformed JPEG 2000 data: jp2h must start with ihdr, found 'colr'"},
      {ihdr(), "malformed JPEG 2000 data: jp2h has no usable colr box"},
      {cat({ihdr(1, 255), colr_enum()}), "malformed JPEG 2000 data: ihdr BPC = 255 but no bpcc box present"},
      {cat({ihdr(1, 40), colr_enum()}), "malformed JPEG 2000 data: ihdr BPC depth 41 exceeds the 38-bit maximum"},
      {cat({ihdr(2, 7), box("bpcc", {7, 7}), colr_enum()}), "bpcc box present although ihdr BPC is uniform\n"},
      {cat({ihdr(2, 255), box("bpcc", {7})}), "malformed JPEG 2000 data: bpcc holds 1 depth bytes for 2 components"},
      {cat({ihdr(), box("colr", {3, 0, 0}), colr_enum(16), colr_enum(17), box("res ", {}), ihdr()}),
       "colr METH 3 is reserved; box ignored\nextra ihdr box skipped\n"},
      {cat({ihdr(), colr_enum(), box("cdef", {0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})}),
       "malformed JPEG 2000 data: cdef declares 2 descriptions in a 13-byte payload"},
      {cat({ihdr(), colr_enum(), box("cmap", {0, 0, 0, 5})}),
       "cmap direct-use entry carries PCOL = 5\ncmap box present without a pclr box\n"},
      {cat({ihdr(), colr_enum(), box("cmap", {0, 0, 1, 0})}),
       "malformed JPEG 2000 data: cmap palette mapping without a pclr box"},
      {cat({ihdr(), colr_enum(), box("cmap", {0, 1, 0, 0})}), "malformed JPEG 2000 data: cmap references component 1 of 1"},
      {cat({ihdr(), colr_enum(), box("pclr", {0, 1, 1, 7, 9})}), "malformed JPEG 2000 data: pclr box without a cmap box"},
      {cat({ihdr(), colr_enum(), box("pclr", {0, 1, 1, 7, 9}), box("cmap", {0, 0, 1, 1})}),
       "malformed JPEG 2000 data: cmap references palette column 1 of 1"},
      {cat({ihdr(), colr_enum(), box("pclr", {0, 1, 1, 32, 0, 0, 0, 0, 0})}),
       "unsupported JPEG 2000 feature: palette column wider than 32 bits"},
      {cat({ihdr(), colr_enum(), box("zzzz", {})}), "unknown box 'zzzz' inside jp2h skipped\n"},
  };
  for (const Case& c : cases) {
    Warnings w;
    auto h = parse_jp2h(c.payload, kLimits, w);
    // When parsing fails only the error is compared, so warnings raised before it are not checked.
    EXPECT_EQ(h ? all(w) : h.error().display(), c.result);
  }
}

TEST(JpxBoxes, SubBoxValues) {
  // A signed 12-bit column: two bytes per value, 0x0FFF reads as -1.
  auto p = parse_pclr(Bytes{0, 2, 1, 0x8B, 0x0F, 0xFF, 0x00, 0x05});
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->values, (std::vector<int32_t>{-1, 5}));
  // Two one-byte entries are declared but one byte follows; the next case has one byte too many.
  EXPECT_EQ(parse_pclr(Bytes{0, 2, 1, 0x07, 1}).error().display(),
            "malformed JPEG 2000 data: pclr truncated inside its palette values");
  EXPECT_EQ(parse_pclr(Bytes{0, 1, 1, 0x07, 1, 2}).error().display(),
            "malformed JPEG 2000 data: pclr has 1 bytes after its last palette value");

  Warnings w;
  auto icc = parse_colr(Bytes{2, 0, 0}, 10, w);
  // The outer test is for a parse error, the inner one for a colr that was ignored; an empty ICC
  // profile is neither.
  ASSERT_TRUE(icc && *icc);
  EXPECT_TRUE(std::get<colour::Icc>(**icc).profile.empty());
  // Four profile bytes against a limit of 3: the bytes are dropped, but the colour is still
  // reported as ICC.
  auto big = parse_colr(Bytes{2, 0, 0, 1, 2, 3, 4}, 3, w);
  ASSERT_TRUE(big && *big);
  EXPECT_TRUE(std::get<colour::Icc>(**big).profile.empty());
  EXPECT_EQ(all(w), "colr ICC profile of 4 bytes exceeds max_decoded_bytes; profile not carried\n");
}

TEST(JpxBoxes, HeaderAgainstSiz) {
  Warnings w;
  auto h = parse_jp2h(cat({ihdr(6, 7), colr_enum()}), kLimits, w);
  ASSERT_TRUE(h);
  Siz siz;
  siz.xsiz = 20;
  siz.ysiz = 16;
  // The third component matches the 8 bits of ihdr but is signed, so a difference in sign alone
  // must count as a depth disagreement.
  siz.components = {{false, 8, 1, 1}, {false, 8, 1, 1}, {true, 8, 1, 1}};
  Warnings notes;
  check_header_against_siz(*h, siz, notes);
  EXPECT_EQ(all(notes),
            "ihdr claims 16x16 but the SIZ image region is 20x16; SIZ wins\n"
            "ihdr NC = 6 but SIZ Csiz = 3; SIZ wins\n"
            "ihdr/bpcc bit depth disagrees with SIZ Ssiz; SIZ wins\n");
}
