// Image assembly: component transforms, level shift and precision reduction,
// up-sampling, palettes, channel definitions and colour interpretation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/each_isa.h"
#include "jpx/color.h"
#include "jpx/dwt.h"

using namespace quorvel::jpx;

namespace {

// The corners are on the reference grid, with x1 and y1 exclusive. Components stay empty here
// because make() fills them from the scene.
Siz area(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  Siz s;
  s.xosiz = x0;
  s.yosiz = y0;
  s.xsiz = x1;
  s.ysiz = y1;
  return s;
}

// xr and yr are the component's separations: with xr = 2 it has one sample for two grid columns.
SizComponent comp(uint8_t precision, bool is_signed = false, uint8_t xr = 1, uint8_t yr = 1) {
  return {is_signed, precision, xr, yr};
}

// The identity plan: output channel i shows component i with that component's own sign and depth.
std::vector<OutputChannel> direct(const std::vector<SizComponent>& cs) {
  std::vector<OutputChannel> plan;
  for (size_t i = 0; i < cs.size(); ++i)
    plan.push_back(channel::Direct{static_cast<uint16_t>(i), cs[i].is_signed, cs[i].precision});
  return plan;
}

// Samples are given before the level shift, so 0 in an unsigned 8-bit component comes out as 128.
// Nothing checks that v fills r, which lets a test build a canvas that is too short.
TileComponentCanvas ints(geometry::Rect r, std::vector<int32_t> v) {
  TileComponentCanvas c;
  c.rect = r;
  c.ints.assign(v.begin(), v.end());
  return c;
}
// The irreversible flag and the float buffer go together: the assembler is told by the flag which
// of the two buffers holds the samples.
TileComponentCanvas floats(geometry::Rect r, std::vector<float> v) {
  TileComponentCanvas c;
  c.irreversible = true;
  c.rect = r;
  c.floats.assign(v.begin(), v.end());
  return c;
}

// Tests initialise this by position, so the order of the fields matters: components, area, colour,
// channel definitions, plan, palette. An absent plan means the identity plan from direct().
struct Scene {
  std::vector<SizComponent> components;
  Siz siz;
  std::optional<ColourSpec> colour;
  std::vector<ChannelDefinition> cdef;
  std::optional<std::vector<OutputChannel>> plan;
  std::optional<Palette> palette;
};

ImageAssembler make(const Scene& s) {
  std::vector<OutputChannel> plan = s.plan ? *s.plan : direct(s.components);
  // One byte per channel and pixel of the image area, whatever the component separations: one
  // channel over area(1, 1, 6, 4) needs 5 * 3 = 15 bytes. The buffer starts at zero, so pixels
  // that no tile writes read as 0.
  const size_t bytes = plan.size() * (s.siz.xsiz - s.siz.xosiz) * (s.siz.ysiz - s.siz.yosiz);
  Siz siz = s.siz;
  siz.components = s.components;
  return ImageAssembler(s.components, plan, s.palette, s.cdef, s.colour, siz, std::vector<uint8_t>(bytes, 0));
}

// `row` as `count` 8-bit components of one-row tile, component c the row rotated by c, through
// the whole-tile assembly; `canvas` makes a component's canvas from its samples.
template <class T, class Canvas>
DecodedImage assemble_rotations(const std::vector<T>& row, size_t count, Canvas canvas, uint8_t filter_hint) {
  const uint32_t n = static_cast<uint32_t>(row.size());
  // The colour only has to suit the channel count, 17 for one channel and 16 for three, so that no
  // colour conversion alters the samples.
  Scene s{std::vector<SizComponent>(count, comp(8)), area(0, 0, n, 1), colour::Enumerated{count == 1 ? 17u : 16u},
          {}, {}, {}};
  ImageAssembler a = make(s);
  std::vector<TileComponentCanvas> cv;
  for (size_t c = 0; c < count; ++c) {
    std::vector<T> turned(row);
    // A left rotation, so component c holds row[(i + c) % n] at column i; the callers use that
    // formula to find the expected sample. The row must have at least count samples.
    std::rotate(turned.begin(), turned.begin() + c, turned.end());
    cv.push_back(canvas(geometry::Rect{0, 0, n, 1}, turned));
  }
  // The MCT value 0 keeps the components independent, so each output byte depends on a single
  // input sample.
  a.push_tile({0, 0, n, 1}, 0, filter_hint, cv);
  // finish() is called on an rvalue: the assembler is used up and must not be touched afterwards.
  return std::move(a).finish({});
}

// Keeps the order but drops the kind, so a test that cares about Loss or Note has to look at the
// warning itself.
std::vector<std::string> warning_messages(const Warnings& ws) {
  std::vector<std::string> out;
  for (const JpxWarning& w : ws) out.push_back(w.message);
  return out;
}

}  // namespace

TEST(JpxAssembly, ReductionToEightBits) {
  // Values are 64-bit because depths reach 38 bits. Above 8 bits the table expects rounding by a
  // power of two and then a clamp: 32767 at 16 bits is (32767 + 128) >> 8 = 128, where scaling by
  // 255 / 65535 would give 127. Below 8 bits the range is stretched to 255: 7 at 4 bits is 7 * 255
  // / 15 = 119.
  struct Case {
    int64_t v;
    uint8_t q;
    uint8_t want;
  } cases[] = {{2048 + 8 - 8, 12, 128}, {4095, 12, 255}, {1, 1, 255}, {0, 1, 0}, {7, 4, 119},
               {15, 4, 255}, {200, 8, 200}, {65535, 16, 255}, {32767, 16, 128}, {(int64_t{1} << 38) - 1, 38, 255}};
  for (const Case& c : cases) EXPECT_EQ(reduce_to_8_bits(c.v, c.q), c.want) << c.v << " at " << int(c.q);
}

TEST(JpxAssembly, LevelShiftSignedAndPrecision) {
  // Columns: unsigned 12-bit, signed 8-bit, unsigned 4-bit; values before the level shift.
  Scene s{{comp(12), comp(8, true), comp(4)}, area(0, 0, 2, 1), colour::Enumerated{16}, {}, {}, {}};
  ImageAssembler a = make(s);
  std::vector<TileComponentCanvas> cv{ints({0, 0, 2, 1}, {0, 5000}), ints({0, 0, 2, 1}, {-128, 127}),
                                      ints({0, 0, 2, 1}, {-1, -9})};
  // The signed component gets no level shift as part of its value, but 128 is added to fit it into
  // a byte, which is why -128 becomes 0. Output is interleaved, so the expected bytes read as two
  // pixels of three channels.
  a.push_tile({0, 0, 2, 1}, 0, 1, cv);
  DecodedImage img = std::move(a).finish({});
  // 0 + 2048 -> 128; 5000 clamps to 4095 -> 255; -128 -> 0; 127 -> 255; -1 + 8 = 7 -> 119; -9 + 8 clamps to 0.
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{128, 0, 119, 255, 255, 0}));
  // The reported depths are those of the source components, although the samples are already
  // reduced to 8 bits.
  EXPECT_EQ(img.depths, (std::vector<uint8_t>{12, 8, 4}));
  EXPECT_TRUE(std::holds_alternative<color::Rgb>(img.color));
  EXPECT_TRUE(img.warnings.empty());
}

// The byte kernels at every level this processor runs.
class JpxAssemblyAtEachIsa : public quorvel::test::EachIsa {};
QUORVEL_EACH_ISA(JpxAssemblyAtEachIsa);

TEST_P(JpxAssemblyAtEachIsa, FloatSamplesRoundHalfAwayAndClampAtEveryPosition) {
  // Halves both ways, values at and past the bounds, beyond 32 bits, infinities and NaN, in a row
  // long enough that each lands in a whole vector and in the remainder.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // 0.49999997f catches rounding done by adding 0.5 in float: that sum becomes 1.0, while the
  // right result is 0. The huge values catch a conversion to 32-bit integers done before clamping.
  const std::vector<float> specials = {0.5f,   -0.5f,   1.5f,    -2.5f,  126.49f, 126.5f, 127.5f, -128.5f,
                                       -127.5f, -127.49f, 0.49999997f, -0.0f, 3e9f,   -3e9f,  1e30f,  -1e30f,
                                       inf,    -inf,    nan,     1048576.5f, -1048577.0f, 1e-40f};
  // The filler in front moves the special values through nine starting positions, giving rows of
  // 22 to 30 samples, so that each value meets different places in a vector.
  for (size_t shift = 0; shift < 9; ++shift) {
    std::vector<float> row(shift, 7.25f);
    row.insert(row.end(), specials.begin(), specials.end());
    const uint32_t n = static_cast<uint32_t>(row.size());
    // One component alone, and three interleaved (each its own rotation of the row).
    for (size_t count : {1u, 3u}) {
      DecodedImage img = assemble_rotations(row, count, floats, 0);
      ASSERT_EQ(img.samples.size(), n * count);
      for (uint32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < count; ++c) {
          // Undoes the rotation: column i of component c came from this element of the row.
          const double v = row[(i + c) % n];
          // Worked in double so the addition cannot disturb the rounding: -0.5 rounds away to -1
          // and gives 127, and 126.5 rounds to 127 and gives 255. NaN needs its own branch, since
          // clamp would pass it through and converting it to int is undefined; it must come out as
          // the mid value 128.
          const int want = std::isnan(v) ? 128 : static_cast<int>(std::clamp(std::round(v) + 128.0, 0.0, 255.0));
          EXPECT_EQ(img.samples[i * count + c], want) << "sample " << v << " at " << i << " of component " << c;
        }
    }
  }
}

TEST_P(JpxAssemblyAtEachIsa, IntegerSamplesLevelShiftAndClampAtEveryPosition) {
  // The 32-bit bounds, values either side of the 8-bit range, in a row long enough that each
  // lands in a whole vector and in the remainder.
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // 2147483520 is the smallest value whose sum with 128 no longer fits in 32 bits. A kernel that
  // adds before saturating would wrap to a negative number and give 0 where 255 is expected.
  const std::vector<int32_t> specials = {lo, hi, lo + 1, hi - 1, -129, -128, -127, -1, 0, 1,
                                         126, 127, 128, 129, 255, 256, -2147483520, 2147483520};
  for (size_t shift = 0; shift < 9; ++shift) {
    std::vector<int32_t> row(shift, 7);
    row.insert(row.end(), specials.begin(), specials.end());
    const uint32_t n = static_cast<uint32_t>(row.size());
    for (size_t count : {1u, 3u}) {
      DecodedImage img = assemble_rotations(row, count, ints, 1);
      ASSERT_EQ(img.samples.size(), n * count);
      for (uint32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < count; ++c) {
          // Held in 64 bits so that the expected value itself cannot overflow near the 32-bit
          // bounds.
          const int64_t v = row[(i + c) % n];
          EXPECT_EQ(img.samples[i * count + c], std::clamp<int64_t>(v + 128, 0, 255))
              << "sample " << v << " at " << i << " of component " << c;
        }
    }
  }
}

TEST_P(JpxAssemblyAtEachIsa, WholeComponentsInterleaveAcrossLongRows) {
  // Rows longer than the pieces float components are converted in, each channel landing in its
  // slot: one to four channels, a permuted plan, and an integer component among float ones.
  struct Case {
    // The index is the output channel and the value the component: {2, 0, 1} puts component 2 in
    // the first byte of each pixel.
    std::vector<uint16_t> plan;  // the component each channel reads
    int int_component;           // -1: every component is float
  };
  const Case cases[] = {{{0}, -1}, {{0, 1}, -1}, {{0, 1, 2}, -1}, {{2, 0, 1}, -1}, {{0, 1, 2, 3}, -1}, {{0, 1, 2}, 1}};
  const uint32_t w = 1100, h = 3;
  // Values run from -20 to 279, so after adding 128 some samples pass 255 and the upper clamp is
  // exercised along the row.
  auto value = [](uint32_t x, uint32_t y, size_t c) { return static_cast<int32_t>((x * 7 + y * 13 + c * 50) % 300) - 20; };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.plan.size() << " channels, integer component " << k.int_component);
    const size_t count = k.plan.size();
    Scene s{std::vector<SizComponent>(count, comp(8)), area(0, 0, w, h), std::nullopt, {}, {}, {}};
    // Creates an empty plan to append to. Without it the optional holds no vector, and the access
    // in the loop below would be undefined.
    s.plan.emplace();
    for (uint16_t c : k.plan) s.plan->push_back(channel::Direct{c, false, 8});
    ImageAssembler a = make(s);
    std::vector<TileComponentCanvas> cv;
    for (size_t c = 0; c < count; ++c) {
      std::vector<float> f;
      std::vector<int32_t> n;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          // Subtracting 0.25 still rounds back to the same integer, so float and integer
          // components share one expected value while the float path has real rounding to do.
          f.push_back(static_cast<float>(value(x, y, c)) - 0.25f);
          n.push_back(value(x, y, c));
        }
      cv.push_back(static_cast<int>(c) == k.int_component ? ints({0, 0, w, h}, n) : floats({0, 0, w, h}, f));
    }
    a.push_tile({0, 0, w, h}, 0, 2, cv);
    DecodedImage img = std::move(a).finish({});
    ASSERT_EQ(img.samples.size(), size_t{w} * h * count);
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (size_t ch = 0; ch < count; ++ch) {
          const int want = std::clamp(value(x, y, k.plan[ch]) + 128, 0, 255);
          const uint8_t got = img.samples[(size_t{y} * w + x) * count + ch];
          // The counter advances only on a mismatch: the first five are reported in detail, and
          // the rest are just counted for the check after the loops.
          if (got != want && wrong++ < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << int(got) << " != " << want;
        }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(JpxAssembly, ComponentAtATimeMatchesTheWholeTile) {
  // Tiles without a component transform assembled a component at a time, one canvas refilled for
  // each: the samples and warnings of push_tile, and each canvas left zero for the next. Rows are
  // longer than the pieces float rows are converted in.
  struct Case {
    const char* what;
    std::vector<SizComponent> components;
    Siz siz;
    std::vector<geometry::Rect> tiles;
    bool irreversible;
    // How many components, summed over the tiles, must be accepted by row_sink: three components
    // over two whole tiles give 6. Clipped tiles, integer canvases, the subsampled component and
    // the 16-bit one are refused.
    size_t sunk;
  };
  const Case cases[] = {
      {"three float components", {comp(8), comp(8), comp(8)}, area(0, 0, 700, 3), {{0, 0, 700, 3}}, true, 3},
      // Clipped tiles do not cover their canvases one to one.
      {"four, two tiles, clipped", {comp(8), comp(8), comp(8), comp(8)}, area(3, 1, 600, 5), {{0, 0, 300, 5}, {300, 0, 600, 5}}, true, 0},
      {"three, two tiles", {comp(8), comp(8), comp(8)}, area(0, 0, 600, 5), {{0, 0, 300, 5}, {300, 0, 600, 5}}, true, 6},
      {"one component", {comp(8)}, area(0, 0, 520, 2), {{0, 0, 520, 2}}, true, 1},
      {"integers", {comp(8), comp(12), comp(8)}, area(0, 0, 300, 2), {{0, 0, 300, 2}}, false, 0},
      {"a subsampled one among floats", {comp(8), comp(8, false, 2, 1), comp(8)}, area(0, 0, 301, 2), {{0, 0, 301, 2}}, true, 2},
      {"one component, 16 bits", {comp(16)}, area(0, 0, 520, 2), {{0, 0, 520, 2}}, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Scene s{k.components, k.siz, std::nullopt, {}, {}, {}};
    // Three assemblers get the same samples by different routes: whole tiles, one component at a
    // time, and rows from the wavelet where a sink is offered. The first is the standard the other
    // two are compared with.
    ImageAssembler whole = make(s), by_one = make(s), streamed = make(s);
    // Declared outside the loops because its reuse from component to component and tile to tile is
    // part of what is tested.
    TileComponentCanvas canvas;
    size_t sunk = 0;  // components whose rows went to a sink
    for (const geometry::Rect& t : k.tiles) {
      std::vector<TileComponentCanvas> cv;
      for (size_t c = 0; c < k.components.size(); ++c) {
        const uint32_t xr = k.components[c].xrsiz;
        // Both column bounds are divided by the separation and rounded up: columns 0 to 301 at a
        // separation of 2 become 0 to 151. Rows are left undivided, as the cases here all have a
        // vertical separation of 1.
        const geometry::Rect r{(t.x0 + xr - 1) / xr, t.y0, (t.x1 + xr - 1) / xr, t.y1};
        std::vector<float> f;
        std::vector<int32_t> n;
        for (uint32_t i = 0; i < r.width() * r.height(); ++i) {
          // The tile origin enters the value so that swapped float tiles would show. Integers
          // below run from -2100 to 2899, past the range of even the 12-bit component, so clamping
          // is covered as well.
          f.push_back(static_cast<float>((i * 37 + c * 91 + t.x0) % 400) - 200.25f);
          n.push_back(static_cast<int32_t>((i * 53 + c * 17) % 5000) - 2100);
        }
        cv.push_back(k.irreversible ? floats(r, f) : ints(r, n));
      }
      // cv is read again below to fill the reused canvas, so the comparison depends on push_tile
      // leaving these samples as they were.
      whole.push_tile(t, 0, 2, cv);
      for (size_t c = 0; c < cv.size(); ++c) {
        // The canvas of the last component keeps its size: the next is written over it.
        if (canvas.cell_count() == cv[c].cell_count() && canvas.irreversible == cv[c].irreversible) {
          // Writing into the existing buffers keeps their size, as a decoder reusing one canvas
          // would. Only one of the two copies moves samples, because the buffer of the other type
          // is empty.
          canvas.rect = cv[c].rect;
          std::copy(cv[c].floats.begin(), cv[c].floats.end(), canvas.floats.begin());
          std::copy(cv[c].ints.begin(), cv[c].ints.end(), canvas.ints.begin());
        } else {
          // Taken for the first component and whenever the size or sample type changes, as with
          // the subsampled component between two full ones.
          canvas = cv[c];
        }
        // The same component with its rows taken as the wavelet (here with no levels) hands them over.
        TileComponentCanvas rows = canvas;
        // A null sink means this component cannot be taken row by row and has to go through
        // push_component instead. The rows come from a copy, because the filled canvas is still
        // needed for by_one.
        if (dwt::RowSink* sink = streamed.row_sink(t, c, rows)) {
          dwt::Scratch scratch;
          ASSERT_TRUE(dwt::inverse(rows, scratch, *sink, true).has_value());
          // Closes the component once its last row has been delivered, before a sink is asked for
          // the next one.
          streamed.end_rows();
          ++sunk;
        } else {
          streamed.push_component(t, c, rows, true);
        }
        by_one.push_component(t, c, canvas, true);
        // The canvas must come back zeroed but with its size kept, since the next component is
        // written over it. A leftover sample would otherwise show through wherever a decoder wrote
        // nothing.
        EXPECT_EQ(canvas.cell_count(), cv[c].cell_count());
        EXPECT_TRUE(std::all_of(canvas.floats.begin(), canvas.floats.end(), [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(canvas.ints.begin(), canvas.ints.end(), [](int32_t v) { return v == 0; }));
      }
    }
    DecodedImage a = std::move(whole).finish({}), b = std::move(by_one).finish({}), r = std::move(streamed).finish({});
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(warning_messages(a.warnings), warning_messages(b.warnings));
    EXPECT_EQ(a.samples, r.samples);
    EXPECT_EQ(warning_messages(a.warnings), warning_messages(r.warnings));
    // Every whole float component of a plain channel takes its rows from the wavelet.
    EXPECT_EQ(sunk, k.sunk);
    // Guards against an empty success: the three images would also agree if nothing had been
    // written, so at least one sample must differ from zero.
    EXPECT_NE(std::count(a.samples.begin(), a.samples.end(), 0), static_cast<long>(a.samples.size()));
  }
}

TEST(JpxAssembly, SubsampledComponentAtOddOffset) {
  // 4:2:0 over image columns 1..5 and rows 1..3: component columns 1..2 and rows 1..1.
  Scene s{{comp(8, false, 2, 2)}, area(1, 1, 6, 4), colour::Enumerated{17}, {}, {}, {}};
  ImageAssembler a = make(s);
  // The canvas rectangle is in component coordinates, two columns by one row, while the tile
  // pushed next is in image coordinates.
  std::vector<TileComponentCanvas> cv{ints({1, 1, 3, 2}, {10 - 128, 20 - 128})};
  // The tile begins at (0, 0) but the image at (1, 1), so the tile's first row and column fall
  // outside the output.
  a.push_tile({0, 0, 6, 4}, 0, 2, cv);
  DecodedImage img = std::move(a).finish({});
  // X = 1 clamps into column 1; X = 2, 3 are column 1; X = 4, 5 column 2. Rows likewise all row 1.
  const std::vector<uint8_t> row{10, 10, 10, 20, 20};
  std::vector<uint8_t> want;
  for (int y = 0; y < 3; ++y) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(img.samples, want);
  EXPECT_EQ(img.width, 5u);
  EXPECT_EQ(img.height, 3u);
}

TEST(JpxAssembly, TilesLandInTheirPlaceAndClip) {
  // The image covers columns 1 to 3, so it is 3 wide and its left edge cuts through the first
  // tile.
  Scene s{{comp(8)}, area(1, 0, 4, 2), colour::Enumerated{17}, {}, {}, {}};
  ImageAssembler a = make(s);
  // Column 0 is cut off, dropping the samples 1 and 3; 2 and 4 become the first column of the
  // output.
  std::vector<TileComponentCanvas> left{ints({0, 0, 2, 2}, {1 - 128, 2 - 128, 3 - 128, 4 - 128})};
  std::vector<TileComponentCanvas> right{ints({2, 0, 4, 2}, {5 - 128, 6 - 128, 7 - 128, 8 - 128})};
  a.push_tile({0, 0, 2, 2}, 0, 2, left);
  a.push_tile({2, 0, 4, 2}, 0, 2, right);
  // This tile starts at column 4, just where the image ends. It must write nothing and raise no
  // warning.
  std::vector<TileComponentCanvas> outside{ints({4, 0, 6, 2}, {0, 0, 0, 0})};
  a.push_tile({4, 0, 6, 2}, 0, 2, outside);
  DecodedImage img = std::move(a).finish({});
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{2, 5, 6, 4, 7, 8}));
  EXPECT_TRUE(img.warnings.empty());
}

TEST(JpxAssembly, ComponentTransforms) {
  const geometry::Rect r{0, 0, 1, 1};
  struct Case {
    const char* what;
    // Judging by the cases, hint 0 stands for the 9-7 filter, 1 for the 5-3 and 2 for components
    // that disagree. The transform is chosen by the hint, but hint 0 on integer canvases is
    // refused, while hint 1 on float canvases still runs the RCT.
    uint8_t mct, hint;
    bool irreversible;
    // 138, 125, 133 is the mark of a skipped transform: the inputs 10, -3 and 5 with nothing but
    // 128 added.
    std::vector<uint8_t> want;
    const char* warning;
  } cases[] = {
      // G = 10 - floor(2 / 4) = 10, R = 5 + 10, B = -3 + 10; then + 128.
      {"RCT", 1, 1, false, {143, 138, 135}, nullptr},
      // R = 1.402 * 10, G = -0.71414 * 10, B = 0.
      {"ICT", 1, 0, true, {142, 121, 128}, nullptr},
      {"RCT on floats", 1, 1, true, {143, 138, 135}, nullptr},
      {"ICT on integers", 1, 0, false, {138, 125, 133},
       "MCT components mix reversible and irreversible canvases; transform skipped (Table A.17 pairs the RCT with "
       "the 5-3 filter and the ICT with the 9-7)"},
      {"mixed filters", 1, 2, false, {138, 125, 133},
       "MCT components disagree on their wavelet filter, so Table A.17 pairs no transform with them (G.2.1/G.3.1); "
       "transform skipped"},
      {"reserved", 3, 1, false, {138, 125, 133}, "reserved SGcod MCT value 3 ignored (Table A.17)"},
      {"none", 0, 1, false, {138, 125, 133}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s{{comp(8), comp(8), comp(8)}, area(0, 0, 1, 1), colour::Enumerated{16}, {}, {}, {}};
    ImageAssembler a = make(s);
    std::vector<TileComponentCanvas> cv;
    const bool ict = c.hint == 0 && c.irreversible;
    // The ICT case sets only the third component, so the result shows its coefficients alone:
    // 14.02 rounds to 14 and gives 142, and -7.14 rounds to -7 and gives 121.
    const float y0 = ict ? 0 : 10, y1 = ict ? 0 : -3, y2 = ict ? 10 : 5;
    for (float v : {y0, y1, y2})
      cv.push_back(c.irreversible ? floats(r, {v}) : ints(r, {static_cast<int32_t>(v)}));
    if (!c.irreversible && c.hint == 0) cv = {ints(r, {10}), ints(r, {-3}), ints(r, {5})};
    a.push_tile(r, c.mct, c.hint, cv);
    DecodedImage img = std::move(a).finish({});
    EXPECT_EQ(img.samples, c.want);
    if (c.warning) {
      EXPECT_EQ(warning_messages(img.warnings), std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(img.warnings.empty());
    }
  }
}

TEST(JpxAssembly, TransformedRowsLandInTheirChannels) {
  // Whole transformed components written straight to the samples, over rows longer than a piece:
  // each output value is the transform's, level-shifted and clamped, in the channel the plan (or
  // a permuting cdef) gives it, with a fourth channel beside them.
  const uint32_t w = 600, h = 2;
  // Values span -350 to 349, far enough past the 8-bit range for both clamps to be reached.
  auto y = [](uint32_t i, size_t c) { return static_cast<int32_t>((i * 29 + c * 71) % 700) - 350; };
  struct Case {
    const char* what;
    bool ict, irreversible;
    size_t count;
    std::vector<ChannelDefinition> cdef;
  };
  const Case cases[] = {
      {"ICT", true, true, 3, {}},
      {"RCT", false, false, 3, {}},
      {"RCT on floats", false, true, 3, {}},
      {"ICT, four channels", true, true, 4, {}},
      {"ICT, channels permuted", true, true, 3, {{0, 0, 3}, {1, 0, 1}, {2, 0, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Scene s{std::vector<SizComponent>(k.count, comp(8)), area(0, 0, w, h), std::nullopt, k.cdef, {}, {}};
    ImageAssembler a = make(s);
    std::vector<TileComponentCanvas> cv;
    for (size_t c = 0; c < k.count; ++c) {
      std::vector<float> f;
      std::vector<int32_t> n;
      for (uint32_t i = 0; i < w * h; ++i) {
        // The fraction makes the float paths round; the expected values below add the same 0.375
        // before transforming, since rounding the inputs first could give another result.
        f.push_back(static_cast<float>(y(i, c)) + 0.375f);
        n.push_back(y(i, c));
      }
      cv.push_back(k.irreversible ? floats({0, 0, w, h}, f) : ints({0, 0, w, h}, n));
    }
    a.push_tile({0, 0, w, h}, 1, k.ict ? 0 : 1, cv);
    DecodedImage img = std::move(a).finish({});
    ASSERT_EQ(img.samples.size(), size_t{w} * h * k.count);
    auto byte = [](double v) { return static_cast<int>(std::clamp(std::round(v) + 128.0, 0.0, 255.0)); };
    size_t wrong = 0;
    for (uint32_t i = 0; i < w * h; ++i) {
      const double y0 = y(i, 0) + (k.irreversible ? 0.375 : 0), y1 = y(i, 1) + (k.irreversible ? 0.375 : 0),
                   y2 = y(i, 2) + (k.irreversible ? 0.375 : 0);
      int want[4];
      if (k.ict) {
        want[0] = byte(y0 + 1.402 * y2);
        want[1] = byte(y0 - 0.34413 * y1 - 0.71414 * y2);
        want[2] = byte(y0 + 1.772 * y1);
      } else {
        // The floor belongs to the RCT even on float input. With y1 + y2 = -3 it yields -1, where
        // truncation would yield 0 and shift all three colours by one.
        const double g = y0 - std::floor(0.25 * (y1 + y2));
        want[0] = byte(y2 + g);
        want[1] = byte(g);
        want[2] = byte(y1 + g);
      }
      // The fourth component takes no part in the transform. The added 0.375 rounds away again,
      // and the value is ignored when there are just three channels.
      want[3] = byte(y(i, 3) + 0.375);
      // The cdef case puts component 0 last.
      const size_t slot[4] = {k.cdef.empty() ? 0u : 2u, k.cdef.empty() ? 1u : 0u, k.cdef.empty() ? 2u : 1u, 3};
      for (size_t c = 0; c < k.count; ++c) {
        const int got = img.samples[size_t{i} * k.count + slot[c]];
        if (got != want[c] && wrong++ < 5) ADD_FAILURE() << "sample " << i << " component " << c << ": " << got << " != " << want[c];
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(JpxAssembly, TransformRefusedForDifferentSeparations) {
  Scene s{{comp(8), comp(8, false, 2, 1), comp(8, false, 2, 1)}, area(0, 0, 2, 1), colour::Enumerated{16}, {}, {}, {}};
  ImageAssembler a = make(s);
  // The rectangles differ, two columns against one, so there is no sample-by-sample pairing to
  // transform. The components are still up-sampled, so the single -3 and 5 appear in both pixels.
  std::vector<TileComponentCanvas> cv{ints({0, 0, 2, 1}, {10, 10}), ints({0, 0, 1, 1}, {-3}), ints({0, 0, 1, 1}, {5})};
  a.push_tile({0, 0, 2, 1}, 1, 1, cv);
  DecodedImage img = std::move(a).finish({});
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{138, 125, 133, 138, 125, 133}));
  EXPECT_EQ(warning_messages(img.warnings),
            std::vector<std::string>{"MCT components disagree on their tile-component rects (G.2/G.3 demand "
                                     "identical separations); transform skipped"});
}

TEST(JpxAssembly, DamagedTilesBecomeWarnings) {
  Scene s{{comp(8), comp(8)}, area(0, 0, 2, 1), std::nullopt, {}, {}, {}};
  ImageAssembler a = make(s);
  // One canvas for two components: the whole tile is skipped, because the canvases cannot be
  // matched to components with certainty.
  std::vector<TileComponentCanvas> one{ints({0, 0, 2, 1}, {1, 1})};
  a.push_tile({0, 0, 2, 1}, 0, 2, one);
  // Here just component 0 is short, so the damage stays with it: its bytes become 0, not the mid
  // value 128, while component 1 still gives 2 + 128 = 130.
  std::vector<TileComponentCanvas> short_canvas{ints({0, 0, 2, 1}, {1}), ints({0, 0, 2, 1}, {2, 2})};
  a.push_tile({0, 0, 2, 1}, 0, 2, short_canvas);
  // Warnings handed to finish() come first, ahead of those from assembly, and the note on colour
  // comes last.
  DecodedImage img = std::move(a).finish({JpxWarning::loss("earlier")});
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{0, 130, 0, 130}));
  EXPECT_EQ(warning_messages(img.warnings),
            (std::vector<std::string>{"earlier", "tile at (0, 0): 1 component canvases for 2 components; tile skipped",
                                      "tile at (0, 0): component 0 canvas holds 1 samples for a 2x1 rect; component "
                                      "zero-filled",
                                      "raw codestream with 2 components has no colour interpretation"}));
  // Lost image data is a Loss; an unknown colour interpretation loses no samples and is a Note.
  EXPECT_EQ(img.warnings[1].kind, WarningKind::Loss);
  EXPECT_EQ(img.warnings[3].kind, WarningKind::Note);
  ASSERT_TRUE(std::holds_alternative<color::Unknown>(img.color));
  EXPECT_EQ(std::get<color::Unknown>(img.color).code, 0u);
}

TEST(JpxAssembly, EmptyTileComponentReadsAsZero) {
  // A component whose tile-component rectangle has no columns (a separation wider than the tile).
  Scene s{{comp(8), comp(8, false, 4, 1)}, area(0, 0, 2, 1), std::nullopt, {}, {}, {}};
  ImageAssembler a = make(s);
  // The second rectangle starts and ends at column 1, so there is no nearest sample to clamp to.
  // Its channel must read as 0 without the empty buffer being accessed.
  std::vector<TileComponentCanvas> cv{ints({0, 0, 2, 1}, {1, 2}), ints({1, 0, 1, 1}, {})};
  a.push_tile({0, 0, 2, 1}, 0, 2, cv);
  DecodedImage img = std::move(a).finish({});
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{129, 0, 130, 0}));
}

TEST(JpxAssembly, PaletteLookup) {
  Palette pal;
  pal.entries = 3;
  pal.columns = 2;
  // The top bit marks a signed column and the low bits hold the depth minus one, so 0x83 is signed
  // with 3 + 1 = 4 bits.
  pal.depth_bytes = {7, 0x83};             // unsigned 8-bit; signed 4-bit
  // Each pair is one entry: (10, -8), (20, 0), (30, 7). Reading it column by column would mix the
  // two depths.
  pal.values = {10, -8, 20, 0, 30, 7};  // entry-major
  Scene s{{comp(8)}, area(0, 0, 4, 1), colour::Enumerated{16}, {}, {}, pal};
  // Both palette channels read component 0 and differ in the column they look up. The Zero channel
  // has no source; it gives 0 and reports a depth of 8.
  s.plan = std::vector<OutputChannel>{channel::Palette{0, 0, false, 8}, channel::Palette{0, 1, true, 4},
                                      channel::Zero{}};
  ImageAssembler a = make(s);
  // Indexes after the level shift: 0, 1, 2, and 255 (clamped to the last entry).
  std::vector<TileComponentCanvas> cv{ints({0, 0, 4, 1}, {-128, -127, -126, 127})};
  a.push_tile({0, 0, 4, 1}, 0, 2, cv);
  DecodedImage img = std::move(a).finish({});
  // Signed 4-bit column: -8 + 8 = 0, 0 + 8 = 8 -> 136, 7 + 8 = 15 -> 255.
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{10, 0, 0, 20, 136, 0, 30, 255, 0, 30, 255, 0}));
  EXPECT_EQ(img.depths, (std::vector<uint8_t>{8, 4, 8}));
}

TEST(JpxAssembly, ColourInterpretationAndNotes) {
  struct Case {
    const char* what;
    std::optional<ColourSpec> colour;
    size_t channels;
    // The position of the expected type in the colour variant: 1 is Rgb, 3 IccProfile and 4
    // Unknown. Reordering the variant's alternatives would break this table.
    size_t index;
    // Serves two types: the enumeration number for Unknown, and the number of colour channels for
    // IccProfile. The other types ignore it.
    uint32_t code;
    const char* note;
  } cases[] = {
      {"gray raw", std::nullopt, 1, 0, 0, nullptr},
      {"rgb raw", std::nullopt, 3, 1, 0, nullptr},
      {"cmyk raw", std::nullopt, 4, 2, 0, nullptr},
      {"five raw", std::nullopt, 5, 4, 0, "raw codestream with 5 components has no colour interpretation"},
      {"srgb", colour::Enumerated{16}, 3, 1, 0, nullptr},
      {"grey", colour::Enumerated{17}, 1, 0, 0, nullptr},
      {"other", colour::Enumerated{12}, 4, 4, 12, "colr enumeration 12 is not converted (Table I.10 defines 16/17/18)"},
      {"sycc short", colour::Enumerated{18}, 2, 4, 18,
       "colr declares sYCC but fewer than three channels exist; left unconverted"},
      {"icc carried", colour::Icc{{1, 2, 3}}, 3, 3, 3,
       "colr carries a restricted ICC profile (3 bytes), exported for the consumer to apply; colour reported as a "
       "guess from 3 colour channels"},
      {"icc missing", colour::Icc{}, 1, 3, 1,
       "colr declares a restricted ICC profile the scan did not carry; colour guessed from 1 colour channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s{std::vector<SizComponent>(c.channels, comp(8)), area(0, 0, 1, 1), c.colour, {}, {}, {}};
    // No tile is pushed, so the interpretation must follow from the header data alone.
    DecodedImage img = make(s).finish({});
    EXPECT_EQ(img.color.index(), c.index);
    if (auto* u = std::get_if<color::Unknown>(&img.color)) {
      EXPECT_EQ(u->code, c.code);
    }
    if (auto* i = std::get_if<color::IccProfile>(&img.color)) {
      EXPECT_EQ(i->channels, c.code);
    }
    if (c.note) {
      EXPECT_EQ(warning_messages(img.warnings), std::vector<std::string>{c.note});
    } else {
      EXPECT_TRUE(img.warnings.empty());
    }
    // The expectation hangs on the case's label, so renaming "icc carried" changes what is
    // checked. An ICC colour without profile bytes must not export an empty profile.
    EXPECT_EQ(img.icc_profile.has_value(), std::string(c.what) == "icc carried");
    EXPECT_EQ(img.channel_count, c.channels);
  }
}

TEST(JpxAssembly, SyccToRgb) {
  struct Case {
    uint8_t precision;
    // Zero chroma here becomes 128 after the shift, which is neutral, so the first case stays
    // grey. With all three at 127 the shifted values are 255: G is 255 - (0.344 + 0.714) * 127,
    // about 121, while R and B clamp at 255.
    std::vector<int32_t> ycc;  // before the level shift
    std::vector<uint8_t> want;
    const char* note;
  } cases[] = {
      {8, {0, 0, 0}, {128, 128, 128}, "sYCC converted to RGB per IEC 61966-2-1 Amd. 1"},
      // Y 200, Cb 100, Cr 160: R = 200 + 1.402 * 32, G = 200 + 0.344 * 28 - 0.714 * 32, B = 200 - 1.772 * 28.
      {8, {72, -28, 32}, {245, 187, 150}, "sYCC converted to RGB per IEC 61966-2-1 Amd. 1"},
      {8, {127, 127, 127}, {255, 121, 255}, "sYCC converted to RGB per IEC 61966-2-1 Amd. 1"},
      {10, {0, 0, 0}, {128, 128, 128}, "sYCC converted to RGB per IEC 61966-2-1 Amd. 1, after the 10-bit source rounded to 8 bits"},
  };
  for (const Case& c : cases) {
    Scene s{{comp(c.precision), comp(c.precision), comp(c.precision)}, area(0, 0, 1, 1), colour::Enumerated{18}, {}, {}, {}};
    ImageAssembler a = make(s);
    std::vector<TileComponentCanvas> cv;
    for (int32_t v : c.ycc) cv.push_back(ints({0, 0, 1, 1}, {v}));
    a.push_tile({0, 0, 1, 1}, 0, 1, cv);
    DecodedImage img = std::move(a).finish({});
    EXPECT_EQ(img.samples, c.want);
    EXPECT_EQ(warning_messages(img.warnings), std::vector<std::string>{c.note});
    // The samples have been converted, so the colour must be reported as RGB and no longer as
    // sYCC.
    EXPECT_TRUE(std::holds_alternative<color::Rgb>(img.color));
  }
}

TEST(JpxAssembly, OpacityChannels) {
  struct Case {
    const char* what;
    // Each definition is channel, type, association. Type 1 is opacity and 2 premultiplied
    // opacity; association 0 is the whole image, and 1 upwards a single colour.
    std::vector<ChannelDefinition> cdef;
    bool has;
    uint8_t channel;
    // An opacity channel tied to one colour does not count as the image's opacity, yet it is still
    // left out of the colour count, which gives 3 of 4 with has false.
    size_t colour_channels;
    std::vector<std::string> notes;
  } cases[] = {
      {"none", {}, false, 0, 4, {}},
      {"opacity 3", {{3, 1, 0}}, true, 3, 3, {}},
      {"premultiplied", {{3, 2, 0}}, true, 3, 3,
       {"cdef declares premultiplied opacity (Typ 2); samples are left premultiplied"}},
      {"missing then real", {{5, 1, 0}, {2, 1, 0}}, true, 2, 3, {"cdef opacity channel 5 does not exist; ignored"}},
      {"missing only", {{5, 1, 0}}, false, 0, 4, {"cdef opacity channel 5 does not exist; ignored"}},
      {"associated with a colour", {{3, 1, 1}}, false, 0, 3, {}},
      {"same channel twice", {{3, 1, 0}, {3, 2, 0}}, true, 3, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An ICC colour without bytes is used because its result carries the number of colour
    // channels, which makes that count visible to the test.
    Scene s{std::vector<SizComponent>(4, comp(8)), area(0, 0, 1, 1), colour::Icc{}, c.cdef, {}, {}};
    DecodedImage img = make(s).finish({});
    EXPECT_EQ(img.has_opacity, c.has);
    EXPECT_EQ(img.opacity_channel, c.channel);
    EXPECT_EQ(std::get<color::IccProfile>(img.color).channels, c.colour_channels);
    std::vector<std::string> got = warning_messages(img.warnings);
    // Needs a non-empty list. That holds as each case declares a profile that was not carried,
    // whose note comes before those on opacity.
    got.erase(got.begin());  // the ICC note
    EXPECT_EQ(got, c.notes);
  }
}

TEST(JpxAssembly, ChannelDefinitionsPutColoursInOrder) {
  // Stored as Cr, Cb, Y with an opacity channel last; cdef names their colours.
  Scene s{std::vector<SizComponent>(4, comp(8)), area(0, 0, 1, 1), colour::Enumerated{16},
          {{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 1, 0}}, {}, {}};
  ImageAssembler a = make(s);
  // The samples are 3, 2, 1 and 9 after the shift, named after the place the cdef gives them, so a
  // correct reordering reads 1, 2, 3 with the opacity still last.
  std::vector<TileComponentCanvas> cv{ints({0, 0, 1, 1}, {3 - 128}), ints({0, 0, 1, 1}, {2 - 128}),
                                      ints({0, 0, 1, 1}, {1 - 128}), ints({0, 0, 1, 1}, {9 - 128})};
  a.push_tile({0, 0, 1, 1}, 0, 1, cv);
  DecodedImage img = std::move(a).finish({});
  EXPECT_EQ(img.samples, (std::vector<uint8_t>{1, 2, 3, 9}));
  EXPECT_TRUE(img.has_opacity);
  EXPECT_EQ(img.opacity_channel, 3);

  // Definitions that are no permutation leave the order alone.
  Scene bad = s;
  // Two channels claim colour 2 and none claims colour 1, so no order can be derived and the
  // samples stay as stored.
  bad.cdef = {{0, 0, 2}, {1, 0, 2}};
  ImageAssembler b = make(bad);
  std::vector<TileComponentCanvas> cv2{ints({0, 0, 1, 1}, {3 - 128}), ints({0, 0, 1, 1}, {2 - 128}),
                                       ints({0, 0, 1, 1}, {1 - 128}), ints({0, 0, 1, 1}, {9 - 128})};
  b.push_tile({0, 0, 1, 1}, 0, 1, cv2);
  EXPECT_EQ(std::move(b).finish({}).samples, (std::vector<uint8_t>{3, 2, 1, 9}));
}
