// Tier-2, tier-1, dequantisation and the inverse wavelet transform together:
// single-component conformance files against opj_decompress (libopenjp2-tools),
// level-shifted and rounded as image assembly does. Reversible files must agree
// exactly, irreversible ones within one grey level.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/numeric.h"
#include "jpx/boxes.h"
#include "jpx/dequant.h"
#include "jpx/dwt.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/packet.h"
#include "jpx_corpus.h"
#include "jpx/t1.h"

using namespace quorvel::jpx;

namespace {

using jpx_test::corpus;
using jpx_test::read_all;

// Both decoders' output takes this form: row by row with no padding, so equal sizes mean that
// equal indexes are the same pixel.
struct Plane {
  uint32_t width = 0, height = 0;
  std::vector<int32_t> samples;
};

// The reference decode as a PGM: binary, 8 or 16 bits. The file is named
// by the process, so two test runs side by side keep their own.
std::optional<Plane> reference_plane(const std::filesystem::path& file) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("jpx2_ref_" + file.stem().string() + "_" + std::to_string(::getpid()) + ".pgm");
  const std::string cmd = "opj_decompress -i '" + file.string() + "' -o '" + out.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  // The file is read whole and removed before any parsing, so the early returns below leave
  // nothing behind in the temporary directory.
  std::vector<uint8_t> pgm = read_all(out);
  std::filesystem::remove(out);
  // Header tokens, skipping '#' comments.
  size_t pos = 2;
  // Skips blanks and comments, then gathers digits, leaving pos on the first byte after the
  // number. At the end of the data it gives 0 and does not read on.
  auto number = [&]() -> uint32_t {
    while (pos < pgm.size()) {
      if (pgm[pos] == '#') {
        while (pos < pgm.size() && pgm[pos] != '\n') ++pos;
      } else if (std::isspace(pgm[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    uint32_t v = 0;
    while (pos < pgm.size() && std::isdigit(pgm[pos])) v = v * 10 + (pgm[pos++] - '0');
    return v;
  };
  // Only the binary greymap form is accepted. The check stands before the first call of number(),
  // which starts just behind these two bytes.
  if (pgm.size() < 2 || pgm[0] != 'P' || pgm[1] != '5') return std::nullopt;
  Plane p;
  p.width = number();
  p.height = number();
  const uint32_t maxval = number();
  // Exactly one blank parts maxval from the samples, and number() stops on it. Skipping blanks in
  // a loop here would also swallow leading samples with values such as 10 or 32.
  ++pos;
  // A maxval above 255 means two bytes a sample, high byte first: 0x01 0x2C reads as 300.
  const size_t bytes = maxval > 255 ? 2 : 1;
  // The width is widened before multiplying, and the length is checked before the plane is sized,
  // so the copy loop stays inside the data.
  if (pgm.size() < pos + size_t{p.width} * p.height * bytes) return std::nullopt;
  p.samples.resize(size_t{p.width} * p.height);
  for (size_t i = 0; i < p.samples.size(); ++i)
    p.samples[i] = bytes == 2 ? (pgm[pos + 2 * i] << 8 | pgm[pos + 2 * i + 1]) : pgm[pos + i];
  return p;
}

// Our decode of component 0, with every partial block counted.
struct Ours {
  Plane plane;
  // Taken from the last tile decoded; it picks the tolerance for the whole file.
  bool irreversible = false;
  size_t losses = 0;
};

// Takes each tile through packets, code-blocks, dequantisation and inverse transform, then writes
// it into one plane. A failing stage records a test failure and returns the plane as far as it
// got; after a parse failure that is still 0x0.
Ours decode_component0(ByteSpan stream) {
  const Limits limits{uint64_t{1} << 40, uint64_t{1} << 40, 65535, 16384};
  Ours ours;
  auto cs = parse_codestream(stream, limits.max_components);
  EXPECT_TRUE(cs.has_value());
  if (!cs) return ours;
  const Siz& siz = cs->main.siz;
  const SizComponent& c0 = siz.components[0];
  // Grid corners become component corners by division rounded up. With an offset of 5, an extent
  // of 16 and a subsampling of 2 the columns run from 3 to 8, so the width is 5, not 16 / 2.
  const uint32_t cx0 = (siz.xosiz + c0.xrsiz - 1) / c0.xrsiz, cy0 = (siz.yosiz + c0.yrsiz - 1) / c0.yrsiz;
  const uint32_t cx1 = (siz.xsiz + c0.xrsiz - 1) / c0.xrsiz, cy1 = (siz.ysiz + c0.yrsiz - 1) / c0.yrsiz;
  ours.plane.width = cx1 - cx0;
  ours.plane.height = cy1 - cy0;
  ours.plane.samples.assign(size_t{ours.plane.width} * ours.plane.height, 0);
  auto grid = geometry::tile_grid(siz);
  Warnings warnings;
  const uint32_t tiles = grid->first * grid->second;
  auto groups = group_tile_parts(*cs, tiles, warnings);
  auto packed = split_packed_headers(cs->main.ppm, cs->tile_parts.size());
  // Carries over from tile to tile: once one tile has yielded a packet it stays true for all later
  // calls of decode_tile_packets.
  bool continuation = false;
  for (uint32_t t = 0; t < tiles; ++t) {
    // A tile without tile-parts keeps the zeros the plane was filled with.
    if (groups[t].empty()) continue;
    TileOverrides merged = merge_tile_overrides(*cs, groups[t]);
    // The parameters reach their coding and quantisation through pointers, so the merged overrides
    // stay in a named local while params is in use.
    TileParams params = effective_params(cs->main, merged);
    geometry::Rect rect = geometry::tile_rect(siz, t, grid->first);
    std::vector<ComponentContext> layout = tile_layout(siz, rect, params);
    // Needed beyond packet decoding: decode_code_block is handed the same bytes again further
    // down.
    std::vector<uint8_t> body = tile_body(*cs, groups[t]);
    auto headers = packed_headers_for_tile(groups[t], merged.ppt, *packed);
    TileDecodeContext ctx{layout, rect, {}, body, std::nullopt, params.layers, params.progression, params.sop,
                          params.eph};
    if (params.poc != nullptr) ctx.poc = *params.poc;
    // This is a view into headers, which must outlive ctx. Without packed headers the field stays
    // empty.
    if (headers) ctx.packed_headers = ByteSpan(*headers);
    auto packets = decode_tile_packets(ctx, limits, continuation);
    EXPECT_TRUE(packets.has_value());
    if (!packets) return ours;
    continuation = continuation || packets->packets > 0;
    // The packets of all components are decoded together, but only component 0 goes on from here.
    const ComponentContext& cc = layout[0];
    std::vector<BandCoefficients> bands;
    for (const BandBlocks& bb : packets->components[0].bands) {
      BandCoefficients band{{}, bb.rect, bb.orientation, bb.nb};
      for (const CodeBlockInput& in : bb.blocks) {
        auto coeffs = decode_code_block(in, body, t, 0, warnings);
        EXPECT_TRUE(coeffs.has_value());
        if (!coeffs) return ours;
        // A partial block still delivers coefficients, so it is counted rather than treated as a
        // failure; the test then demands a count of zero.
        ours.losses += coeffs->partial;
        band.blocks.push_back(std::move(*coeffs));
      }
      bands.push_back(std::move(band));
    }
    auto canvas = dequant::dequantize_tile_component(cc.rect, cc.levels, *cc.quant, *cc.coding, cc.roi_shift,
                                                     c0.precision, bands, limits.max_decoded_bytes);
    EXPECT_TRUE(canvas.has_value());
    if (!canvas) return ours;
    // The transform works in place: the canvas holds coefficients before this call and samples
    // after it.
    EXPECT_TRUE(dwt::inverse(*canvas).has_value());
    ours.irreversible = canvas->irreversible;
    // Unsigned samples are coded around zero. At 8 bits the shift is 128 and the range 0..255;
    // signed samples get no shift and the range -128..127.
    const int64_t shift = c0.is_signed ? 0 : int64_t{1} << (c0.precision - 1);
    const int64_t hi = c0.is_signed ? (int64_t{1} << (c0.precision - 1)) - 1 : (int64_t{1} << c0.precision) - 1;
    const int64_t lo = c0.is_signed ? -(int64_t{1} << (c0.precision - 1)) : 0;
    const uint32_t w = cc.rect.width();
    for (uint32_t y = cc.rect.y0; y < cc.rect.y1; ++y)
      for (uint32_t x = cc.rect.x0; x < cc.rect.x1; ++x) {
        // The canvas starts at the tile-component's own corner, the plane at the image's, hence
        // two different indexes for one sample.
        const size_t i = (x - cc.rect.x0) + size_t{y - cc.rect.y0} * w;
        // Adding a half and taking the floor sends ties upwards, so 2.5 gives 3 and -2.5 gives -2.
        // The integer path needs no rounding.
        int64_t v = canvas->irreversible ? quorvel::core::saturating_cast<int64_t>(std::floor(canvas->floats[i] + 0.5f))
                                         : canvas->ints[i];
        ours.plane.samples[(x - cx0) + size_t{y - cy0} * ours.plane.width] =
            static_cast<int32_t>(std::clamp(v + shift, lo, hi));
      }
  }
  return ours;
}

}  // namespace

TEST(JpxDwtReference, SingleComponentFilesMatchReferenceDecoder) {
  if (!std::filesystem::exists(corpus() / "a1_mono.j2c"))
    GTEST_SKIP() << "conformance files not found under " << corpus();
  // The help call may report a non-zero status even when the tool is present, so the test is
  // skipped only if the shell cannot find it either.
  if (std::system("opj_decompress -h >/dev/null 2>&1") != 0 && std::system("command -v opj_decompress >/dev/null") != 0)
    GTEST_SKIP() << "opj_decompress (libopenjp2-tools) not installed";
  const char* files[] = {"a1_mono.j2c", "a3_mono.j2c", "a5_mono.j2c", "b1_mono.j2c", "b2_mono.j2c", "b3_mono.j2c",
                         "c1_mono.j2c", "c2_mono.j2c", "f1_mono.j2c", "f2_mono.j2c", "p0_01.j2k",   "p0_02.j2k",
                         "p0_09.j2k",   "p0_11.j2k",   "p0_12.j2k",   "p0_16.j2k",   "p1_01.j2k",   "p1_04.j2k"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    auto ref = reference_plane(corpus() / name);
    // A fatal assertion ends the whole test, so the files after this one are then not compared.
    ASSERT_TRUE(ref.has_value()) << "reference decode failed";
    std::vector<uint8_t> data = read_all(corpus() / name);
    Ours ours = decode_component0(data);
    // Both sizes must agree before the loop, which indexes our samples by the reference's count.
    ASSERT_EQ(ours.plane.width, ref->width);
    ASSERT_EQ(ours.plane.height, ref->height);
    EXPECT_EQ(ours.losses, 0u);
    int64_t peak = 0;
    double sq = 0;
    for (size_t i = 0; i < ref->samples.size(); ++i) {
      // Widened first, since the difference of two 32-bit samples may not fit in 32 bits.
      const int64_t d = std::abs(int64_t{ours.plane.samples[i]} - ref->samples[i]);
      peak = std::max(peak, d);
      sq += double(d) * double(d);
    }
    // The mean squared error is only printed; the verdict rests on the peak.
    const double mse = sq / double(ref->samples.size());
    std::printf("%-14s %s peak %lld mse %.4f\n", name, ours.irreversible ? "9-7" : "5-3", static_cast<long long>(peak),
                mse);
    if (!ours.irreversible) EXPECT_EQ(peak, 0);
    else EXPECT_LE(peak, 1);  // float rounding only
  }
}
