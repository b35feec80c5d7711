/*
 * Builds ColorSpace values from short pieces of PDF text and checks which alternative was chosen,
 * which parameters were kept and what RGB colour comes out. Text goes through the parse helpers to
 * ColorSpace::parse_with, with a fake object source answering indirect references and an optional
 * IccCache carrying profile results from one parse to the next. Colours are then checked through
 * to_rgb, mostly by expect_rgb. Much of the input is malformed on purpose, because parsing is
 * expected to yield a usable space and conversion a colour within 0 to 1. The last part needs real
 * ICC profiles from the system and skips itself without them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "render/color/color.h"
#include "render/function_fake_source.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;
using Vec3 = icc::math::Vec3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The source must hold the objects that the text refers to, as in "1 0 R". With the default null
// cache, nothing is remembered between calls.
ColorSpace parse(std::string_view text, FakeSource& src, IccCache* cache = nullptr) {
  return ColorSpace::parse_with(src, FakeSource::parse(text), cache);
}
// The source here is empty and ends with the call, so this form suits text that has no indirect
// references.
ColorSpace parse(std::string_view text) {
  FakeSource src;
  return parse(text, src);
}

// Compares channel by channel, so a failure names the channel. The default tolerance covers float
// rounding in the plain formulas; callers widen it where a white point or matrix brings in rounded
// constants.
void expect_rgb(const ColorSpace& cs, std::vector<float> in, Vec3 want, float tol = 1e-5f) {
  Vec3 got = cs.to_rgb(in);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

TEST(ColorSpaceParse, NamesMapToDeviceSpaces) {
  struct Case {
    const char* text;
    // Position of the alternative inside ColorSpace's variant, so reordering the alternatives
    // breaks this table: 0 is gray, 1 RGB and 2 CMYK. Input that names no usable space, such as a
    // number, an empty array or an array that does not start with a name, lands on gray with one
    // component.
    size_t index;
    uint64_t components;
  };
  const Case cases[] = {
      {"/DeviceGray", 0, 1}, {"/G", 0, 1},          {"/CalGray", 0, 1},     {"/Indexed", 0, 1},
      {"/Pattern", 0, 1},    {"/Unknown", 0, 1},    {"/RGB", 1, 3},         {"/CalRGB", 1, 3},
      {"/DeviceRGB", 1, 3},  {"/CMYK", 2, 4},       {"/Lab", 11, 3},        {"[/DeviceRGB]", 1, 3},
      {"[/Pattern /DeviceRGB]", 0, 1},              {"42", 0, 1},           {"[]", 0, 1},
      {"[5 /DeviceRGB]", 0, 1},
  };
  for (const Case& c : cases) {
    ColorSpace cs = parse(c.text);
    EXPECT_EQ(cs.v.index(), c.index) << c.text;
    EXPECT_EQ(cs.components(), c.components) << c.text;
  }
}

// The second text has a highest index of 0, which needs three bytes, yet the six given are kept:
// the table is not cut to the declared size.
TEST(ColorSpaceParse, IndexedKeepsWholeLookup) {
  for (const char* text : {"[/I /DeviceRGB 1 <FF000000FF00>]", "[/Indexed /DeviceRGB 0 <FF000000FF00>]"}) {
    ColorSpace cs = parse(text);
    auto* ix = cs.get<ColorSpace::Indexed>();
    ASSERT_TRUE(ix) << text;
    EXPECT_EQ(ix->lookup.size(), 6u);
    EXPECT_TRUE(ix->base->get<ColorSpace::DeviceRGB>());
  }
  // A missing lookup still gives an Indexed space, with an empty table. Painting with it then
  // yields black instead of reading past the end.
  ColorSpace empty = parse("[/Indexed /DeviceRGB 255]");
  ASSERT_TRUE(empty.get<ColorSpace::Indexed>());
  EXPECT_EQ(empty.get<ColorSpace::Indexed>()->lookup.size(), 0u);
  expect_rgb(empty, {0}, {0, 0, 0});
}

TEST(ColorSpaceParse, IndexedLookupFromStream) {
  FakeSource src("1 0 obj << /Length 3 >> stream\n\x10\x20\x30\nendstream endobj");
  ColorSpace cs = parse("[/Indexed /DeviceRGB 0 1 0 R]", src);
  auto* ix = cs.get<ColorSpace::Indexed>();
  ASSERT_TRUE(ix);
  ASSERT_EQ(ix->lookup.size(), 3u);
  expect_rgb(cs, {0}, {16 / 255.0f, 32 / 255.0f, 48 / 255.0f});
}

// Ten Indexed arrays are wrapped around DeviceRGB. Nine survive as layers and the tenth object is
// replaced by DeviceGray, so the DeviceRGB at the centre is not reached. The limit bounds the
// recursion on deeply nested input.
TEST(ColorSpaceParse, NestingStopsAfterNineObjects) {
  std::string text = "/DeviceRGB";
  for (int i = 0; i < 10; ++i) text = "[/Indexed " + text + " 0 <00>]";
  ColorSpace cs = parse(text);
  int layers = 0;
  const ColorSpace* cur = &cs;
  while (auto* ix = cur->get<ColorSpace::Indexed>()) {
    ++layers;
    cur = ix->base.get();
  }
  EXPECT_EQ(layers, 9);
  EXPECT_TRUE(cur->get<ColorSpace::DeviceGray>());
}

// Object 1 turns one tint into four outputs and object 2 into two. With /N 1 both are linear
// between C0 and C1, so tint 0.5 through object 1 gives 0.5 0 0 0.
const char* kTint =
    "1 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >> endobj\n"
    "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >> endobj\n";

TEST(ColorSpaceParse, SeparationAndDeviceN) {
  FakeSource src(kTint);
  // The colorant names /All and /None decide the type by themselves, even though a valid alternate
  // space and tint function are present.
  EXPECT_TRUE(parse("[/Separation /All /DeviceCMYK 1 0 R]", src).get<ColorSpace::SeparationAll>());
  EXPECT_TRUE(parse("[/Separation /None /DeviceCMYK 1 0 R]", src).get<ColorSpace::SeparationNone>());
  ColorSpace spot = parse("[/Separation /Spot /DeviceCMYK 1 0 R]", src);
  auto* sep = spot.get<ColorSpace::Separation>();
  ASSERT_TRUE(sep);
  EXPECT_EQ(sep->n, 1u);
  EXPECT_TRUE(sep->alternate->get<ColorSpace::DeviceCMYK>());
  // Tint 1 gives full cyan through the CMYK formula.
  expect_rgb(spot, {1}, {0, 1, 1});
  // The tint function gives cyan 0.5 and the rest 0, so red is 1 - 0.5 and the other two channels
  // stay at 1.
  expect_rgb(spot, {0.5f}, {0.5f, 1, 1});

  // Where no Separation can be built, the Fallback still records the number of colorants, here
  // nine. A caller thus still knows how many operands the space takes.
  ColorSpace nine = parse("[/DeviceN [/C /M /Y /K /O /G /V /X /Z] /DeviceCMYK 1 0 R]", src);
  ASSERT_TRUE(nine.get<ColorSpace::Fallback>());
  EXPECT_EQ(nine.get<ColorSpace::Fallback>()->n, 9u);
  ColorSpace no_tint = parse("[/Separation /Spot /DeviceRGB]", src);
  ASSERT_TRUE(no_tint.get<ColorSpace::Fallback>());
  EXPECT_EQ(no_tint.get<ColorSpace::Fallback>()->n, 1u);
  // Object 99 does not exist in the source; the unresolved tint function is handled like a missing
  // one.
  ColorSpace bad_tint = parse("[/DeviceN [/A /B] /DeviceRGB 99 0 R]", src);
  ASSERT_TRUE(bad_tint.get<ColorSpace::Fallback>());
  EXPECT_EQ(bad_tint.get<ColorSpace::Fallback>()->n, 2u);

  // Three functions of 2 outputs pass 6 values; CMYK reads the first 4.
  ColorSpace six = parse("[/DeviceN [/A] /DeviceCMYK [2 0 R 2 0 R 2 0 R]]", src);
  ASSERT_TRUE(six.get<ColorSpace::Separation>());
  // Tint 1 makes the six outputs 1, so CMYK reads 1 1 1 1, which is black. Tint 0 gives four
  // zeros, which is white.
  expect_rgb(six, {1}, {0, 0, 0});
  expect_rgb(six, {0}, {1, 1, 1});
}

TEST(ColorSpaceParse, IndexedOverSeparationRebuildsNesting) {
  FakeSource src(kTint);
  ColorSpace cs = parse("[/Indexed [/Separation /Spot /DeviceCMYK 1 0 R] 1 <00FF>]", src);
  auto* ix = cs.get<ColorSpace::Indexed>();
  ASSERT_TRUE(ix);
  ASSERT_TRUE(ix->base->get<ColorSpace::Separation>());
  // The base has one component, so an entry is one byte. Index 1 reads FF, which becomes tint 1
  // and then full cyan; index 0 reads 00, which is no ink.
  expect_rgb(cs, {1}, {0, 1, 1});
  expect_rgb(cs, {0}, {1, 1, 1});
}

TEST(ColorSpaceParse, IccFallbacks) {
  FakeSource src(
      "1 0 obj << /N 4 /Alternate /DeviceRGB /Length 4 >> stream\njunk\nendstream endobj\n"
      "2 0 obj << /N 5 /Length 4 >> stream\njunk\nendstream endobj\n"
      "3 0 obj << /N 100 /Length 4 >> stream\njunk\nendstream endobj\n"
      "4 0 obj << /Alternate /DeviceGray /Length 4 >> stream\njunk\nendstream endobj\n"
      "5 0 obj << /Length 4 >> stream\njunk\nendstream endobj\n");
  // The stream data is not a profile, so the space comes from the dictionary. /N outranks
  // /Alternate here: 4 gives CMYK although the alternate says RGB.
  EXPECT_TRUE(parse("[/ICCBased 1 0 R]", src).get<ColorSpace::DeviceCMYK>());
  auto five = parse("[/ICCBased 2 0 R]", src);
  ASSERT_TRUE(five.get<ColorSpace::Fallback>());
  EXPECT_EQ(five.get<ColorSpace::Fallback>()->n, 5u);
  // A component count of 100 is capped at 32.
  auto big = parse("[/ICCBased 3 0 R]", src);
  ASSERT_TRUE(big.get<ColorSpace::Fallback>());
  EXPECT_EQ(big.get<ColorSpace::Fallback>()->n, 32u);
  // Without /N the alternate decides, and without either the result is DeviceRGB. The same default
  // serves when the stream is missing or is not a stream at all.
  EXPECT_TRUE(parse("[/ICCBased 4 0 R]", src).get<ColorSpace::DeviceGray>());
  EXPECT_TRUE(parse("[/ICCBased 5 0 R]", src).get<ColorSpace::DeviceRGB>());
  EXPECT_TRUE(parse("[/ICCBased]", src).get<ColorSpace::DeviceRGB>());
  EXPECT_TRUE(parse("[/ICCBased 7]", src).get<ColorSpace::DeviceRGB>());
}

// Counts how often stream data is asked for, that is how often a profile is read.
class CountingSource final : public core::ObjectSource {
 public:
  explicit CountingSource(std::string_view text) : inner(text) {}
  core::Result<core::Object> get(core::ObjRef r) override { return inner.get(r); }
  core::Result<core::Object> resolve(const core::Object& o) override { return inner.resolve(o); }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override {
    // Counted before forwarding, so a read that fails counts as well.
    ++reads;
    return inner.stream_data(s);
  }
  FakeSource inner;
  int reads = 0;
};

TEST(ColorSpaceParse, FailedProfileIsRememberedInCache) {
  CountingSource src("1 0 obj << /N 4 /Length 4 >> stream\njunk\nendstream endobj\n");
  IccCache cache;
  auto obj = FakeSource::parse("[/ICCBased 1 0 R]");
  for (int page = 0; page < 3; ++page)
    EXPECT_TRUE(ColorSpace::parse_with(src, obj, &cache).get<ColorSpace::DeviceCMYK>());
  // The first parse reads the stream and stores the failure; the other two find it in the cache.
  // They still return CMYK, because /N is consulted again.
  EXPECT_EQ(src.reads, 1);
  auto entry = cache.get({1, 0});
  // The result has two levels: the outer one says that the profile was looked at before, the inner
  // one is empty because it could not be used.
  ASSERT_TRUE(entry);
  EXPECT_FALSE(*entry);
}

TEST(ColorSpaceParse, CacheFirstStoreWins) {
  IccCache cache;
  EXPECT_FALSE(cache.get({3, 0}));
  cache.store({3, 0}, ColorSpace{ColorSpace::DeviceRGB{}});
  cache.store({3, 0}, ColorSpace{ColorSpace::DeviceCMYK{}});
  auto e = cache.get({3, 0});
  // Both levels are tested, since an entry with an empty inner value would stand for a remembered
  // failure.
  ASSERT_TRUE(e && *e);
  EXPECT_TRUE((*e)->get<ColorSpace::DeviceRGB>());
}

TEST(ColorSpaceParse, CieDictionaries) {
  EXPECT_TRUE(parse("[/CalRGB << >>]").get<ColorSpace::DeviceRGB>());
  // A white point whose Y is 0 counts as missing, and the space falls back to its device
  // counterpart.
  EXPECT_TRUE(parse("[/CalRGB << /WhitePoint [0.9505 0 1.089] >>]").get<ColorSpace::DeviceRGB>());
  ColorSpace cal = parse("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]");
  auto* c = cal.get<ColorSpace::CalRGB>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->gamma[0], 1.0f);
  // With no /Matrix given, what is stored is just the conversion from XYZ to linear sRGB for this
  // white point.
  EXPECT_EQ(c->matrix, icc::math::xyz_to_linear_srgb({0.9505f, 1.0f, 1.089f}));

  ColorSpace g = parse("[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma -2 >>]");
  ASSERT_TRUE(g.get<ColorSpace::CalGray>());
  EXPECT_EQ(g.get<ColorSpace::CalGray>()->gamma, 1.0f);
  ColorSpace g2 = parse("[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]");
  ASSERT_TRUE(g2.get<ColorSpace::CalGray>());
  EXPECT_FLOAT_EQ(g2.get<ColorSpace::CalGray>()->gamma, 2.2f);
  EXPECT_TRUE(parse("[/CalGray << /Gamma 2 >>]").get<ColorSpace::DeviceGray>());

  ColorSpace l = parse("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [100 -100 -50 50] >>]");
  auto* lab = l.get<ColorSpace::Lab>();
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->range[0], -100.0f);
  // The first pair is reversed, and that discards the whole array: the last bound is the default
  // 100, not the valid 50 that was given.
  EXPECT_EQ(lab->range[3], 100.0f);
  ColorSpace l2 = parse("[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]");
  ASSERT_TRUE(l2.get<ColorSpace::Lab>());
  EXPECT_EQ(l2.get<ColorSpace::Lab>()->range[1], 127.0f);
  ASSERT_TRUE(parse("[/Lab << >>]").get<ColorSpace::Fallback>());
}

TEST(ColorSpaceRgb, DeviceFormulas) {
  struct Case {
    ColorSpace cs;
    std::vector<float> in;
    Vec3 want;
  };
  // Missing operands count as 0, so a lone 1 in RGB is red. A finite 2 is clamped to 1, but
  // infinity becomes 0 just as NaN does. CMYK follows (1 - ink) * (1 - black): cyan 0.5 with black
  // 0.5 gives 0.25. Fallback gives a gray of one minus the largest input, here 1 - 0.9 = 0.1.
  // CalGray raises 0.5 to the power 2 and then applies the sRGB encoding.
  const Case cases[] = {
      {{ColorSpace::DeviceGray{}}, {0.5f}, {0.5f, 0.5f, 0.5f}},
      {{ColorSpace::DeviceGray{}}, {}, {0, 0, 0}},
      {{ColorSpace::DeviceGray{}}, {2}, {1, 1, 1}},
      {{ColorSpace::DeviceGray{}}, {kNaN}, {0, 0, 0}},
      {{ColorSpace::DeviceGray{}}, {kInf}, {0, 0, 0}},
      {{ColorSpace::DeviceRGB{}}, {1}, {1, 0, 0}},
      {{ColorSpace::DeviceCMYK{}}, {0, 0, 0, 0}, {1, 1, 1}},
      {{ColorSpace::DeviceCMYK{}}, {1, 0, 0, 0}, {0, 1, 1}},
      {{ColorSpace::DeviceCMYK{}}, {0.5f, 0, 0, 0.5f}, {0.25f, 0.5f, 0.5f}},
      {{ColorSpace::DeviceCMYK{}}, {0, 0, 0}, {1, 1, 1}},
      {{ColorSpace::SeparationAll{}}, {0}, {1, 1, 1}},
      {{ColorSpace::SeparationAll{}}, {1}, {0, 0, 0}},
      {{ColorSpace::SeparationNone{}}, {1}, {1, 1, 1}},
      {{ColorSpace::Fallback{4}}, {0.2f, 0.9f, 0.1f, 0}, {0.1f, 0.1f, 0.1f}},
      {{ColorSpace::Fallback{3}}, {50, 0, 0}, {0, 0, 0}},
      {{ColorSpace::CalGray{2.0f}}, {0.5f}, {icc::math::enc(0.25f), icc::math::enc(0.25f), icc::math::enc(0.25f)}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Several rows share a type, and expect_rgb reports just the channel, so the row number is
    // added to failures.
    SCOPED_TRACE(i);
    expect_rgb(cases[i].cs, cases[i].in, cases[i].want);
  }
}

TEST(ColorSpaceRgb, IndexedPalette) {
  ColorSpace cs = parse("[/Indexed /DeviceRGB 1 <FF000000FF00>]");
  // The index is rounded, with 0.5 going up to 1, and then held within the table. NaN selects
  // entry 0, and 1e30 the last entry, so a huge value must be clamped before it is converted to an
  // integer.
  const std::pair<float, Vec3> cases[] = {
      {0, {1, 0, 0}}, {1, {0, 1, 0}},   {0.5f, {0, 1, 0}}, {7, {0, 1, 0}},
      {1.5f, {0, 1, 0}}, {-3, {1, 0, 0}}, {kNaN, {1, 0, 0}}, {1e30f, {0, 1, 0}},
  };
  for (auto [in, want] : cases) expect_rgb(cs, {in}, want);
  // Entry 1 would need bytes 3 to 5, but byte 5 is absent. The incomplete entry is not used, and
  // the colour comes from entry 0.
  ColorSpace five = parse("[/Indexed /DeviceRGB 1 <FF000000FF>]");
  expect_rgb(five, {1}, {1, 0, 0});
  // Two bytes do not make up one RGB entry, so the result is black.
  ColorSpace two = parse("[/Indexed /DeviceRGB 1 <FF00>]");
  expect_rgb(two, {0}, {0, 0, 0});
}

TEST(ColorSpaceRgb, IndexedOverLabScalesByRange) {
  ColorSpace cs = parse("[/Indexed [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>] 0 <FF00FF>]");
  ASSERT_TRUE(cs.get<ColorSpace::Indexed>());
  const ColorSpace& lab = *cs.get<ColorSpace::Indexed>()->base;
  // Bytes are spread over the range of their component: FF is L 100, 00 is the lower bound -128
  // and the second FF the upper bound 127. Dividing by 255 alone would give a nearly black colour.
  Vec3 want = lab.to_rgb(std::vector<float>{100, -128, 127});
  expect_rgb(cs, {0}, want);
}

TEST(ColorSpaceRgb, LabBlackAndWhite) {
  for (const char* wp : {"[0.9505 1 1.089]", "[0.9642 1 0.8249]", "[1 1 1]"}) {
    ColorSpace cs = parse(std::string("[/Lab << /WhitePoint ") + wp + " >>]");
    ASSERT_TRUE(cs.get<ColorSpace::Lab>()) << wp;
    expect_rgb(cs, {0, 0, 0}, {0, 0, 0}, 1e-4f);
    // L 100 with a and b at 0 is the space's own white, which must come out as sRGB white whatever
    // the white point. Rounded constants in the conversion call for the wider tolerance.
    expect_rgb(cs, {100, 0, 0}, {1, 1, 1}, 2e-3f);
  }
}

TEST(ColorSpaceRgb, CalRgbAtD65IsSrgbEncodingOfLinear) {
  // With the D65 white and the sRGB primaries as /Matrix, CalRGB reproduces sRGB.
  ColorSpace cs = parse(
      "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1 1 1] "
      "/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]");
  ASSERT_TRUE(cs.get<ColorSpace::CalRGB>());
  // Gamma 1 makes the inputs linear light already, so the expected value is their sRGB encoding.
  // The matrix lists X, Y and Z of red, then green, then blue. Its four-digit values explain the
  // tolerance.
  expect_rgb(cs, {0.2f, 0.5f, 0.8f}, {icc::math::enc(0.2f), icc::math::enc(0.5f), icc::math::enc(0.8f)}, 5e-3f);
}

TEST(ColorSpaceRgb, TotalOnHostileInput) {
  FakeSource src(kTint);
  std::vector<ColorSpace> spaces;
  for (const char* t : {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "[/Indexed /DeviceCMYK 0 <0102030405>]",
                        "[/Separation /S /DeviceCMYK 1 0 R]", "[/CalRGB << /WhitePoint [1 1 1] /Gamma [0 -1 1e30] >>]",
                        "[/Lab << /WhitePoint [1e30 1 1] >>]", "/Lab"})
    spaces.push_back(parse(t, src));
  // No operands, NaN, infinities with values near the float limit, and more operands than the
  // spaces above take. They are run against each space, including ones with zero, negative or huge
  // parameters.
  const std::vector<std::vector<float>> inputs = {
      {}, {kNaN, kNaN, kNaN, kNaN}, {kInf, -kInf, 1e38f, -1e38f}, {0.5f, 2, -1, 0.3f, 9, 9, 9, 9, 9, 9}};
  for (const auto& cs : spaces)
    for (const auto& in : inputs) {
      Vec3 r = cs.to_rgb(in);
      for (float x : r) EXPECT_TRUE(std::isfinite(x) && x >= 0.0f && x <= 1.0f);
    }
}

}  // namespace
}  // namespace quorvel::render

namespace quorvel::render {
namespace {

// Profiles that Ghostscript ships; the test skips where they are absent.
std::optional<std::string> system_profile(const char* name) {
  // Opened in binary mode because a profile is raw bytes that must reach the stream unchanged.
  std::ifstream in(std::string("/usr/share/color/icc/ghostscript/") + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string profile_obj(int num, const std::string& dict, const std::string& data) {
  // The length is taken from the data itself, since profile bytes are arbitrary. The newline
  // before endstream is not counted.
  return std::to_string(num) + " 0 obj << " + dict + " /Length " + std::to_string(data.size()) + " >> stream\n" +
         data + "\nendstream endobj\n";
}

TEST(ColorSpaceIcc, ProfilesByKindAndChannelCheck) {
  auto srgb = system_profile("srgb.icc");
  auto cmyk = system_profile("default_cmyk.icc");
  if (!srgb || !cmyk) GTEST_SKIP() << "Ghostscript's ICC profiles are not installed";
  // Object 2 declares the wrong channel count on purpose, and object 4 has no /N, so its count has
  // to come from the profile.
  FakeSource src(profile_obj(1, "/N 3", *srgb) + profile_obj(2, "/N 4", *srgb) + profile_obj(3, "/N 4", *cmyk) +
                 profile_obj(4, "", *cmyk));
  IccCache cache;
  // A usable sRGB profile is reduced to DeviceRGB instead of being kept as ICCBased.
  EXPECT_TRUE(parse("[/ICCBased 1 0 R]", src, &cache).get<ColorSpace::DeviceRGB>());
  // Three channels where /N says 4: refused, and /N decides.
  EXPECT_TRUE(parse("[/ICCBased 2 0 R]", src, &cache).get<ColorSpace::DeviceCMYK>());
  ColorSpace c = parse("[/ICCBased 3 0 R]", src, &cache);
  auto* icc = c.get<ColorSpace::ICCBased>();
  ASSERT_TRUE(icc);
  EXPECT_EQ(icc->n, 4u);
  // Paper white and full black stay near white and black.
  Vec3 white = c.to_rgb(std::vector<float>{0, 0, 0, 0});
  Vec3 black = c.to_rgb(std::vector<float>{0, 0, 0, 1});
  // The bounds are loose because the exact colours depend on the installed profile.
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(white[i], 0.9f);
    EXPECT_LT(black[i], 0.3f);
  }
  // The cached space shares the parsed profile.
  ColorSpace again = parse("[/ICCBased 3 0 R]", src, &cache);
  ASSERT_TRUE(again.get<ColorSpace::ICCBased>());
  // Comparing pointers shows that the second parse reused the profile rather than building an
  // equal one.
  EXPECT_EQ(again.get<ColorSpace::ICCBased>()->profile.get(), icc->profile.get());
  EXPECT_TRUE(parse("[/ICCBased 4 0 R]", src, &cache).get<ColorSpace::ICCBased>());
}

}  // namespace
}  // namespace quorvel::render
