#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "core/filters/ccitt/decoder.h"
#include "core/filters/filter.h"

namespace {

using namespace quorvel::core;
namespace ccitt = quorvel::core::filters::ccitt;
using ccitt::FaxParams;

ByteVec read_fixture(const std::string& name) {
  std::ifstream f(std::string(QUORVEL_SOURCE_DIR) + "/tests/cpp/core/ccitt_data/" + name, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(f), {});
}

// Bits written MSB first, from a string of '0' and '1' (other chars ignored).
ByteVec bits(std::string_view s) {
  ByteVec out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

std::string rows_of(const ccitt::Bitmap& b) {
  std::string s;
  for (uint32_t y = 0; y < b.height(); ++y) {
    for (uint32_t x = 0; x < b.width(); ++x) s += b.at(x, y) ? '1' : '0';
    s += '/';
  }
  return s;
}

// Images coded by libtiff (tiffcp -c g4 / g3:1d / g3:2d / g3:1d:fill; see
// ccitt_data/make_fixtures.py) decode to the uncompressed pixels.
TEST(CcittDecoder, MatchesLibtiffEncoder) {
  const ByteVec want = read_fixture("image.bin");
  ASSERT_EQ(want.size(), 333u * 120u);
  struct Case {
    const char* file;
    int32_t k;
    bool eol;
    bool align;
  } cases[] = {
      {"g4.fax", -1, false, false},
      {"g3_1d.fax", 0, true, false},
      {"g3_2d.fax", 4, true, false},
      {"g3_1d_fill.fax", 0, true, false},
  };
  for (const auto& c : cases) {
    for (uint32_t rows : {0u, 120u}) {
      FaxParams p{333, rows, c.k, c.eol, c.align};
      auto b = ccitt::decode(read_fixture(c.file), p);
      ASSERT_TRUE(b.has_value()) << c.file << ": " << b.error().display();
      ASSERT_EQ(b->height(), 120u) << c.file;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), b->pixels().begin())) << c.file << " rows " << rows;
    }
  }
}

TEST(CcittDecoder, SmallRows) {
  struct Case {
    const char* what;
    FaxParams p;
    const char* code;
    const char* want;
  } cases[] = {
      {"white 8", {8, 0, 0, false, false}, "10011", "00000000/"},
      {"white 0 black 8", {8, 0, 0, false, false}, "00110101 000101", "11111111/"},
      {"white 2 black 3 white 3", {8, 1, 0, false, false}, "0111 10 1000", "00111000/"},
      // H W3 B2, V0 to the end; then V0 V0 V0 along the reference row.
      {"g4 two rows", {8, 0, -1, false, false}, "001 1000 11 1  1 1 1  000000000001 000000000001",
       "00011000/00011000/"},
      {"g4 pass mode", {8, 0, -1, false, false}, "001 1000 11 1  0001 1", "00011000/00000000/"},
  };
  for (const auto& c : cases) {
    auto b = ccitt::decode(bits(c.code), c.p);
    ASSERT_TRUE(b.has_value()) << c.what << ": " << b.error().display();
    EXPECT_EQ(rows_of(*b), c.want) << c.what;
  }
}

TEST(CcittDecoder, EofbEndsAndMissingRowsAreWhite) {
  // G4, 8 columns: horizontal white 3 black 2, then vertical 0 x2 (to the end).
  FaxParams p{8, 4, -1, false, false};
  auto b = ccitt::decode(bits("001 1000 11 1  1 1 1  000000000001 000000000001 1111"), p);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(rows_of(*b), "00011000/00011000/00000000/00000000/");
}

TEST(CcittDecoder, RtcEndsOneDimensionalImage) {
  std::string data;
  for (int i = 0; i < 3; ++i) data += "000000000001 0111 10 1000";  // EOL, W2 B3 W3
  for (int i = 0; i < 6; ++i) data += "000000000001";
  data += "0111 10 1000";
  auto b = ccitt::decode(bits(data), FaxParams{8, 0, 0, true, false});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(rows_of(*b), "00111000/00111000/00111000/");
}

TEST(CcittDecoder, MixedRowsUseTagBits) {
  // K > 0: tag 1 row one-dimensional (W2 B3 W3), tag 0 row: V0 V0 against it.
  auto b = ccitt::decode(bits("000000000001 1 0111 10 1000  000000000001 0 1 1 1"), FaxParams{8, 0, 2, true, false});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(rows_of(*b), "00111000/00111000/");
}

TEST(CcittDecoder, EncodedByteAlign) {
  // G4 rows each starting on a byte boundary.
  const char* data = "001 1000 11 1 000000  111 00000";
  auto b = ccitt::decode(bits(data), FaxParams{8, 2, -1, false, true});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(rows_of(*b), "00011000/00011000/");
  auto unaligned = ccitt::decode(bits(data), FaxParams{8, 2, -1, false, false});
  EXPECT_TRUE(!unaligned.has_value() || rows_of(*unaligned) != "00011000/00011000/");
}

TEST(CcittDecoder, ErrorsAndTheQuietTail) {
  // 0000000 is no code. Near the end it is the data running out.
  const std::string good = "001 1000 11 1";  // one G4 row of 8
  // Two rows in 13 bits, then the bad code 11 bits before the end.
  auto tail = ccitt::decode(bits(good + "111 0000000 1"), FaxParams{8, 0, -1, false, false});
  ASSERT_TRUE(tail.has_value()) << tail.error().display();
  EXPECT_EQ(tail->height(), 2u);
  auto bad = ccitt::decode(bits(good + "0000000 1 11111111 11111111"), FaxParams{8, 0, -1, false, false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "no such facsimile code");

  // VL3 against a reference row that starts black: a1 = -3.
  // Row 1: H W0 B4. Row 2: VL3.
  auto vl3 = ccitt::decode(bits("001 00110101 011  0000010 11111111 11111111"), FaxParams{4, 0, -1, false, false});
  ASSERT_FALSE(vl3.has_value());
  EXPECT_EQ(vl3.error().display(), "run length past the end of the row");
  auto ext = ccitt::decode(bits("0000001 111 11111111 11111111"), FaxParams{8, 0, -1, false, false});
  ASSERT_FALSE(ext.has_value());
  EXPECT_EQ(ext.error().display(), "unsupported facsimile coding: 2D extension code");
  // White 5 on a 4-column row.
  auto past = ccitt::decode(bits("1100 11111111 11111111"), FaxParams{4, 0, 0, false, false});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().display(), "run length past the end of the row");
}

TEST(CcittDecoder, ParameterBounds) {
  auto none = ccitt::decode(ByteVec{0xFF}, FaxParams{0, 0, 0, false, false});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "unusable facsimile parameter: an image with no columns");
  auto wide = ccitt::decode(ByteVec{0xFF}, FaxParams{70000, 0, 0, false, false});
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().display(), "facsimile image too large: 70000 by 0");
  // 65536 columns, unknown height: all-white rows (V0 on an empty reference
  // reaches the end), at most 2048 of them.
  ByteVec ones(4096, 0xFF);
  auto capped = ccitt::decode(ones, FaxParams{65536, 0, -1, false, false});
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->height(), 2048u);
  // The MMR call of JBIG2: the requested height always.
  auto mmr = ccitt::decode(bits("1"), FaxParams{16, 9, -1, false, false});
  ASSERT_TRUE(mmr.has_value());
  EXPECT_EQ(mmr->height(), 9u);
}

// The reader against a bit-by-bit model: peeks across the end of the data,
// skips short and long (past the end too), alignment, and the position.
TEST(CcittBitReader, MatchesABitByBitModel) {
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (size_t len = 0; len < 40; ++len) {
    ByteVec data(len);
    for (uint8_t& b : data) b = static_cast<uint8_t>(next());
    const uint64_t total = uint64_t{len} * 8;
    auto bit = [&](uint64_t i) -> uint32_t { return i < total ? (data[i >> 3] >> (7 - (i & 7))) & 1 : 0; };
    ccitt::BitReader r(data);
    uint64_t pos = 0;
    for (int step = 0; step < 200; ++step) {
      const unsigned n = 1 + next() % 25;
      uint32_t want = 0;
      for (unsigned i = 0; i < n; ++i) want = want << 1 | bit(pos + i);
      ASSERT_EQ(r.peek(n), want) << "len " << len << " pos " << pos << " n " << n;
      switch (next() % 8) {
        case 0: {
          r.align();
          if (pos & 7) pos = std::min(total, pos + 8 - (pos & 7));
          break;
        }
        case 1: {
          const uint64_t far = next() % 2 ? ~uint64_t{0} - next() : next() % 200;
          r.skip(far);
          pos = far >= total - pos ? total : pos + far;
          break;
        }
        default: {
          const uint64_t k = next() % 14;
          r.skip(k);
          pos = std::min(total, pos + k);
        }
      }
      ASSERT_EQ(r.position(), pos);
      ASSERT_EQ(r.bits_left(), total - pos);
    }
  }
}

// Damaged versions of the libtiff fixtures (flipped bits, cut tails,
// spliced garbage) and plain random bytes, in every coding and both height
// modes: what the decoder makes of each, folded into one digest.
struct Damaged {
  ByteVec data;
  FaxParams p;
};

std::vector<Damaged> damaged_streams() {
  struct Source {
    const char* file;
    int32_t k;
    bool eol;
  } sources[] = {{"g4.fax", -1, false}, {"g3_1d.fax", 0, true}, {"g3_2d.fax", 4, true}, {"g3_1d_fill.fax", 0, true}};
  std::vector<Damaged> out;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (const Source& s : sources) {
    const ByteVec clean = read_fixture(s.file);
    for (int i = 0; i < 150; ++i) {
      ByteVec d = clean;
      switch (i % 3) {
        case 0:
          for (uint64_t n = 1 + next() % 4; n > 0; --n) d[next() % d.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
          break;
        case 1: d.resize(next() % d.size()); break;
        default:
          for (size_t at = next() % d.size(), n = next() % 16; n > 0 && at < d.size(); --n) {
            d[at++] = static_cast<uint8_t>(next());
          }
      }
      const uint32_t rows = (i / 3) % 2 ? 120u : 0u;
      out.push_back({std::move(d), FaxParams{333, rows, s.k, s.eol, i % 7 == 0}});
    }
  }
  for (int i = 0; i < 300; ++i) {
    ByteVec d(next() % 200);
    for (uint8_t& b : d) b = static_cast<uint8_t>(next() & next());  // leans to zeros: more long codes
    const int32_t k = static_cast<int32_t>(next() % 4) - 1;
    out.push_back({std::move(d), FaxParams{static_cast<uint32_t>(1 + next() % 100), static_cast<uint32_t>(next() % 3 * 7),
                                           k, next() % 2 == 0, next() % 5 == 0}});
  }
  return out;
}

uint64_t fold(uint64_t h, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The digest was taken from the decoder before its rows were painted
// straight into packed bits; any change in pixels, heights or errors shows.
TEST(CcittDecoder, DamagedStreamsKeepTheirResults) {
  uint64_t h = 1469598103934665603ull;
  size_t errors = 0;
  for (const Damaged& d : damaged_streams()) {
    auto b = ccitt::decode(d.data, d.p);
    if (b) {
      const ByteVec packed = ccitt::Bitmap::pack_rows(*b);
      const uint32_t dims[2] = {b->width(), b->height()};
      h = fold(h, std::span(reinterpret_cast<const uint8_t*>(dims), sizeof dims));
      h = fold(h, packed);
    } else {
      ++errors;
      const std::string e = b.error().display();
      h = fold(h, std::span(reinterpret_cast<const uint8_t*>(e.data()), e.size()));
    }
  }
  EXPECT_GT(errors, 100u);  // both outcomes are well represented
  EXPECT_LT(errors, 800u);
  EXPECT_EQ(h, 0x01d029dfc693c869ull) << std::hex << h;
}

// Rows painted straight into packed bits equal the byte-per-pixel rows
// packed afterwards, for either polarity; failures are the same failures.
TEST(CcittDecoder, PackedRowsEqualTheBitmap) {
  for (const Damaged& d : damaged_streams()) {
    auto b = ccitt::decode(d.data, d.p);
    for (bool black_is_1 : {true, false}) {
      auto packed = ccitt::decode_packed(d.data, d.p, black_is_1);
      ASSERT_EQ(b.has_value(), packed.has_value());
      if (!b) {
        EXPECT_EQ(b.error().display(), packed.error().display());
        continue;
      }
      ByteVec want = ccitt::Bitmap::pack_rows(*b);
      if (!black_is_1) {
        for (uint8_t& v : want) v = static_cast<uint8_t>(~v);
      }
      ASSERT_EQ(*packed, want) << d.p.columns << " columns, " << b->height() << " rows";
    }
  }
}

Stream ccitt_stream(ByteVec data, std::optional<Dict> parms) {
  Stream s;
  s.dict.insert(Name("Filter"), Object::name("CCITTFaxDecode"));
  if (parms) s.dict.insert(Name("DecodeParms"), Object(std::move(*parms)));
  s.data = Bytes(std::move(data));
  return s;
}

Dict dict(std::initializer_list<std::pair<const char*, Object>> kv) {
  Dict d;
  for (const auto& [k, v] : kv) d.insert(Name(k), v);
  return d;
}

TEST(CcittFilter, PacksAndInverts) {
  // W2 B3 W3 in 8 columns, K 0.
  auto inv = filters::decode_stream(ccitt_stream(bits("0111 10 1000"), dict({{"Columns", 8}})), NoResolve::instance());
  ASSERT_TRUE(inv.has_value()) << inv.error().display();
  EXPECT_EQ(ByteVec(inv->data(), inv->data() + inv->size()), ByteVec({0xC7}));
  auto b1 = filters::decode_stream(ccitt_stream(bits("0111 10 1000"), dict({{"Columns", 8}, {"BlackIs1", true}})),
                                   NoResolve::instance());
  EXPECT_EQ(ByteVec(b1->data(), b1->data() + b1->size()), ByteVec({0x38}));
  auto real = filters::decode_stream(ccitt_stream(bits("0111 10 1000"), dict({{"Columns", 8}, {"BlackIs1", 1.0}})),
                                     NoResolve::instance());
  EXPECT_EQ(ByteVec(real->data(), real->data() + real->size()), ByteVec({0xC7}));
  // Without parameters: 1728 columns, 216 bytes a row, white inverted to 0xFF.
  auto def = filters::decode_stream(ccitt_stream(bits("010011011 00110101"), std::nullopt), NoResolve::instance());
  ASSERT_TRUE(def.has_value()) << def.error().display();
  EXPECT_EQ(def->size(), 216u);
  EXPECT_EQ((*def)[0], 0xFF);
  // Columns true: one-pixel rows; padding bits become 1 after inversion.
  auto one = filters::decode_stream(ccitt_stream(bits("000111 000111"), dict({{"Columns", true}})),
                                    NoResolve::instance());
  ASSERT_TRUE(one.has_value()) << one.error().display();
  EXPECT_EQ(ByteVec(one->data(), one->data() + one->size()), ByteVec({0xFF, 0xFF}));
}

TEST(CcittFilter, ParameterMessages) {
  struct Case {
    Dict parms;
    const char* msg;
  } cases[] = {
      {dict({{"Columns", 0}}), "CCITTFaxDecode /Columns 0 is not a usable row width"},
      {dict({{"Columns", 65537}}), "CCITTFaxDecode /Columns 65537 is not a usable row width"},
      {dict({{"Columns", -5}}), "CCITTFaxDecode /Columns -5 is not a usable row width"},
      {dict({{"Columns", false}}), "CCITTFaxDecode /Columns 0 is not a usable row width"},
      {dict({{"Rows", 70000}}), "CCITTFaxDecode /Rows 70000 is not a usable row count"},
      {dict({{"Rows", -1}}), "CCITTFaxDecode /Rows -1 is not a usable row count"},
      {dict({{"Columns", 65536}, {"Rows", 4096}}),
       "CCITTFaxDecode image of 65536 by 4096 pixels exceeds the decoding limit"},
  };
  for (const auto& c : cases) {
    auto r = filters::decode_stream(ccitt_stream(ByteVec{0}, c.parms), NoResolve::instance());
    ASSERT_FALSE(r.has_value()) << c.msg;
    EXPECT_EQ(r.error().display(), std::string("stream decode failed: ") + c.msg);
  }
}

}  // namespace
