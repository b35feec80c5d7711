// Image embedding: the JPEG marker walk and its messages, PNG pass-through
// against decoding for each colour type, alpha splitting, and the refusal of
// images whose declared size the compressed data cannot fill.
#include <gtest/gtest.h>
#include <zlib.h>

#include "write/image.h"

namespace quorvel::write {
namespace {

using core::ByteVec;

// Folds both outcomes into one string, so a table row can expect "ok" or an exact message.
std::string error_of(const ByteVec& b) {
  auto r = ImageData::decode(core::Bytes(b));
  return r ? "ok" : r.error().display();
}

// Builds a 13-byte frame header. The length 0x000B counts its own two bytes, the precision, two
// bytes each for height and width, the component count and one three-byte component entry. Height
// comes before width, as JPEG orders them. Only one component entry is written whatever comps
// says, so the length stays right for any count.
ByteVec sof(uint8_t marker, uint8_t precision, uint16_t w, uint16_t h, uint8_t comps) {
  return {0xFF, marker, 0x00, 0x0B, precision, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
          static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), comps, 1, 0x11, 0};
}

ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const ByteVec kSoi{0xFF, 0xD8};
// The length of 4 covers its own two bytes and the two letters.
const ByteVec kApp0{0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
// The length of 8 covers itself, a count of one component, that component's two bytes and three
// closing parameters. Scan data follows after the segment.
const ByteVec kSos{0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0x00, 0x3F, 0x00};
const ByteVec kEoi{0xFF, 0xD9};

TEST(Jpeg, MarkerWalk) {
  // Each input breaks at one point of the walk, and the message names that point. In "degenerate
  // dimensions 0x4" the x separates width 0 from height 4; it is no hex number. A segment length
  // includes its own two bytes, hence the minimum of 2. The last two rows fail earlier, on the
  // file signature: seven of PNG's eight bytes, or a lone 0xFF, are not enough.
  const std::pair<ByteVec, std::string> cases[] = {
      {kSoi, "invalid image: jpeg truncated before a SOF marker"},
      {{0xFF, 0xD8, 0x00}, "invalid image: jpeg expected a marker at byte 2, found 0x00"},
      {{0xFF, 0xD8, 0xFF, 0xFF}, "invalid image: jpeg truncated inside a marker"},
      {cat({kSoi, sof(0xC9, 8, 4, 4, 3)}), "invalid image: jpeg SOF9 (marker 0xFFC9) is not supported for passthrough"},
      {cat({kSoi, sof(0xC3, 8, 4, 4, 3)}), "invalid image: jpeg SOF3 (marker 0xFFC3) is not supported for passthrough"},
      {cat({kSoi, sof(0xC0, 8, 4, 4, 4)}), "invalid image: jpeg has 4 components, only 1 or 3 are supported"},
      {cat({kSoi, sof(0xC0, 12, 4, 4, 3)}), "invalid image: jpeg sample precision is 12, only 8 is supported"},
      {cat({kSoi, sof(0xC0, 8, 0, 4, 3)}), "invalid image: jpeg declares degenerate dimensions 0x4"},
      {{0xFF, 0xD8, 0xFF, 0xC0, 0, 8, 8}, "invalid image: jpeg truncated inside its SOF marker"},
      {{0xFF, 0xD8, 0xFF, 0xD9}, "invalid image: jpeg ended (EOI) before a SOF marker"},
      {{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, "invalid image: jpeg scan started before a SOF marker"},
      {{0xFF, 0xD8, 0xFF, 0x00}, "invalid image: jpeg stray 0xFF00 outside a scan"},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0x00}, "invalid image: jpeg truncated in the length of marker 0xFFE1"},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01}, "invalid image: jpeg marker 0xFFE1 has segment length 1, minimum is 2"},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x09, 1}, "invalid image: jpeg truncated inside the segment of marker 0xFFE1"},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, "invalid image: not a png or jpeg (by content)"},
      {{0xFF}, "invalid image: not a png or jpeg (by content)"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(error_of(bytes), want);
  // Fill bytes, restart markers, APPn and a progressive frame pass.
  ByteVec ok = cat({kSoi, {0xFF, 0xFF, 0xD0}, kApp0, {0xFF, 0x01}, sof(0xC2, 8, 640, 480, 1), kSos, {0x12}, kEoi});
  // Restart markers and 0xFF01 carry no length, so the walk must step over them without reading
  // one. The second 0xFF before 0xD0 is padding.
  auto img = ImageData::decode(core::Bytes(ok));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 640u);
  EXPECT_EQ(img->height, 480u);
  // std::get throws if the image was stored as another alternative, so this line also checks the
  // kind.
  const auto& j = std::get<ImageData::Jpeg>(img->kind);
  EXPECT_TRUE(j.gray);
  // The stored data is the whole file, markers included, and not just the scan.
  EXPECT_EQ(j.data.span().size(), ok.size());
}

TEST(Jpeg, ScanDataAndEndOfImage) {
  // Two bytes of SOI and 13 of frame header make 15, which is where the "at byte 15" row expects
  // the next marker.
  const ByteVec frame = cat({kSoi, sof(0xC0, 8, 4, 4, 3)});
  const ByteVec dht{0xFF, 0xC4, 0x00, 0x03, 0x00};
  // Once a frame is found, a file still needs a scan and then an EOI, and the rows remove one or
  // the other. In the row with length 0x30, the header claims 48 bytes while only 21 follow its
  // marker, so the scan and EOI behind it are never reached as markers.
  const std::pair<ByteVec, std::string> cases[] = {
      {frame, "invalid image: jpeg has no scan data"},
      {cat({frame, kEoi}), "invalid image: jpeg has no scan data"},
      {cat({frame, dht}), "invalid image: jpeg has no scan data"},
      {cat({frame, kSos}), "invalid image: jpeg truncated before its EOI marker"},
      {cat({frame, kSos, {1, 2, 3}}), "invalid image: jpeg truncated before its EOI marker"},
      // Stuffed bytes, restart markers and fill bytes do not end the data.
      {cat({frame, kSos, {1, 0xFF, 0x00, 2, 0xFF, 0xD3, 4, 0xFF, 0xFF}}),
       "invalid image: jpeg truncated before its EOI marker"},
      {cat({frame, kSos, {1, 0xFF, 0x00, 0xFF, 0xD7}}), "invalid image: jpeg truncated before its EOI marker"},
      {cat({frame, {0xFF, 0xDA, 0x00, 0x08, 1}}), "invalid image: jpeg truncated inside the segment of marker 0xFFDA"},
      {cat({frame, {0xFF, 0xDA, 0x00}}), "invalid image: jpeg truncated in the length of marker 0xFFDA"},
      {cat({frame, {0x00}}), "invalid image: jpeg expected a marker at byte 15, found 0x00"},
      {cat({frame, {0xFF, 0x00}}), "invalid image: jpeg stray 0xFF00 outside a scan"},
      {cat({frame, {0xFF, 0xFF}}), "invalid image: jpeg truncated inside a marker"},
      // The frame header's own length decides where the walk goes on.
      {cat({kSoi, {0xFF, 0xC0, 0x00, 0x30, 8, 0, 4, 0, 4, 3}, kSos, {1}, kEoi}),
       "invalid image: jpeg truncated inside the segment of marker 0xFFC0"},
      {cat({frame, kSos, {1}, kEoi}), "ok"},
      {cat({frame, kSos, {1, 0xFF, 0x00, 2, 0xFF, 0xD3, 4, 0xFF, 0xFF}, kEoi}), "ok"},
      // Progressive: tables and further scans between scans; bytes after the EOI are left alone.
      {cat({frame, kSos, {1}, dht, kSos, {2}, {0xFF, 0xD5}, kSos, {3}, kEoi, {9, 9}}), "ok"},
  };
  // Several rows share a message, so the input size is printed to tell them apart.
  for (const auto& [bytes, want] : cases) EXPECT_EQ(error_of(bytes), want) << bytes.size();
}

// Appends one PNG chunk: big-endian length, type, data and CRC. The length counts the data alone,
// while the CRC covers type and data.
void chunk(ByteVec& out, const char* type, const ByteVec& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  // Marks where the type begins, after the length, so that the CRC leaves the length out.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
}

// A PNG of w × h from raw rows (filter byte 0 added), optionally split
// over two IDAT chunks.
ByteVec png(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, const ByteVec& rows_no_filter, size_t row_bytes,
            const ByteVec& plte = {}, const ByteVec& trns = {}, bool split = false, uint8_t interlace = 0) {
  ByteVec out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  ByteVec ihdr;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
  }
  // The two zeros are the compression and filter methods, the only values PNG defines. The
  // interlace flag changes the header alone: the rows below are laid out the same way whatever it
  // says.
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, interlace});
  chunk(out, "IHDR", ihdr);
  // PNG wants the palette before tRNS and both before the image data. An empty vector leaves its
  // chunk out.
  if (!plte.empty()) chunk(out, "PLTE", plte);
  if (!trns.empty()) chunk(out, "tRNS", trns);
  ByteVec raw;
  for (uint32_t y = 0; y < h; ++y) {
    // PNG rows start with a filter type, and 0 means the bytes are stored unfiltered.
    raw.push_back(0);
    raw.insert(raw.end(), rows_no_filter.begin() + y * row_bytes, rows_no_filter.begin() + (y + 1) * row_bytes);
  }
  // On entry to compress2, n is the room available; on return it is the size used, so z is cut
  // down to it afterwards.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  ByteVec z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
  z.resize(n);
  if (split) {
    // The cut falls in the middle of the zlib stream, so neither half can be decompressed as a
    // stream of its own.
    chunk(out, "IDAT", ByteVec(z.begin(), z.begin() + z.size() / 2));
    chunk(out, "IDAT", ByteVec(z.begin() + z.size() / 2, z.end()));
  } else {
    chunk(out, "IDAT", z);
  }
  chunk(out, "IEND", {});
  return out;
}

TEST(Png, PassThroughOrDecode) {
  ByteVec rgb(2 * 2 * 3);
  // The values run from 0 to 220, so none wraps in a byte.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 20);
  auto a = ImageData::decode(core::Bytes(png(2, 2, 8, 2, rgb, 6, {}, {}, true)));
  ASSERT_TRUE(a);
  const auto& p = std::get<ImageData::Png>(a->kind);
  EXPECT_EQ(p.color, ImageData::Png::Color::Rgb);
  EXPECT_EQ(p.bit_depth, 8);
  // The low four bits of a zlib header's first byte name the method, and 8 is deflate.
  EXPECT_EQ(p.data.span()[0] & 0x0F, 8);  // the IDAT payloads joined: one zlib stream

  // 1-bit gray stays at its depth.
  auto g1 = ImageData::decode(core::Bytes(png(8, 1, 1, 0, {0xA5}, 1)));
  ASSERT_TRUE(g1);
  EXPECT_EQ(std::get<ImageData::Png>(g1->kind).bit_depth, 1);

  // A palette without tRNS stays indexed; with tRNS it decodes with alpha.
  ByteVec plte{255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  auto pal = ImageData::decode(core::Bytes(png(4, 1, 8, 3, {0, 1, 2, 3}, 4, plte)));
  ASSERT_TRUE(pal);
  EXPECT_EQ(std::get<ImageData::Png>(pal->kind).palette.size(), 12u);
  // The tRNS data covers only the first two of four palette entries. The others count as opaque,
  // which gives alpha 0, 128, 255, 255. Entry 0 keeps its red in the samples although it is fully
  // transparent.
  auto pal_t = ImageData::decode(core::Bytes(png(4, 1, 8, 3, {0, 1, 2, 3}, 4, plte, {0, 128})));
  ASSERT_TRUE(pal_t);
  const auto& px = std::get<ImageData::Pixels>(pal_t->kind);
  EXPECT_TRUE(px.rgb);
  ASSERT_TRUE(px.alpha);
  EXPECT_EQ(ByteVec(px.alpha->span().begin(), px.alpha->span().end()), (ByteVec{0, 128, 255, 255}));
  EXPECT_EQ(ByteVec(px.samples.span().begin(), px.samples.span().end()),
            (ByteVec{255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}));

  // 16-bit RGB decodes to the high bytes.
  ByteVec rgb16{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  // One pixel of three 16-bit samples takes six bytes. Bytes 0, 2 and 4 survive: 0x12, 0x56 and
  // 0x9A.
  auto d16 = ImageData::decode(core::Bytes(png(1, 1, 16, 2, rgb16, 6)));
  ASSERT_TRUE(d16);
  const auto& s16 = std::get<ImageData::Pixels>(d16->kind);
  EXPECT_EQ(ByteVec(s16.samples.span().begin(), s16.samples.span().end()), (ByteVec{0x12, 0x56, 0x9A}));
  EXPECT_FALSE(s16.alpha);

  // Gray with alpha splits.
  auto ga = ImageData::decode(core::Bytes(png(2, 1, 8, 4, {10, 20, 30, 40}, 4)));
  ASSERT_TRUE(ga);
  const auto& sga = std::get<ImageData::Pixels>(ga->kind);
  EXPECT_FALSE(sga.rgb);
  EXPECT_EQ(ByteVec(sga.samples.span().begin(), sga.samples.span().end()), (ByteVec{10, 30}));

  // Interlaced images always decode.
  auto il = ImageData::decode(core::Bytes(png(1, 1, 8, 0, {77}, 1, {}, {}, false, 1)));
  ASSERT_TRUE(il);
  EXPECT_TRUE(std::holds_alternative<ImageData::Pixels>(il->kind));
}

TEST(Png, Refusals) {
  // A header declaring far more rows than a few compressed bytes can hold.
  ByteVec bomb{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // This would decode to 8192 * 8192 * 2 = 134217728 bytes, which is under the fixed limit, so the
  // refusal has to come from comparing the declared size with the compressed size.
  ByteVec ihdr{0, 0, 0x20, 0, 0, 0, 0x20, 0, 8, 4, 0, 0, 0};  // 8192 × 8192 gray with alpha
  chunk(bomb, "IHDR", ihdr);
  ByteVec z(64);
  uLongf n = z.size();
  ByteVec zero_row(10, 0);
  compress2(z.data(), &n, zero_row.data(), static_cast<uLong>(zero_row.size()), 6);
  z.resize(n);
  chunk(bomb, "IDAT", z);
  chunk(bomb, "IEND", {});
  std::string e = error_of(bomb);
  EXPECT_TRUE(e.starts_with("invalid image: png header: ")) << e;
  // Deflate cannot expand data by more than about 1032 to 1, and the message is expected to cite
  // that ratio.
  EXPECT_NE(e.find("1032"), std::string::npos) << e;
  // Declared output past the fixed limit.
  ByteVec huge{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 32768 × 32768 pixels with four 16-bit samples come to 8589934592 bytes, far past the limit.
  chunk(huge, "IHDR", ByteVec{0, 0, 0x80, 0, 0, 0, 0x80, 0, 16, 6, 0, 0, 0});
  chunk(huge, "IDAT", z);
  chunk(huge, "IEND", {});
  e = error_of(huge);
  EXPECT_NE(e.find("exceeds the limit of 268435456 bytes"), std::string::npos) << e;
  // Truncated and corrupt data fail with the decoder's words.
  ByteVec ok = png(4, 4, 8, 2, ByteVec(48, 7), 12, {}, {}, false, 1);
  // Forty bytes keep the signature (8), the IHDR chunk (25) and seven of the eight bytes that open
  // IDAT, so the header is whole and the image data is missing.
  ByteVec cut(ok.begin(), ok.begin() + 40);
  EXPECT_TRUE(error_of(cut).starts_with("invalid image: png ")) << error_of(cut);
  // The bare signature is enough to be taken for a PNG, so the failure is a header message and not
  // "not a png or jpeg".
  EXPECT_TRUE(error_of(ByteVec{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}).starts_with("invalid image: png header: "));
}

TEST(ImageLimits, PassedThroughImagesKeepTheDecodedSizeLimit) {
  // 16384 × 16384 gray is exactly the limit; one more row, or three components, is past it.
  auto jpeg = [](uint16_t w, uint16_t h, uint8_t comps) {
    return error_of(cat({kSoi, sof(0xC0, 8, w, h, comps), kSos, {1}, kEoi}));
  };
  EXPECT_EQ(jpeg(16384, 16384, 1), "ok");
  EXPECT_EQ(jpeg(16384, 16385, 1),
            "invalid image: jpeg decoded image of 268451840 bytes exceeds the limit of 268435456 bytes");
  // 65535 * 65535 * 3 does not fit in 32 bits, so the exact figure in the message also shows that
  // the size is computed in a wider type.
  EXPECT_EQ(jpeg(65535, 65535, 3),
            "invalid image: jpeg decoded image of 12884508675 bytes exceeds the limit of 268435456 bytes");

  // PNG headers that qualify for pass-through, with a few bytes of valid zlib data.
  auto png_header = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t color) {
    ByteVec out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ByteVec ihdr;
    for (uint32_t v : {w, h}) {
      for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
    }
    ihdr.insert(ihdr.end(), {depth, color, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    // Colour type 3 requires a palette. Two entries are enough for one-bit indices.
    if (color == 3) chunk(out, "PLTE", {0, 0, 0, 255, 255, 255});
    chunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00});
    chunk(out, "IEND", {});
    return out;
  };
  // The declared size equals the limit and is accepted, although the few bytes of IDAT could never
  // fill it: the pass-through path goes by the header and does not apply the expansion check.
  auto gray = ImageData::decode(core::Bytes(png_header(16384, 16384, 8, 0)));
  ASSERT_TRUE(gray) << gray.error().display();
  EXPECT_TRUE(std::holds_alternative<ImageData::Png>(gray->kind));
  // Sizes are counted as decoded, one byte per sample. The one-bit gray image therefore counts
  // 1000000 * 1000000 bytes and not an eighth of that, and the palette image counts three bytes
  // per pixel.
  const std::pair<ByteVec, std::string> refused[] = {
      {png_header(20000, 20000, 8, 2), "1200000000"},
      {png_header(1000000, 1000000, 1, 0), "1000000000000"},
      // A palette expands to RGB in a reader.
      {png_header(10000, 10000, 1, 3), "300000000"},
  };
  for (const auto& [bytes, size] : refused) {
    EXPECT_EQ(error_of(bytes), "invalid image: png header: the decoded image of " + size +
                                   " bytes exceeds the limit of 268435456 bytes");
  }
}

TEST(Png, SplitAlpha) {
  // Three colour channels make pixels of four bytes. Nine bytes hold two whole pixels, and the
  // leftover 9 appears in neither output.
  auto [color, alpha] = split_alpha(ByteVec{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
  EXPECT_EQ(color, (ByteVec{1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(alpha, (ByteVec{4, 8}));
}

}  // namespace
}  // namespace quorvel::write
