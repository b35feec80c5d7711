// ICCBased colour spaces read from a PDF, as the renderer reads them, and
// converted with to_rgb, against littleCMS converting the same profile
// (relative colorimetric to sRGB). sRGB-like profiles become device spaces
// on the way; the comparison shows that the substitution keeps the colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/immediate.h"
#include "core/pdf_fixture.h"
#include "icc/lcms_fixture.h"
#include "render/color/color.h"

namespace quorvel::render {
namespace {

// The worst dE over a grid of device colours (17 steps for gray, 6 for
// three channels, 5 for four).
double worst_delta_e(const ColorSpace& space, const test::LcmsToSrgb& ref) {
  const uint32_t ch = ref.channels();
  const int steps = ch == 1 ? 17 : ch == 3 ? 6 : 5;
  size_t points = 1;
  for (uint32_t c = 0; c < ch; ++c) points *= static_cast<size_t>(steps);
  double worst = 0;
  for (size_t p = 0; p < points; ++p) {
    float x[4] = {};
    size_t rest = p;
    for (uint32_t c = 0; c < ch; ++c) {
      x[c] = static_cast<float>(rest % static_cast<size_t>(steps)) / static_cast<float>(steps - 1);
      rest /= static_cast<size_t>(steps);
    }
    auto got = space.to_rgb(std::span<const float>(x, ch));
    worst = std::max(worst, test::delta_e({got[0], got[1], got[2]}, ref(x)));
  }
  return worst;
}

TEST(IccSpaceOracle, ConversionsAgreeWithLittleCms) {
  if (!test::Lcms::get()) GTEST_SKIP() << "littleCMS (liblcms2.so.2) is not installed";
  struct Case {
    const char* path;
    size_t variant;  // the ColorSpace the profile must become
  } cases[] = {
      {"/usr/share/color/icc/colord/AdobeRGB1998.icc", 7},   // ICCBased
      {"/usr/share/color/icc/colord/sRGB.icc", 1},           // DeviceRGB
      {"/usr/share/color/icc/colord/ProPhotoRGB.icc", 7},
      {"/usr/share/color/icc/ghostscript/default_cmyk.icc", 7},
      {"/usr/share/color/icc/ghostscript/default_gray.icc", 0},  // DeviceGray
      {"/usr/share/color/icc/Gray.icc", 7},
  };
  size_t compared = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!std::filesystem::exists(c.path)) {
      std::printf("[ NOTE     ] %s is not installed; not compared\n", c.path);
      continue;
    }
    std::ifstream in(c.path, std::ios::binary);
    std::string profile{std::istreambuf_iterator<char>(in), {}};
    test::LcmsToSrgb ref(c.path);
    ASSERT_TRUE(ref.ok());
    std::string pdf = test::build_pdf({
        "[/ICCBased 2 0 R]",
        "<< /N " + std::to_string(ref.channels()) + " /Length " + std::to_string(profile.size()) + " >>\nstream\n" +
            profile + "\nendstream",
    });
    auto doc = core::Document::load_with_password(test::bytes_of(pdf), "");
    ASSERT_TRUE(doc);
    core::Immediate src(*doc);
    IccCache cache;
    ColorSpace space = ColorSpace::parse_with(src, core::Object(core::ObjRef{1, 0}), &cache);
    EXPECT_EQ(space.v.index(), c.variant);
    EXPECT_LT(worst_delta_e(space, ref), 1.0);
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "none of the profiles is installed";
}

}  // namespace
}  // namespace quorvel::render
