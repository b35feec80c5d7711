// JBIG2 embedded-stream decoding: the corpus files against their known
// picture, and the edge cases of segments, MQ decoding and Huffman tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "common/reference_mq.h"
#include "core/filters/jbig2/arith_int.h"
#include "core/filters/jbig2/huffman.h"
#include "core/filters/jbig2/mq.h"
#include "core/filters/jbig2/page.h"
#include "core/filters/jbig2/segment.h"
#include "core/parser.h"

using namespace quorvel::core;
using namespace quorvel::core::filters::jbig2;

namespace {

// An empty name yields the corpus directory itself, which is what the skip checks look for.
std::string corpus(const std::string& name) { return std::string(QUORVEL_CORPUS_DIR) + "/jbig2/" + name; }

// Finds objects by scanning for "N G obj": enough for these small files,
// and independent of the document loader.
class ScanResolve final : public Resolve {
 public:
  // Records where each object starts, without parsing any. The view has to be built over the
  // member, because the parameter is already moved from.
  explicit ScanResolve(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    const std::string_view s(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    // The leading space in the needle keeps "endobj" from matching.
    for (size_t p = s.find(" obj"); p != std::string_view::npos; p = s.find(" obj", p + 4)) {
      // Walks back over digits and spaces to the start of the object number. For "12 0 obj" it
      // stops at the 1, and strtoul then reads 12 and ends at the space before the generation.
      size_t b = p;
      while (b > 0 && (std::isdigit(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == ' ')) --b;
      const uint32_t num = static_cast<uint32_t>(std::strtoul(std::string(s.substr(b, p - b)).c_str(), nullptr, 10));
      // When a number is defined twice, the later place in the file wins.
      offsets_[num] = b;
    }
  }
  // Parses the object afresh on each call and ignores the generation number. The parser gets this
  // resolver back, so a reference met while parsing can re-enter here. The depth check ends such a
  // chain, even a circular one, after five nested parses.
  std::optional<Object> resolve_ref(uint32_t num, uint16_t) override {
    auto it = offsets_.find(num);
    if (it == offsets_.end() || depth_ > 4) return std::nullopt;
    ++depth_;
    Parser parser(ByteSpan(bytes_.data(), bytes_.size()), it->second);
    auto r = parser.parse_indirect(*this);
    // Has to run before either return below, or failed parses would use up the depth for later
    // lookups.
    --depth_;
    if (!r) return std::nullopt;
    return std::move(r->second);
  }
  const std::map<uint32_t, size_t>& offsets() const { return offsets_; }

 private:
  std::vector<uint8_t> bytes_;
  std::map<uint32_t, size_t> offsets_;
  int depth_ = 0;
};

// What the decoder needs from one image object. The sizes are kept as results, so that an absent
// Width or Height reaches the test as an error instead of ending the search.
struct Image {
  std::vector<uint8_t> data, globals;
  Result<uint32_t> width = 0u, height = 0u;
};

// Takes the JBIG2 image with the lowest object number, since the map is ordered by number and not
// by file position. A file that cannot be opened gives no bytes, hence no objects and an empty
// result.
std::optional<Image> first_jbig2_image(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  ScanResolve r(std::vector<uint8_t>{std::istreambuf_iterator<char>(f), {}});
  for (const auto& [num, off] : r.offsets()) {
    auto o = r.resolve_ref(num, 0);
    if (!o || !o->as_stream() || !o->as_stream()->dict.get("Filter") ||
        !o->as_stream()->dict.get("Filter")->is_name("JBIG2Decode"))
      continue;
    // This refers into the object resolved for this turn of the loop, so the stream bytes are
    // copied out before it goes away.
    const Stream& s = *o->as_stream();
    Image img;
    img.data.assign(s.data.span().begin(), s.data.span().end());
    // Globals stay empty unless DecodeParms is a dictionary whose JBIG2Globals entry is a
    // reference to a stream.
    if (const Object* dp = s.dict.get("DecodeParms"); dp && dp->as_dict())
      if (const Object* g = dp->as_dict()->get("JBIG2Globals"); g && g->as_ref())
        if (auto go = r.resolve_ref(g->as_ref()->num, 0); go && go->as_stream())
          img.globals.assign(go->as_stream()->data.span().begin(), go->as_stream()->data.span().end());
    img.width = dimension(s.dict, "Width", r);
    img.height = dimension(s.dict, "Height", r);
    return img;
  }
  return std::nullopt;
}

// Mixes each byte in by XOR and then a multiplication that wraps at 2^64, so byte order counts.
// The expected picture values depend on both constants: changing either means recomputing them
// all.
uint64_t fnv(std::span<const uint8_t> v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Every picture file of the corpus shows the same 399 x 400 drawing, coded
// with a different JBIG2 feature; its packed rows hash to this value. The
// generic, text and Huffman files agree pixel for pixel with Debian's
// jbig2dec and with poppler; for the refinement files with typical
// prediction those two disagree with each other, and the shared picture is
// the reference.
constexpr uint64_t kPicture = 0x6fc43a31609a9642ull;

// The member defaults let a row give just a file and an error. A picture of another size has to
// spell out its hash, width and height.
struct CorpusCase {
  const char* file;
  const char* error;  // nullptr: decodes to the picture
  uint64_t picture = kPicture;
  uint32_t width = 399, height = 400;
};

const CorpusCase kCorpus[] = {
    {"bitmap-composite-and-xnor-halftone.pdf", nullptr},
    {"bitmap-composite-and-xnor-text.pdf", nullptr},
    {"bitmap-composite-or-xor-replace-halftone.pdf", nullptr},
    {"bitmap-composite-or-xor-replace-text.pdf", nullptr},
    {"bitmap-customat-tpgdon.pdf", nullptr},
    {"bitmap-halftone-composite.pdf", nullptr},
    {"bitmap-halftone-refine.pdf", nullptr},
    {"bitmap-halftone-skip-grid-template1.pdf", nullptr},
    {"bitmap-halftone-skip-grid-template3.pdf", nullptr},
    {"bitmap-halftone-template1.pdf", nullptr},
    {"bitmap-halftone-template3.pdf", nullptr},
    {"bitmap-initially-unknown-size.pdf", nullptr},
    {"bitmap-p32-eof.pdf", nullptr},
    {"bitmap-refine-customat-tpgron.pdf", nullptr},
    {"bitmap-refine-lossless.pdf", nullptr},
    {"bitmap-refine-page.pdf", nullptr},
    {"bitmap-refine-template1-tpgron.pdf", nullptr},
    {"bitmap-refine-tpgron.pdf", nullptr},
    {"bitmap-stripe-initially-unknown-height.pdf", nullptr},
    {"bitmap-stripe-single-no-end-of-stripe.pdf", nullptr},
    {"bitmap-stripe.pdf", nullptr},
    {"bitmap-symbol-negative-sbdsoffset.pdf", nullptr},
    {"bitmap-symbol-symbolrefine-textrefine.pdf", nullptr},
    {"bitmap-symbol-symbolrefineone-template1.pdf", nullptr},
    {"bitmap-symbol-symbolrefineseveral.pdf", nullptr},
    {"bitmap-symbol-symhuffuncompressed-texthuff.pdf", nullptr},
    {"bitmap-symbol-textbottomlefttranspose.pdf", nullptr},
    {"bitmap-symbol-textbottomrighttranspose.pdf", nullptr},
    {"bitmap-symbol-textrefine-negative-delta-width.pdf", nullptr},
    {"bitmap-symbol-texttopright.pdf", nullptr},
    {"bitmap-symbol-texttranspose.pdf", nullptr},
    {"bitmap-template1-customat-tpgdon.pdf", nullptr},
    {"bitmap-template1-tpgdon.pdf", nullptr},
    {"bitmap-template2-customat-tpgdon.pdf", nullptr},
    {"bitmap-template2-tpgdon.pdf", nullptr},
    {"bitmap-template3-customat-tpgdon.pdf", nullptr},
    {"bitmap-template3-tpgdon.pdf", nullptr},
    {"bitmap-tpgdon.pdf", nullptr},
    {"bitmap-trailing-7fff-stripped-harder.pdf", nullptr},
    {"issue17871_bottom_right.pdf", nullptr},
    {"issue20439.pdf", nullptr},
    {"bitmap-halftone-10bpp-mmr.pdf", nullptr},
    {"bitmap-symbol-symhuff-texthuffB10B13.pdf", nullptr},
    {"bitmap-symbol-symhuffrefineone.pdf", nullptr},
    {"bitmap-symbol-texthuffrefine.pdf", nullptr},
    {"bitmap-symbol-texthuffrefinecustom.pdf", nullptr},
    {"bitmap-symbol-texthuffrefinecustompos.pdf", nullptr},
    {"bitmap-symbol-texthuffrefinecustomsize.pdf", nullptr},
    // Dictionaries that start from the contexts an earlier one retained.
    {"bitmap-symbol-context-reuse.pdf", nullptr},
    // SDHUFFAGGINST set without aggregate coding, which selects nothing.
    {"bitmap-symbol-symhuffcustom-texthuffcustom.pdf", nullptr},
    // A whole sequential JBIG2 file with its header: a picture of its own,
    // the one Debian's jbig2dec gives for the stream as a file.
    {"jbig2_file_header.pdf", nullptr, 0x9ae1967a177ac106ull, 128, 96},
};

}  // namespace

TEST(Jbig2Corpus, DecodesThePicture) {
  // Only a missing directory skips the test. One missing file inside it fails at the has_value
  // check below.
  if (!std::filesystem::exists(corpus(""))) GTEST_SKIP() << "corpus absent: " << corpus("");
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.file);
    auto img = first_jbig2_image(corpus(c.file));
    ASSERT_TRUE(img.has_value());
    ASSERT_TRUE(img->width && img->height);
    // The decoder takes the budget by reference and draws it down, so each file starts with a full
    // one.
    uint64_t work = kStreamWorkBudget;
    auto page = decode_embedded_within(img->globals, img->data, *img->width, *img->height, work);
    if (c.error != nullptr) {
      ASSERT_FALSE(page.has_value());
      EXPECT_EQ(page.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(page.has_value()) << page.error().display();
    // The hash covers the row bytes alone and says nothing of their shape, so width and height are
    // checked separately.
    EXPECT_EQ(page->width(), c.width);
    EXPECT_EQ(page->height(), c.height);
    EXPECT_EQ(fnv(page->rows()), c.picture);
  }
}

TEST(Jbig2Corpus, SizeBombFailsFast) {
  if (!std::filesystem::exists(corpus("bomb_giant.pdf"))) GTEST_SKIP() << "corpus absent: " << corpus("");
  auto img = first_jbig2_image(corpus("bomb_giant.pdf"));
  ASSERT_TRUE(img.has_value());
  // The image dictionaries carry no size at all.
  EXPECT_EQ(img->width.error(), Error(err::MissingKey{"Width"}));
  // At the size its page claims, and on a small page that its 100000 x
  // 100000 region would overflow: both refused before any allocation.
  struct Case {
    uint32_t w, h;
    const char* error;
  };
  for (const Case& c : {Case{100000, 100000, "JBIG2 bitmap too large: 100000 x 100000"},
                        Case{1000, 1000, "JBIG2 stream exceeds the decoding work limit"}}) {
    uint64_t work = kStreamWorkBudget;
    auto page = decode_embedded_within(img->globals, img->data, c.w, c.h, work);
    ASSERT_FALSE(page.has_value());
    // The message tells which guard refused. The first case fails on the page size itself, while
    // the second has an acceptable page and fails on the work its region would need.
    EXPECT_EQ(page.error().display(), c.error);
  }
}

// --- segments and page composition ---------------------------------------

namespace {

// Builds one segment: number, type, reference count, references, page, data length and data, with
// numbers big-endian. The count sits in the top three bits of its byte, so one reference gives
// 0x20, and this short form holds at most four. References are one byte each, which is the right
// width only for segment numbers up to 256.
std::vector<uint8_t> segment(uint32_t number, uint8_t type, std::vector<uint8_t> data, std::vector<uint8_t> refs = {}) {
  std::vector<uint8_t> s = {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number), type,
                            uint8_t(refs.size() << 5)};
  s.insert(s.end(), refs.begin(), refs.end());
  s.push_back(1);  // page
  const uint32_t n = static_cast<uint32_t>(data.size());
  s.insert(s.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

// Page information is 19 bytes: four 4-byte fields, the flags at offset 16 and two bytes of
// striping. Value 4 sets the default pixel bit. The page size fields stay zero, as the tests pass
// the size to the decoder themselves.
std::vector<uint8_t> page_info(bool black) {
  std::vector<uint8_t> d(19, 0);
  d[16] = black ? 4 : 0;
  return d;
}

}  // namespace

TEST(Jbig2Segments, EmptyStreamIsWhite) {
  uint64_t work = kStreamWorkBudget;
  auto page = decode_embedded_within({}, {}, 10, 3, work);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, *PackedBitmap::filled(10, 3, 0));
  // The white page is under the size limit too.
  auto huge = decode_embedded_within({}, {}, 65536, 2049, work);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(), "JBIG2 bitmap too large: 65536 x 2049");
}

TEST(Jbig2Segments, DefaultPixelOnlyBeforeTheFirstRegion) {
  uint64_t work = kStreamWorkBudget;
  auto black = segment(0, 48, page_info(true));
  auto page = decode_embedded_within({}, black, 4, 4, work);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, *PackedBitmap::filled(4, 4, 1));
  // An end-of-stripe segment is skipped unread; a later page information
  // segment changes nothing.
  auto stream = segment(0, 48, page_info(false));
  // An end-of-stripe segment normally carries a 4-byte row number. Two bytes are too few for one,
  // so decoding would fail here if the data were read.
  auto tail = segment(1, 50, {1, 2});
  auto again = segment(2, 48, page_info(true));
  stream.insert(stream.end(), tail.begin(), tail.end());
  stream.insert(stream.end(), again.begin(), again.end());
  page = decode_embedded_within({}, stream, 4, 4, work);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, *PackedBitmap::filled(4, 4, 0));
}

TEST(Jbig2Segments, Errors) {
  struct Case {
    std::vector<uint8_t> globals, data;
    std::string error;
  };
  // In order: an unknown type, placed in the globals to show that they are parsed too; data ending
  // inside the segment number; a text region referring to a segment that does not exist; one
  // referring to a page information segment, which has nothing to offer; and two bad headers. Type
  // byte 0xA0 has low six bits 32, which is no known type, and this is reported before its equally
  // bad count byte. In the last case the count byte 0xA0 gives 0xA0 >> 5 = 5, a reserved form.
  const std::vector<Case> cases = {
      {segment(0, 1, {}), {}, "malformed JBIG2 stream: unknown segment type"},
      {{}, {0, 0, 0}, "JBIG2 stream truncated"},
      {{}, segment(1, 4, std::vector<uint8_t>(30, 0), {0}),
       "malformed JBIG2 stream: referred-to segment supplies no symbols, patterns, table, or retained region"},
      {segment(0, 48, page_info(false)), segment(1, 6, std::vector<uint8_t>(30, 0), {0}),
       "malformed JBIG2 stream: referred-to segment supplies no symbols, patterns, table, or retained region"},
      {{}, {0, 0, 0, 1, 0xA0 | 0, 0xA0}, "malformed JBIG2 stream: unknown segment type"},
      {{}, {0, 0, 0, 1, 0, 0xA0}, "malformed JBIG2 stream: reserved referred-to count form"},
  };
  for (const Case& c : cases) {
    uint64_t work = kStreamWorkBudget;
    auto page = decode_embedded_within(c.globals, c.data, 8, 8, work);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().display(), c.error);
  }
}

TEST(Jbig2Segments, ReferenceWidthFollowsSegmentNumber) {
  // Segment 300 refers to segment 2 with a 2-byte number.
  std::vector<uint8_t> s = {0, 0, 1, 44, 49, 1 << 5, 0, 2, 1, 0, 0, 0, 0};
  // Read with a 1-byte reference, the same bytes would give segment 0, page 2 and a data length of
  // 0x01000000, so a wrong width cannot pass unnoticed.
  auto segs = parse_embedded(s);
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 1u);
  EXPECT_EQ((*segs)[0].referred, std::vector<uint32_t>{2});
}

TEST(Jbig2Segments, LargeIntermediateRegionHitsTheWorkLimit) {
  // 17 bytes of region information, one of flags and eight of adaptive pixel positions, with no
  // coded data after them.
  std::vector<uint8_t> d(26, 0);
  d[0] = 0x00, d[1] = 0x00, d[2] = 0x40, d[3] = 0x00;  // width 16384
  d[4] = 0x00, d[5] = 0x00, d[6] = 0x40, d[7] = 0x00;  // height 16384
  // The region has 16384 x 16384 = 268435456 pixels against a budget of 1000. An intermediate
  // region is not drawn on the page directly, so the 8 x 8 page does not bound its size.
  uint64_t work = 1000;
  auto page = decode_embedded_within({}, segment(0, 36, d), 8, 8, work);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "JBIG2 stream exceeds the decoding work limit");
}

TEST(Jbig2Dimension, ReadsPixelCounts) {
  Dict d;
  // A real number is cut to its whole part, so 2.9 reads as 2.
  d.insert(Name("Width"), Object(2.9));
  // Zero is present but unusable, and so gives a decode error, unlike a missing key.
  d.insert(Name("Height"), Object(int64_t{0}));
  EXPECT_EQ(dimension(d, "Width", NoResolve::instance()).value(), 2u);
  auto h = dimension(d, "Height", NoResolve::instance());
  ASSERT_FALSE(h);
  ASSERT_NE(h.error().get_if<err::Decode>(), nullptr);
  EXPECT_EQ(h.error().get_if<err::Decode>()->msg, "JBIG2 image /Height of 0 is not a pixel count");
  Dict empty;
  EXPECT_EQ(dimension(empty, "Width", NoResolve::instance()).error(), Error(err::MissingKey{"Width"}));
}

// --- MQ decoding and integers ----------------------------------------------

TEST(Jbig2Mq, EmptyDataReadsAsEndlessOnes) {
  MqDecoder mq({});
  // With no data the end is already reached before the first decision.
  EXPECT_TRUE(mq.ended());
  // Fresh contexts renormalise on every decision, shifting bits in.
  MqContexts cx(64);
  // Each context is used once. A reused one would adapt, and an adapted context can take many
  // decisions for each bit shifted in.
  for (size_t i = 0; i < 64; ++i) mq.decode(cx[i]);
  // Makes sure the integer decodes below start well past the end of the data, where they are
  // expected to give no value.
  ASSERT_GE(mq.past_end_bits(), 32u);
  IntCtxSet ints;
  EXPECT_FALSE(decode_int(mq, ints.iadh).has_value());
  EXPECT_FALSE(decode_int(mq, ints.iadw).has_value());
}

TEST(Jbig2Mq, MarkerStopsTheDecoder) {
  // 0xFF followed by a byte above 0x8F is a marker, not data. The decoder has to stay at the 0xFF,
  // index 2, and the two bytes after the marker must not be consumed.
  const uint8_t data[] = {0x12, 0x34, 0xFF, 0xAC, 0x56, 0x78};
  MqDecoder mq(data);
  MqContexts cx(1);
  for (int i = 0; i < 200; ++i) mq.decode(cx[0]);
  EXPECT_TRUE(mq.ended());
  EXPECT_EQ(mq.position(), 2u);
}

TEST(Jbig2Mq, DecisionsAndStatesMatchTheReference) {
  // Every decision and every context's state after it, over codewords with stuffing, markers
  // and ends.
  struct Coder {
    MqDecoder mq;
    MqContexts cx;
  };
  // The helper drives the decoder through three callbacks: build one from coded bytes and starting
  // states, decode with context k, and report the state of context k.
  quorvel::test::expect_reference_decisions(
      [](const std::vector<uint8_t>& bytes, const uint8_t (&states)[8]) {
        Coder c{MqDecoder(bytes), MqContexts(8)};
        // A state byte holds the table index above the more probable symbol in bit 0: 93 means
        // index 46 and symbol 1. The last callback packs it back the same way, as 2 * 46 + 1.
        for (size_t k = 0; k < 8; ++k) c.cx[k] = {static_cast<uint8_t>(states[k] >> 1), static_cast<uint8_t>(states[k] & 1)};
        return c;
      },
      [](Coder& c, size_t k, size_t) { return static_cast<uint32_t>(c.mq.decode(c.cx[k])); },
      [](Coder& c, size_t k) { return static_cast<uint32_t>(2 * c.cx[k].index + c.cx[k].mps); });
}

TEST(Jbig2Mq, IaidWithNoBitsIsZero) {
  // An ID is a prefix that starts at 1 and grows by one decision for each bit, less 2^bits at the
  // end. With no bits that is 1 - 1 = 0, and no data is needed.
  IaidCtx cx(0);
  EXPECT_EQ(cx.ctx.size(), 2u);
  MqDecoder mq({});
  EXPECT_EQ(decode_iaid(mq, cx), 0u);
}

// --- Huffman tables ---------------------------------------------------------

namespace {
// Decodes a single code from the front of the bytes; bits after it are ignored. There are three
// outcomes: an error, a result without a value for the out-of-band code, or a number.
Jbig2Result<HuffValue> decode_bits(const Table& t, std::vector<uint8_t> bytes) {
  BitReader r(bytes);
  return t.decode(r);
}
}  // namespace

TEST(Jbig2Huffman, StandardTables) {
  auto oob = decode_bits(standard(2), {0xFC});  // 111111
  ASSERT_TRUE(oob);
  EXPECT_FALSE(oob->has_value());
  EXPECT_FALSE(standard(1).has_oob());
  EXPECT_TRUE(standard(2).has_oob());
  auto v = decode_bits(standard(1), {0x50});  // 0 then 4 bits 1010
  // Both checks are needed: the first rules out an error, the second the out-of-band code.
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 10);
  // B.3 lower range line: 11111111 then 32 one bits is below −2^31.
  auto low = decode_bits(standard(3), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The line counts down from -257, so an offset of 4294967295 gives -4294967552. The five bytes
  // hold exactly the 8 prefix and 32 offset bits, so this is a range error and not a truncation.
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().display(), "malformed JBIG2 stream: Huffman value outside the codable range");
  auto trunc = decode_bits(standard(1), {});
  ASSERT_FALSE(trunc);
  EXPECT_EQ(trunc.error().display(), "JBIG2 stream truncated");
}

TEST(Jbig2Huffman, CodeLengths) {
  // Three codes of length 1 would need 3/2 of the code space.
  const uint8_t over[] = {1, 1, 1};
  auto t = from_code_lengths(over, false);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(), "malformed JBIG2 stream: Huffman code lengths over-subscribe the code space");
  // Length 0 means that a symbol has no code, so this table has none at all.
  const uint8_t none[] = {0, 0};
  EXPECT_EQ(from_code_lengths(none, false).error().display(), "malformed JBIG2 stream: Huffman table assigns no codes");
  // With the flag set, a table without codes can be built, and the error is put off until
  // something tries to read a code from it.
  auto empty = from_code_lengths(none, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(decode_bits(*empty, {0xFF}).error().display(), "malformed JBIG2 stream: no such Huffman code");
}

TEST(Jbig2Huffman, TablesSegment) {
  // HTPS 1, HTRS 1, HTLOW = HTHIGH = 5: exactly one normal line (PREFLEN 1,
  // RANGELEN 0), the lower range line without a code, the upper with one.
  std::vector<uint8_t> seg = {0x00, 0, 0, 0, 5, 0, 0, 0, 5, 0b10011000};
  // The last byte reads bit by bit as prefix length 1, range length 0, lower range prefix 0 and
  // upper range prefix 1; the rest is padding.
  uint64_t work = kStreamWorkBudget;
  auto t = parse_tables_segment(seg, work);
  ASSERT_TRUE(t) << t.error().display();
  // The lower range line counts although it has no code.
  EXPECT_EQ(t->line_count(), 3u);
  // Only the top flag bit changes, so the rest of the segment is still valid and cannot cause the
  // error.
  seg[0] = 0x80;
  EXPECT_EQ(parse_tables_segment(seg, work).error().display(),
            "malformed JBIG2 stream: reserved bit set in the Huffman table flags");
}

// --- regions ----------------------------------------------------------------

#include "core/filters/jbig2/generic.h"
#include "core/filters/jbig2/halftone.h"
#include "core/filters/jbig2/refinement.h"

namespace {
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The 17 bytes that open every region segment: size, position and a flags byte whose low bits
// choose the combination operator, 0 being OR.
std::vector<uint8_t> region_info(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t flags) {
  std::vector<uint8_t> d;
  for (uint32_t v : {w, h, x, y}) {
    auto b = be32(v);
    d.insert(d.end(), b.begin(), b.end());
  }
  d.push_back(flags);
  return d;
}

// Builds a halftone region segment with no coded data. The region has the size of the grid, with
// its origin at 0, so 1 x 1 patterns and a step of one pixel cover it exactly. The steps hrx and
// hry are in 1/256 pixel, so 256 is one pixel.
std::vector<uint8_t> halftone(uint8_t flags, uint32_t hgw, uint32_t hgh, uint16_t hrx, uint16_t hry) {
  auto d = region_info(hgw, hgh, 0, 0, 0);
  d.push_back(flags);
  for (uint32_t v : {hgw, hgh, 0u, 0u}) {
    auto b = be32(v);
    d.insert(d.end(), b.begin(), b.end());
  }
  d.insert(d.end(), {uint8_t(hrx >> 8), uint8_t(hrx), uint8_t(hry >> 8), uint8_t(hry)});
  return d;
}
}  // namespace

TEST(Jbig2Generic, ZeroWidthChargesOnlyTheRowSlack) {
  MqDecoder mq({});
  // Template 0 forms its context from 16 pixels, hence 2^16 entries.
  MqContexts cx(65536);
  uint64_t work = 100;
  GenericParams p{0, nominal_at(0), true};
  auto b = decode_generic_region(mq, cx, work, 0, 5, p, nullptr);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->empty());
  // Five rows cost 40, which is 8 a row even when the row has no pixels. Without such a charge, a
  // huge number of empty rows would be free.
  EXPECT_EQ(work, 60u);
}

// A region of no rows costs nothing however wide it claims to be, and
// nothing row-sized is allocated for it (a fuzzed 4294965300-wide region
// once asked for 4 GiB), in every template, with and without TPGDON.
TEST(Jbig2Generic, WideRegionWithoutRowsAllocatesNothing) {
  MqContexts cx(65536);
  for (uint8_t t = 0; t < 4; ++t) {
    for (bool tpgdon : {false, true}) {
      MqDecoder mq({});
      // With nothing in the budget, any charge at all would make the decode fail.
      uint64_t work = 0;
      auto b = decode_generic_region(mq, cx, work, 4294965300u, 0, GenericParams{t, nominal_at(t), tpgdon}, nullptr);
      ASSERT_TRUE(b);
      EXPECT_TRUE(b->empty());
    }
  }
}

// The packed decoder of the nominal templates against the byte-a-pixel one
// (reached through an all-clear skip bitmap, which skips no pixel): every
// template, with and without TPGDON, widths around byte and window edges,
// over arbitrary coded bytes; the MQ decoder must also end where it did.
TEST(Jbig2Generic, PackedRowsMatchTheByteDecoder) {
  std::vector<uint8_t> data(4096);
  uint32_t seed = 12345;
  for (uint8_t& b : data) {
    // A fixed seed and wrapping unsigned arithmetic give the same bytes on every run. The byte is
    // taken from high bits because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  for (uint8_t t = 0; t < 4; ++t) {
    for (bool tpgdon : {false, true}) {
      for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 13u, 16u, 17u, 31u, 64u, 67u}) {
        const uint32_t h = 23;
        const GenericParams p{t, nominal_at(t), tpgdon};
        // A second starting point gives every combination a different run of decisions.
        for (size_t start : {size_t{0}, size_t{977}}) {
          const std::span<const uint8_t> coded = std::span(data).subspan(start);
          // Each route needs its own decoder and contexts, since decoding changes both.
          MqDecoder mq_bytes(coded), mq_packed(coded), mq_unpacked(coded);
          MqContexts cx_bytes(65536), cx_packed(65536), cx_unpacked(65536);
          uint64_t work = kStreamWorkBudget;
          const Bitmap none = *Bitmap::filled(w, h, 0);
          auto bytes = decode_generic_region(mq_bytes, cx_bytes, work, w, h, p, &none);
          auto packed = decode_generic_region_packed(mq_packed, cx_packed, work, w, h, p);
          auto unpacked = decode_generic_region(mq_unpacked, cx_unpacked, work, w, h, p, nullptr);
          ASSERT_TRUE(bytes && packed && unpacked);
          const std::string where = "template " + std::to_string(t) + " tpgdon " + std::to_string(tpgdon) +
                                    " width " + std::to_string(w) + " from " + std::to_string(start);
          EXPECT_EQ(*packed, Bitmap::pack_rows(*bytes)) << where;
          EXPECT_EQ(*unpacked, *bytes) << where;
          EXPECT_EQ(mq_packed.position(), mq_bytes.position()) << where;
          // Once the data has run out the position no longer moves, so the count of bits read past
          // the end is compared as well.
          EXPECT_EQ(mq_packed.past_end_bits(), mq_bytes.past_end_bits()) << where;
        }
      }
    }
  }
}

TEST(Jbig2Generic, MmrWidthLimitBeforeTheBudget) {
  // With an empty budget both limits are broken. Getting the size message shows that the width is
  // checked first.
  uint64_t work = 0;
  auto r = decode_mmr_region({}, work, 65537, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "JBIG2 bitmap too large: 65537 x 1");
}

// Refinement decoding pixel by pixel as T.88 6.3.5.3 lists the taps, every
// read through at_or_zero: the oracle for the decoder's windows and its
// unchecked middle stretch of each row.
Bitmap refine_by_taps(MqDecoder& mq, MqContexts& cx, uint32_t w, uint32_t h, const Bitmap& ref, int32_t dx,
                      int32_t dy, const RefineParams& p) {
  Bitmap out = *Bitmap::filled(w, h, 0);
  // Reads pixels already decoded in this region. Those not yet reached are still 0 from the fill,
  // which is also what lies outside the bitmap.
  auto r = [&](int64_t x, int64_t y) -> uint32_t { return out.at_or_zero(x, y); };
  // Reads the reference after moving it by (dx, dy); places outside it give 0.
  auto f = [&](int64_t x, int64_t y) -> uint32_t { return ref.at_or_zero(x - dx, y - dy); };
  const bool t0 = p.gr_template == 0;
  // Typical prediction carries over from row to row: a decoded 1 switches it on or off, and a 0
  // leaves it as it was.
  int ltp = 0;
  for (int64_t y = 0; y < h; ++y) {
    // This context is the one where only the reference pixel at (x, y) is set: bit 4 in template 0
    // and bit 3 in template 1. It is shared with ordinary pixels, so the order of the taps below
    // has to fit it.
    if (p.tpgron == 1) ltp ^= mq.decode(cx[t0 ? 0x10 : 0x08]);
    for (int64_t x = 0; x < w; ++x) {
      if (ltp) {
        uint32_t ones = 0;
        for (int64_t j = -1; j <= 1; ++j)
          for (int64_t i = -1; i <= 1; ++i) ones += f(x + i, y + j);
        // If all nine reference pixels around this one agree, the pixel takes their value and no
        // decision is decoded. Decoding one anyway would put every later pixel out of step.
        if (ones == 0 || ones == 9) {
          out.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), ones == 9);
          continue;
        }
      }
      uint32_t ctx;
      if (t0) {
        // Thirteen taps, two of them movable, give indices up to 8191.
        ctx = r(x + p.ra1x, y + p.ra1y) << 12 | r(x, y - 1) << 11 | r(x + 1, y - 1) << 10 | r(x - 1, y) << 9 |
              f(x + p.ra2x, y + p.ra2y) << 8 | f(x, y - 1) << 7 | f(x + 1, y - 1) << 6 | f(x - 1, y) << 5 |
              f(x, y) << 4 | f(x + 1, y) << 3 | f(x - 1, y + 1) << 2 | f(x, y + 1) << 1 | f(x + 1, y + 1);
      } else {
        // Ten fixed taps; the adaptive positions are not used by this template.
        ctx = r(x - 1, y - 1) << 9 | r(x, y - 1) << 8 | r(x + 1, y - 1) << 7 | r(x - 1, y) << 6 | f(x, y - 1) << 5 |
              f(x - 1, y) << 4 | f(x, y) << 3 | f(x + 1, y) << 2 | f(x, y + 1) << 1 | f(x + 1, y + 1);
      }
      // The pixel has to be stored before moving on, because the next one reads it as its left
      // neighbour.
      out.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint8_t>(mq.decode(cx[ctx])));
    }
  }
  return out;
}

TEST(Jbig2Refinement, MatchesTheTapsOverOffsetsAndAtPixels) {
  std::vector<uint8_t> data(2048);
  uint32_t seed = 777;
  for (uint8_t& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  Bitmap ref = *Bitmap::filled(19, 13, 0);
  for (uint32_t y = 0; y < 13; ++y)
    for (uint32_t x = 0; x < 19; ++x) {
      seed = seed * 1103515245u + 12345u;
      // About three in four pixels are black, and columns 5 to 8 are solid. The 3 x 3 blocks
      // around columns 6 and 7 are therefore all black away from the top and bottom edges, which
      // the typical prediction shortcut needs.
      ref.set(x, y, ((seed >> 20) & 3) != 0 || (x > 4 && x < 9));  // runs of black for TPGRON
    }
  // Positions from the usual ones out to the limits of a signed byte. A first pair of 0, 0 points
  // at the pixel being decoded, which still reads as 0.
  struct At {
    int8_t ra1x, ra1y, ra2x, ra2y;
  } ats[] = {{-1, -1, -1, -1}, {2, -1, 3, 2}, {-4, -2, -5, -3}, {0, 0, 20, 1}, {100, -1, -100, 0}, {-128, -128, 127, 127}};
  // The shifts of -20 and 30 move the 19 x 13 reference clear of the region for all the fixed
  // taps.
  const int32_t offsets[][2] = {{0, 0}, {1, -1}, {-2, 3}, {5, 0}, {-20, 0}, {0, 30}, {30, 30}};
  // Regions equal to the reference, smaller than it, and larger in one or both directions.
  const uint32_t sizes[][2] = {{19, 13}, {1, 1}, {2, 5}, {25, 9}, {7, 16}};
  for (uint8_t t = 0; t < 2; ++t)
    for (uint8_t tpgron = 0; tpgron < 2; ++tpgron)
      for (const auto& at : ats)
        for (const auto& o : offsets)
          for (const auto& sz : sizes) {
            const RefineParams p{t, tpgron, at.ra1x, at.ra1y, at.ra2x, at.ra2y};
            MqDecoder mq(data), mq_taps(data);
            // Contexts start fresh for each combination, so a failure does not depend on those
            // before it.
            MqContexts cx(8192), cx_taps(8192);
            uint64_t work = kStreamWorkBudget;
            auto got = decode_refinement_region(mq, cx, work, sz[0], sz[1], Reference{&ref, o[0], o[1]}, p);
            ASSERT_TRUE(got);
            const Bitmap want = refine_by_taps(mq_taps, cx_taps, sz[0], sz[1], ref, o[0], o[1], p);
            ASSERT_EQ(*got, want) << "template " << int{t} << " tpgron " << int{tpgron} << " at " << int{at.ra1x}
                                  << "," << int{at.ra1y} << "," << int{at.ra2x} << "," << int{at.ra2y} << " offset "
                                  << o[0] << "," << o[1] << " size " << sz[0] << "x" << sz[1];
            EXPECT_EQ(mq.position(), mq_taps.position());
          }
}

TEST(Jbig2Refinement, TemplateOneIgnoresAtPixels) {
  const uint8_t data[] = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20};
  Bitmap ref = *Bitmap::filled(9, 7, 0);
  for (uint32_t i = 0; i < 7; ++i) ref.set(i, i, 1);
  std::optional<Bitmap> first;
  // The three values fill all four adaptive coordinates; the first result is the standard for the
  // other two.
  for (int8_t at : {int8_t{0}, int8_t{-3}, int8_t{5}}) {
    MqDecoder mq(data);
    MqContexts cx(8192);
    uint64_t work = kStreamWorkBudget;
    auto b = decode_refinement_region(mq, cx, work, 9, 7, Reference{&ref, 0, 0}, RefineParams{1, 1, at, at, at, at});
    ASSERT_TRUE(b);
    if (!first) first = *b;
    EXPECT_EQ(*b, *first);
  }
}

TEST(Jbig2Halftone, OnePatternFillsEveryCell) {
  uint64_t work = kStreamWorkBudget;
  // GRAYMAX 0: one 1 x 1 pattern.
  std::vector<uint8_t> pd = {0, 1, 1, 0, 0, 0, 0};
  // The dictionary has no coded data, so the pattern's one pixel comes from decoding past the end.
  auto patterns = decode_pattern_dictionary(pd, work);
  ASSERT_TRUE(patterns);
  ASSERT_EQ(patterns->size(), 1u);
  auto r = decode_halftone_region(halftone(0, 4, 2, 256, 0), *patterns, work);
  ASSERT_TRUE(r) << r.error().display();
  // The expected colour is read from the pattern itself. With a single pattern a cell needs no
  // index bits, so every cell shows pattern 0.
  EXPECT_EQ(r->second, *Bitmap::filled(4, 2, (*patterns)[0].at(0, 0)));
}

TEST(Jbig2Halftone, Errors) {
  uint64_t work = kStreamWorkBudget;
  const std::vector<Bitmap> one = {*Bitmap::filled(1, 1, 1)};
  // Bit 0 selects MMR and bit 3 turns skipping on; the two may not be combined.
  EXPECT_EQ(decode_halftone_region(halftone(1 | 8, 4, 2, 256, 0), one, work).error().display(),
            "malformed JBIG2 stream: MMR halftone region with skip enabled");
  // Bits 4 to 6 hold the operator: 0x50 gives 5, one past the last defined value.
  EXPECT_EQ(decode_halftone_region(halftone(0x50, 4, 2, 256, 0), one, work).error().display(),
            "malformed JBIG2 stream: reserved combination operator");
  EXPECT_EQ(decode_halftone_region(halftone(0, 4, 2, 256, 0), {}, work).error().display(),
            "malformed JBIG2 stream: halftone region with no patterns");
  // The largest gray value is 0xFFFFFFFF, which asks for 2^32 patterns. The budget has to refuse
  // this before they are decoded.
  std::vector<uint8_t> huge = {0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode_pattern_dictionary(huge, work).error().display(), "JBIG2 stream exceeds the decoding work limit");
}

TEST(Jbig2Halftone, GridArithmeticShift) {
  Grid g{1, 1, -1, -1, 0, 0};
  // The coordinates are in 1/256 pixel, and shifting right by 8 rounds down: -1 becomes -1, where
  // a division would give 0.
  EXPECT_EQ(g.cell(0, 0), (std::pair<int64_t, int64_t>{-1, -1}));
  Grid tile{3, 2, 0, 0, 256 * 4, 0};
  // The row comes first, then the column. With a step of 1024, column 2 gives x = 2048 >> 8 = 8
  // and row 1 gives y = 1024 >> 8 = 4.
  EXPECT_EQ(tile.cell(1, 2), (std::pair<int64_t, int64_t>{8, 4}));
}

TEST(Jbig2Segments, DictionaryWithoutSymbols) {
  // Arithmetic (template 0 with its AT bytes) and Huffman dictionaries that
  // define and export nothing, then a text region of no instances over each:
  // how encoders write a blank page.
  std::vector<uint8_t> arith = {0x00, 0x00, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0};
  // The low flag bit selects Huffman coding, so no adaptive pixel bytes follow, just the two zero
  // counts of exported and new symbols.
  std::vector<uint8_t> huff = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  // Region info (4 x 4 at 0, 0, OR), arithmetic flags, no instances.
  std::vector<uint8_t> text = {0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0};
  std::vector<uint8_t> text_with_one = text;
  // The last byte is the low end of the instance count, so the region now asks for one symbol from
  // an empty dictionary.
  text_with_one.back() = 1;
  struct Case {
    std::vector<uint8_t> dict, region;
    const char* error;
  };
  for (const Case& c : {Case{arith, text, nullptr}, Case{huff, text, nullptr},
                        Case{arith, text_with_one, "malformed JBIG2 stream: text region with no symbols"}}) {
    uint64_t work = kStreamWorkBudget;
    std::vector<uint8_t> stream = segment(0, 48, page_info(false));
    // The region names segment 1 as its dictionary, so that segment is placed before it.
    for (const auto& s : {segment(1, 0, c.dict), segment(2, 6, c.region, {1})}) stream.insert(stream.end(), s.begin(), s.end());
    auto page = decode_embedded_within({}, stream, 4, 4, work);
    if (c.error) {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(*page, *PackedBitmap::filled(4, 4, 0));
  }
}
