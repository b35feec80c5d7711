/*
 * Checks how JPEG 2000 images turn into RGBA pixels and reach a canvas. Hand-built sample buffers
 * go straight into the conversion functions, hand-made codestreams go through draw, and corpus
 * files run the whole path from encoded bytes. A test usually parses dictionary text into an
 * ImageMeta, gets samples or encoded data, and unpacks the outcome with a helper that expects
 * either success or an error. Warning and error texts are mostly compared word for word, so
 * rewording one in the renderer means changing it here too. Tests that need the corpus skip
 * themselves when its directory is missing, and no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "jpx/decode.h"
#include "jpx/jpx_builders.h"
#include "render/function_fake_source.h"
#include "render/image/image.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;
using Px = std::array<std::uint8_t, 4>;

// Reads the metadata the way the renderer would, with cs standing for an already resolved
// /ColorSpace. A null cs passes a null pointer on, which means "no colour space given" and leaves
// the choice to the codestream. The source and the parsed objects die on return, so the ImageMeta
// must not keep references into them.
ImageMeta jpx_meta(std::string_view dict_text, const char* cs = nullptr) {
  FakeSource src;
  core::Object d = FakeSource::parse(dict_text);
  core::Object space;
  if (cs) space = FakeSource::parse(cs);
  return ImageMeta::read_with(src, *d.as_dict(), cs ? &space : nullptr, nullptr);
}

// Builds decoder output by hand: samples interleaved by channel, every channel 8 bits deep, no
// opacity set. The sample count is deliberately not checked against w * h * channels, because the
// error tests pass buffers that are too short or empty.
jpx::DecodedImage decoded(std::uint32_t w, std::uint32_t h, std::uint8_t channels, std::vector<std::uint8_t> samples,
                          jpx::ColorInterpretation color = jpx::color::Rgb{}) {
  jpx::DecodedImage d;
  d.width = w;
  d.height = h;
  d.channel_count = channels;
  d.samples = std::move(samples);
  d.depths.assign(channels, 8);
  d.color = color;
  return d;
}

// Takes the outcome by value so that the image can be moved out. An error is recorded as a test
// failure with its text, and a 0 x 0 image is returned so that the caller still gets a JpxRgba.
JpxRgba ok(JpxOutcome r) {
  if (const auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  auto* v = std::get_if<JpxRgba>(&r);
  return v ? std::move(*v) : JpxRgba{Rgba{0, 0, false, Rgba::Expanded{}}, {}};
}
// A success gives the placeholder text, so an expected error that did not happen shows up as a
// plain string mismatch.
std::string error(const JpxOutcome& r) {
  const auto* e = std::get_if<std::string>(&r);
  return e ? *e : "(no error)";
}

// Each input breaks one rule of the conversion, and the full message pins which check caught it.
TEST(JpxImages, ErrorsAndDimensions) {
  // A /ColorSpace that disagrees fails only where the codestream has no colour of its own either.
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>", "/DeviceGray"), decoded(1, 1, 2, {1, 2}, jpx::color::Unknown{0}))),
            "JPXDecode: /ColorSpace expects 1 component(s) but the codestream carries 2 colour channel(s)");
  // A CMYK declaration needs four channels and there is one, so the codestream's own colour cannot
  // replace the /ColorSpace and the mismatch stays an error.
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>", "/DeviceRGB"), decoded(1, 1, 1, {1}, jpx::color::Cmyk{}))),
            "JPXDecode: /ColorSpace expects 3 component(s) but the codestream carries 1 colour channel(s)");
  // The sample buffer is empty here and in the next case, so these messages also pin that the size
  // checks come before the sample count check.
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>"), decoded(65537, 1, 1, {}))), "JPXDecode: bad dimensions 65537x1");
  // Neither side is rejected as a bad dimension; it is the product, 8193 * 8193 = 67,125,249
  // pixels, that is over the cap.
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>"), decoded(8193, 8193, 1, {}))), "JPXDecode: 8193x8193 exceeds the pixel cap");
  // 2 x 2 pixels of 3 channels need 12 samples and only 3 are given.
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>"), decoded(2, 2, 3, {1, 2, 3}))),
            "JPXDecode: the decoder returned too few samples");
  // The single channel is claimed by opacity, which leaves no colour channel to draw.
  auto alpha_only = decoded(1, 1, 1, {9}, jpx::color::Gray{});
  alpha_only.has_opacity = true;
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>"), alpha_only)), "JPXDecode: the codestream carries only an opacity channel");
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>"), decoded(1, 1, 3, {1, 2, 3}, jpx::color::Cmyk{}))),
            "JPXDecode: the codestream declares 4 colour but carries 3 colour channel(s)");
  // With no usable declaration the channel count decides. Other tests here get a space from 1, 3
  // and 4 channels, but 2 match none.
  EXPECT_EQ(error(jpx_rgba(jpx_meta("<< >>"), decoded(1, 1, 2, {1, 2}, jpx::color::Unknown{0}))),
            "JPXDecode: no colour space for 2 colour channel(s)");
  EXPECT_EQ(error(jpx_stencil(jpx_meta("<< /ImageMask true >>"), decoded(1, 1, 2, {1, 2}), Rgb8{0, 0, 0})),
            "JPXDecode: /ImageMask true but the codestream carries 2 channels where ISO 32000-1 7.4.9 demands a single one");
  // These bytes do reach the decoder, whose own wording follows the prefix. rfind with position 0
  // is a "starts with" test, so only the prefix is pinned.
  EXPECT_EQ(error(decode_jpx(jpx_meta("<< >>"), std::vector<std::uint8_t>{1, 2, 3}, nullptr)).rfind("JPXDecode: ", 0), 0u);
}

// When /ColorSpace and the channel count differ but the codestream can supply a colour, the image
// is still drawn and the disagreement becomes a warning.
TEST(JpxImages, DisagreeingColourSpaceYieldsToTheCodestream) {
  std::string lookup;
  // Palette entry i is the colour (i, 0, 0), so an index read by mistake would show as a nearly
  // black red instead of the sample values.
  for (int i = 0; i < 16; ++i) lookup += "0" + std::string(1, "0123456789ABCDEF"[i]) + "0000";
  const std::string indexed = "[/Indexed /DeviceRGB 15 <" + lookup + ">]";
  const std::string suffix = "; drawn in the codestream's colour space";
  struct Case {
    std::string space;
    jpx::DecodedImage image;
    Px want;
    std::vector<std::string> warnings;
  };
  // Lowers only the stated depth; the samples stay as they are. Scaled back to 4-bit indices, 10
  // would become about 1, so the expected 10, 20, 30 prove that no palette scaling took place.
  auto shallow = [](jpx::DecodedImage d) {
    d.depths.assign(d.channel_count, 4);  // not read as palette indices
    return d;
  };
  std::vector<Case> cases;
  cases.push_back({indexed, shallow(decoded(1, 1, 3, {10, 20, 30})), Px{10, 20, 30, 255},
                   {"JPXDecode: /ColorSpace expects 1 component(s) but the codestream carries 3 colour channel(s)" +
                    suffix}});
  cases.push_back({"/DeviceGray", decoded(1, 1, 3, {10, 20, 30}), Px{10, 20, 30, 255},
                   {"JPXDecode: /ColorSpace expects 1 component(s) but the codestream carries 3 colour channel(s)" +
                    suffix}});
  // The mismatch can go the other way too: four components expected, one grey channel present, and
  // the grey value is copied to R, G and B.
  cases.push_back({"/DeviceCMYK", decoded(1, 1, 1, {77}, jpx::color::Gray{}), Px{77, 77, 77, 255},
                   {"JPXDecode: /ColorSpace expects 4 component(s) but the codestream carries 1 colour channel(s)" +
                    suffix}});
  // Without a declaration of its own the codestream's colour comes from its channel count.
  cases.push_back({"/DeviceGray", decoded(1, 1, 3, {10, 20, 30}, jpx::color::Unknown{0}), Px{10, 20, 30, 255},
                   {"JPXDecode: /ColorSpace expects 1 component(s) but the codestream carries 3 colour channel(s)" +
                        suffix,
                    "JPXDecode: colour approximated from 3 channel(s); the codestream's colour declaration is not "
                    "interpreted"}});
  // The reference is not const because the image is moved out of the case; the expected pixel and
  // warnings stay usable afterwards.
  for (Case& c : cases) {
    const auto r = ok(jpx_rgba(jpx_meta("<< >>", c.space.c_str()), std::move(c.image)));
    EXPECT_EQ(r.image.at(0, 0), c.want) << c.space;
    EXPECT_EQ(r.warnings, c.warnings) << c.space;
  }
}

// The same pixels are converted under /SMaskInData absent, 1 and 2, which decides whether the
// opacity channel is dropped, used as alpha, or used as alpha with the colour divided by it.
TEST(JpxImages, OpacityUnderSMaskInData) {
  // Colour 64 under opacity 128, then colour 5 under opacity 0.
  auto img = [] {
    auto d = decoded(2, 1, 2, {64, 128, 5, 0}, jpx::color::Gray{});
    d.has_opacity = true;
    d.opacity_channel = 1;
    return d;
  };
  // Without /SMaskInData the opacity channel is ignored: alpha is 255 and no warning is given.
  const auto opaque = ok(jpx_rgba(jpx_meta("<< >>"), img()));
  EXPECT_EQ(opaque.image.at(0, 0), (Px{64, 64, 64, 255}));
  EXPECT_TRUE(opaque.warnings.empty());
  const auto alpha = ok(jpx_rgba(jpx_meta("<< /SMaskInData 1 >>"), img()));
  EXPECT_EQ(alpha.image.at(0, 0), (Px{64, 64, 64, 128}));
  EXPECT_EQ(alpha.image.at(1, 0), (Px{5, 5, 5, 0}));
  // Value 2 marks the colour as premultiplied, so it is divided by the opacity: 64 * 255 / 128 =
  // 127.5, rounded to 128. The second pixel has opacity 0, where no division is possible, so its
  // colour 5 becomes 0 and a warning reports it.
  const auto pre = ok(jpx_rgba(jpx_meta("<< /SMaskInData 2 >>"), img()));
  EXPECT_EQ(pre.image.at(0, 0), (Px{128, 128, 128, 128}));
  EXPECT_EQ(pre.image.at(1, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pre.warnings,
            std::vector<std::string>{"JPXDecode: premultiplied colour under zero opacity clamped to zero (/SMaskInData 2)"});
  // Opacity first: the colour channels follow it.
  auto first = decoded(1, 1, 4, {200, 10, 20, 30});
  first.has_opacity = true;
  first.opacity_channel = 0;
  // Channel 0 goes to alpha and the other three keep their order as R, G and B, so colour cannot
  // be assumed to start at channel 0.
  const auto rgb = ok(jpx_rgba(jpx_meta("<< /SMaskInData 1 >>"), first));
  EXPECT_EQ(rgb.image.at(0, 0), (Px{10, 20, 30, 200}));
}

// The decoder hands over samples scaled to 8 bits, so palette indices have to be scaled back to
// their own depth before the lookup.
TEST(JpxImages, PaletteIndicesAndWarnings) {
  std::string lookup;
  for (int i = 0; i < 16; ++i) lookup += "0" + std::string(1, "0123456789ABCDEF"[i]) + "0000";
  const std::string indexed = "[/Indexed /DeviceRGB 15 <" + lookup + ">]";
  // At 4 bits a sample is index * 17: 255 gives index 15 and 17 gives index 1, hence the reds 15
  // and 1 below.
  auto four = decoded(2, 1, 1, {255, 17});
  four.depths = {4};
  // A note from the decoder is dropped, while a loss is passed on with the JPXDecode prefix.
  four.warnings = {jpx::JpxWarning::note("a note"), jpx::JpxWarning::loss("lost a tile")};
  const auto r = ok(jpx_rgba(jpx_meta("<< >>", indexed.c_str()), four));
  EXPECT_EQ(r.image.at(0, 0), (Px{15, 0, 0, 255}));
  EXPECT_EQ(r.image.at(1, 0), (Px{1, 0, 0, 255}));
  EXPECT_EQ(r.warnings, std::vector<std::string>{"JPXDecode: lost a tile"});
  // A 12-bit index cannot be recovered from an 8-bit sample, because 16 stored values share each
  // step. The lookup still runs, so only the warning is checked and not the pixel.
  auto deep = decoded(1, 1, 1, {7});
  deep.depths = {12};
  EXPECT_EQ(ok(jpx_rgba(jpx_meta("<< >>", indexed.c_str()), deep)).warnings,
            std::vector<std::string>{"JPXDecode: palette indices carried in a 12-bit channel were rounded away by the "
                                     "8-bit normalization; the palette lookup is approximate"});
}

// jpx_declared_color appends to the list it is given, so w is cleared before each call whose
// warnings are counted from zero.
TEST(JpxImages, DeclaredColourFallbacks) {
  std::vector<std::string> w;
  auto unknown = decoded(1, 1, 3, {1, 2, 3}, jpx::color::Unknown{99});
  auto cs = jpx_declared_color(unknown, 3, w);
  ASSERT_TRUE(std::holds_alternative<ColorSpace>(cs));
  EXPECT_TRUE(std::get<ColorSpace>(cs).get<ColorSpace::DeviceRGB>());
  EXPECT_EQ(w, std::vector<std::string>{
                   "JPXDecode: colour approximated from 3 channel(s); the codestream's colour declaration is not interpreted"});
  w.clear();
  // Twenty bytes cannot even hold the 128-byte ICC header. The failed parse is not an error: the
  // single channel falls back to DeviceGray with one warning.
  auto bad = decoded(1, 1, 1, {9}, jpx::color::IccProfile{1});
  bad.icc_profile = std::vector<std::uint8_t>(20, 0);
  cs = jpx_declared_color(bad, 1, w);
  ASSERT_TRUE(std::holds_alternative<ColorSpace>(cs));
  EXPECT_TRUE(std::get<ColorSpace>(cs).get<ColorSpace::DeviceGray>());
  ASSERT_EQ(w.size(), 1u);
  // The parser's reason follows the bracket and is left out of the comparison.
  EXPECT_EQ(w[0].rfind("JPXDecode: the embedded ICC profile did not parse (", 0), 0u) << w[0];
  // A real RGB profile over three channels is used; over four it warns.
  const std::filesystem::path srgb = "/usr/share/color/icc/ghostscript/default_rgb.icc";
  // This part depends on a profile installed on the machine and is silently left out where there
  // is none.
  if (std::filesystem::exists(srgb)) {
    std::ifstream in(srgb, std::ios::binary);
    std::vector<std::uint8_t> profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto with = decoded(1, 1, 3, {1, 2, 3}, jpx::color::IccProfile{3});
    with.icc_profile = profile;
    w.clear();
    cs = jpx_declared_color(with, 3, w);
    ASSERT_TRUE(std::holds_alternative<ColorSpace>(cs));
    EXPECT_FALSE(std::get<ColorSpace>(cs).get<ColorSpace::DeviceGray>());
    EXPECT_TRUE(w.empty());
    // The same image is asked about with four channels. The three-component profile no longer
    // fits, so the count picks DeviceCMYK; w must still be empty here for the exact comparison
    // below to hold.
    cs = jpx_declared_color(with, 4, w);
    EXPECT_TRUE(std::get<ColorSpace>(cs).get<ColorSpace::DeviceCMYK>());
    EXPECT_EQ(w, std::vector<std::string>{"JPXDecode: the embedded ICC profile expects 3 component(s) but the codestream "
                                          "carries 4 colour channel(s); colour approximated from the channel count"});
  }
}

// Covers the two ends of mask and draw handling: where the stencil cuts between paint and no
// paint, and what a failed draw leaves behind.
TEST(JpxImages, StencilThresholdAndDrawOutcomes) {
  // 127 paints and 128 does not. Painted pixels take the fill colour at alpha 255; the others are
  // transparent black.
  const auto mask = ok(jpx_stencil(jpx_meta("<< /ImageMask true >>"), decoded(3, 1, 1, {127, 128, 0}), Rgb8{9, 9, 9}));
  EXPECT_EQ(mask.image.at(0, 0), (Px{9, 9, 9, 255}));
  EXPECT_EQ(mask.image.at(1, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(mask.image.at(2, 0), (Px{9, 9, 9, 255}));
  // /Decode [1 0] swaps the two sides, so now 128 is the painted one.
  const auto inverted =
      ok(jpx_stencil(jpx_meta("<< /ImageMask true /Decode [1 0] >>"), decoded(3, 1, 1, {127, 128, 0}), Rgb8{9, 9, 9}));
  EXPECT_EQ(inverted.image.at(1, 0), (Px{9, 9, 9, 255}));

  // The four bytes passed as data are no complete image. The draw has to report Failed and leave
  // the canvas equal to a fresh one, so decoding must succeed before any pixel is written.
  Pixmap canvas(4, 4);
  ImagePaint paint;
  // Maps the unit square onto the canvas with y flipped: (0, 0) goes to (0, 4), the bottom left,
  // and (1, 1) to (4, 0), the top right.
  paint.transform = {4, 0, 0, -4, 0, 4};
  const auto outcome = draw(canvas, jpx_meta("<< /Filter /JPXDecode /Width 4 /Height 4 >>"),
                            core::Bytes(std::vector<std::uint8_t>{0, 0, 0, 12}), paint);
  ASSERT_TRUE(std::holds_alternative<DrawOutcome::Failed>(outcome.v));
  EXPECT_EQ(std::get<DrawOutcome::Failed>(outcome.v).text.rfind("JPXDecode: ", 0), 0u);
  EXPECT_EQ(canvas.data, Pixmap(4, 4).data);
}

// Hand-made codestreams through the whole path onto a white canvas: a 32 x 16 image of two
// 16-pixel tiles whose empty packets decode to 128 in every channel.
TEST(JpxImages, HandMadeCodestreamsDrawn) {
  namespace jt = jpx_test;
  // Builds a codestream with tile-parts only for the listed tiles; leaving an index out is how a
  // case makes a tile without data. A zero byte is an empty packet, and each tile needs one for
  // every resolution and channel: 2 bytes for one channel, 6 for three.
  auto codestream = [](std::uint16_t channels, std::initializer_list<std::uint16_t> tiles) {
    jt::Bytes out = jt::main_header({32, 16, 16, 16, channels});
    for (std::uint16_t t : tiles)  // one empty packet a resolution and channel
      out = jt::cat({out, jt::tile_part(t, {}, jt::Bytes(2u * channels, 0))});
    return core::Bytes(jt::cat({out, jt::eoc()}));
  };
  const std::string indexed = "[/Indexed /DeviceRGB 1 <000000FFFFFF>]";
  const std::string absent = "JPXDecode: 1 tile(s) have no tile-parts; rendered as background";
  struct Case {
    const char* what;
    std::string dict;
    const char* space;
    core::Bytes data;
    Px left, right;
    std::vector<std::string> warnings;
  };
  const Px grey{128, 128, 128, 255}, white{255, 255, 255, 255};
  // The cases share one geometry, so left and right stand for tile 0 and tile 1 directly.
  const Case cases[] = {
      {"both tiles", "<< /Filter /JPXDecode >>", nullptr, codestream(1, {0, 1}), grey, grey, {}},
      // The page shows where a tile has no data.
      {"tile 1 absent", "<< /Filter /JPXDecode >>", nullptr, codestream(1, {0}), grey, white, {absent}},
      {"tile 0 absent", "<< /Filter /JPXDecode >>", nullptr, codestream(1, {1}), white, grey, {absent}},
      // Samples below 128 paint a stencil mask, except the zeros of a tile that has no data.
      {"mask, tile 1 absent", "<< /Filter /JPXDecode /ImageMask true >>", nullptr, codestream(1, {0}), white, white,
       {absent}},
      {"inverted mask, tile 1 absent", "<< /Filter /JPXDecode /ImageMask true /Decode [1 0] >>", nullptr,
       codestream(1, {0}), Px{0, 0, 0, 255}, white, {absent}},
      // Three channels under a one-component /ColorSpace are drawn in the codestream's RGB.
      {"indexed over three channels", "<< /Filter /JPXDecode >>", indexed.c_str(), codestream(3, {0, 1}), grey, grey,
       {"JPXDecode: /ColorSpace expects 1 component(s) but the codestream carries 3 colour channel(s); drawn in the "
        "codestream's colour space"}},
  };
  // Image and canvas are both 32 x 16, so one image pixel covers one canvas pixel and the expected
  // colours need no filtering.
  for (const Case& c : cases) {
    Pixmap canvas(32, 16);
    ImagePaint paint;
    paint.transform = {32, 0, 0, -16, 0, 16};
    const auto outcome = draw(canvas, jpx_meta(c.dict, c.space), c.data, paint);
    std::vector<std::string> warnings;
    // Every outcome is folded into one list: a failure becomes a "failed: " entry that matches no
    // case, and a draw without warnings leaves the list empty.
    if (const auto* f = std::get_if<DrawOutcome::Failed>(&outcome.v)) warnings = {"failed: " + f->text};
    if (const auto* w = std::get_if<DrawOutcome::Warnings>(&outcome.v)) warnings = w->texts;
    EXPECT_EQ(warnings, c.warnings) << c.what;
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = canvas.data.data() + (std::size_t{y} * 32 + x) * 4;
      return Px{p[0], p[1], p[2], p[3]};
    };
    // Samples the four corners of each tile. Columns 15 and 16 lie on either side of the tile
    // boundary, so a tile shifted by one pixel would be caught.
    for (std::uint32_t y : {0u, 15u}) {
      for (std::uint32_t x : {0u, 15u}) EXPECT_EQ(at(x, y), c.left) << c.what << " at " << x << "," << y;
      for (std::uint32_t x : {16u, 31u}) EXPECT_EQ(at(x, y), c.right) << c.what << " at " << x << "," << y;
    }
  }
}

// Conformance files through the whole path: a JPX image decodes and draws.
TEST(JpxImages, ConformanceFilesDecodeAndDraw) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_CORPUS_DIR) / "jpeg2000";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  for (const char* name : {"file1.jp2", "file9.jp2", "p0_01.j2k", "a1_mono.j2c"}) {
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dictionary has no /Width or /Height, so the size has to come from the codestream.
    const ImageMeta meta = jpx_meta("<< /Filter /JPXDecode >>");
    auto native = decode_native(meta, core::Bytes(data), nullptr);
    ASSERT_TRUE(native) << name;
    Pixmap canvas(64, 64);
    ImagePaint paint;
    paint.transform = {64, 0, 0, -64, 0, 64};
    const auto outcome = draw(canvas, meta, core::Bytes(data), paint);
    EXPECT_FALSE(std::holds_alternative<DrawOutcome::Failed>(outcome.v)) << name;
    // Drawing without an error is not enough: the canvas must differ from a blank one.
    EXPECT_NE(canvas.data, Pixmap(64, 64).data) << name;
  }
}

// An RGB image the drawing pre-reduces goes from its samples into the reduction without its
// RGBA form: the canvas bytes are those of drawing the expanded image, for every placement.
TEST(JpxImages, DrawingReducedFromTheSamplesMatchesTheExpandedImage) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_CORPUS_DIR) / "jpeg2000";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  // A 1 x 1 mask, so one alpha of 200 covers the whole image. The placements hold a pointer to it,
  // so it must outlive the loop.
  const ImageAlpha soft{{200}, 1, 1, std::nullopt};
  struct Placement {
    const char* what;
    std::array<float, 6> t;
    float alpha;
    const ImageAlpha* mask;
  };
  // In image widths and heights, on a canvas of the image's size.
  const Placement placements[] = {
      {"halved", {0.5f, 0, 0, -0.5f, 0.1f, 0.6f}, 1.0f, nullptr},
      {"reduced, then box filtered", {0.23f, 0, 0, -0.19f, 0.2f, 0.5f}, 1.0f, nullptr},
      {"rotated under a soft mask", {0.3f, 0.12f, -0.09f, -0.25f, 0.3f, 0.5f}, 0.6f, &soft},
      {"flipped and partly off the canvas", {-0.7f, 0, 0, 0.6f, 0.8f, -0.2f}, 1.0f, nullptr},
      {"not reduced", {1.5f, 0, 0, -1.5f, -0.2f, 1.2f}, 1.0f, nullptr},
  };
  for (const char* name : {"file1.jp2", "a2_colr.j2c", "e1_colr.j2c"}) {
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ImageMeta meta = jpx_meta("<< /Filter /JPXDecode >>");
    // Decoded once for each file to make the expanded image all placements are compared with; draw
    // decodes the bytes again for itself. The width and height are read before the samples are
    // moved away.
    auto decoded = jpx::decode(data, jpx::Limits::renderer());
    ASSERT_TRUE(decoded) << name;
    const float w = static_cast<float>(decoded->width), h = static_cast<float>(decoded->height);
    const JpxRgba whole = ok(jpx_rgba(meta, std::move(*decoded)));
    for (const Placement& p : placements) {
      SCOPED_TRACE(::testing::Message() << name << ": " << p.what);
      ImagePaint paint;
      // The first two entries scale with the width and the next two with the height, so a
      // placement means the same for every image. At 0.5 the image is reduced by 2; at 0.23 and
      // 0.19 by about 4.3 and 5.3.
      paint.transform = {p.t[0] * w, p.t[1] * w, p.t[2] * h, p.t[3] * h, p.t[4] * w, p.t[5] * h};
      paint.alpha = p.alpha;
      paint.soft_mask = p.mask;
      // Exact: the reduced-resolution decode of a small drawing is tested on its own.
      paint.exact = true;
      // Both canvases start from the same fill of 40, neither black nor white, so blending and
      // untouched areas show in the byte comparison.
      Pixmap want(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 40), got = want;
      draw_rgba(want, whole.image, paint, false);
      const DrawOutcome outcome = draw(got, meta, core::Bytes(data), paint);
      EXPECT_EQ(got.data, want.data);
      // Guards against a hollow match, where neither call has drawn anything.
      EXPECT_NE(got.data, Pixmap(got.width, got.height, 40).data);
      EXPECT_TRUE(std::holds_alternative<DrawOutcome::Drawn>(outcome.v) ||
                  std::holds_alternative<DrawOutcome::Warnings>(outcome.v));
    }
  }
}

}  // namespace
}  // namespace quorvel::render

namespace quorvel::render {
namespace {

// A JPEG 2000 image drawn small is decoded at a reduced resolution: the levels discarded are
// those whose halving leaves a reduction by 4 or more both ways, none when drawn exactly, and
// the canvas stays near the exact render (at most a mean of 2 levels and 5% of bytes past 24).
TEST(JpxImages, DrawnSmallDecodedAtAReducedResolution) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_CORPUS_DIR) / "jpeg2000";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  struct Placement {
    const char* what;
    std::array<float, 6> t;  // in image widths and heights
    std::uint8_t levels;     // for a 768 x 512 image on a 96 x 64 canvas
  };
  // On the 768 x 512 image an eighth reduces by 8; one halving leaves 4, a second would leave 2,
  // so 1 level. A sixteenth across but a half down is held to 0 by the height. The rotated case is
  // also strongly skewed: its side lengths alone suggest a reduction of about 15.6, but one canvas
  // pixel steps over about 71 image pixels, and 71 / 16 = 4.4 still passes where 71 / 32 = 2.2
  // does not, hence 4.
  const Placement placements[] = {
      {"an eighth", {0.125f, 0, 0, -0.125f, 0.1f, 0.5f}, 1},
      {"a quarter", {0.25f, 0, 0, -0.25f, 0, 0.6f}, 0},
      {"a sixteenth, rotated", {0.05f, 0.04f, -0.04f, -0.05f, 0.3f, 0.5f}, 4},
      {"a sixteenth across, a half down", {0.0625f, 0, 0, -0.5f, 0.05f, 0.9f}, 0},
      {"a third", {0.34f, 0, 0, -0.34f, 0, 1}, 0},
  };
  for (const char* name : {"file1.jp2", "zoo2.jp2", "p0_08.j2k", "a1_mono.j2c", "subsampling_2.jp2"}) {
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This first decode supplies the size to write into the dictionary, since the levels to
    // discard are worked out from the metadata without the image data.
    auto decoded = jpx::decode(data, jpx::Limits::renderer());
    ASSERT_TRUE(decoded) << name;
    const std::uint32_t w = decoded->width, h = decoded->height;
    const ImageMeta meta = jpx_meta("<< /Filter /JPXDecode /Width " + std::to_string(w) + " /Height " +
                                    std::to_string(h) + " >>");
    for (const Placement& p : placements) {
      SCOPED_TRACE(::testing::Message() << name << ": " << p.what);
      // The canvas an eighth of the image, so that the placements reduce alike on every image.
      const std::uint32_t cw = std::max(1u, w / 8), ch = std::max(1u, h / 8);
      ImagePaint paint;
      // The scale entries are fractions of the image size, but the offsets are fractions of the
      // canvas, which keeps the image in view on the smaller canvas.
      paint.transform = {p.t[0] * w, p.t[1] * w, p.t[2] * h, p.t[3] * h, p.t[4] * cw, p.t[5] * ch};
      Pixmap fast(cw, ch, 40), exact = fast;
      // The exact flag is set for the reference render and cleared again before the fast one;
      // everything else in paint stays the same.
      paint.exact = true;
      EXPECT_EQ(jpx_levels_to_discard(exact, meta, paint), 0);
      const DrawOutcome a = draw(exact, meta, core::Bytes(data), paint);
      paint.exact = false;
      const std::uint8_t levels = jpx_levels_to_discard(fast, meta, paint);
      // The table's levels hold for a 768 x 512 image, so they are checked for this file alone;
      // the others are held to the closeness limits below.
      if (std::string(name) == "file1.jp2") {
        EXPECT_EQ(levels, p.levels);
      }
      const DrawOutcome b = draw(fast, meta, core::Bytes(data), paint);
      // Both renders must end in the same kind of outcome, so the reduced decode may not add or
      // lose a failure or a warning list.
      EXPECT_EQ(a.v.index(), b.v.index());
      std::uint64_t sum = 0, far = 0;
      // Gathers the mean difference over all bytes, alpha included, and counts the bytes that are
      // off by more than 24. The mean alone could hide a few badly wrong pixels.
      for (std::size_t i = 0; i < fast.data.size(); ++i) {
        const int d = std::abs(int(fast.data[i]) - int(exact.data[i]));
        sum += std::uint64_t(d);
        far += d > 24;
      }
      std::printf("%-18s %-34s levels %u: %.3f levels, %.3f%% past 24\n", name, p.what, unsigned{levels},
                  double(sum) / double(fast.data.size()), 100.0 * double(far) / double(fast.data.size()));
      EXPECT_LE(double(sum) / double(fast.data.size()), 2.0);
      EXPECT_LE(double(far), 0.05 * double(fast.data.size()));
      // The exact render reduces the same way from the full decode: a difference is the
      // reduced decode's, and without levels to discard there is none.
      if (levels == 0) EXPECT_EQ(fast.data, exact.data);
      else EXPECT_NE(fast.data, exact.data);
    }
  }
  // Without the dictionary's size nothing is discarded.
  Pixmap canvas(64, 64);
  ImagePaint paint;
  paint.transform = {8, 0, 0, -8, 0, 8};
  EXPECT_EQ(jpx_levels_to_discard(canvas, jpx_meta("<< /Filter /JPXDecode >>"), paint), 0);
  // 1024 pixels drawn across 8 reduce by 128, and 128 / 32 = 4 is the last halving that still
  // leaves 4, so 5 levels. The same placement without a size gives 0 above.
  EXPECT_EQ(jpx_levels_to_discard(canvas, jpx_meta("<< /Filter /JPXDecode /Width 1024 /Height 1024 >>"), paint), 5);
}

}  // namespace
}  // namespace quorvel::render
