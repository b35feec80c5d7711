/*
 * Checks which values ImageMeta keeps from the text of an image dictionary, and what pixel_size,
 * effective_bits and sample_components make of them. meta_of parses the text with FakeSource and
 * hands the dictionary to ImageMeta::read_with; the tests then compare fields or derived values,
 * often from a table of cases. Where objects are referred to by number, the test passes in a
 * FakeSource that holds them.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/function_fake_source.h"
#include "render/image/meta.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;

// A text that is no dictionary is reported and then read as an empty one, so nothing null is
// dereferenced. EXPECT is needed because a fatal ASSERT cannot be used in a function that returns
// a value.
ImageMeta meta_of(std::string_view dict_text, FakeSource& src, const core::Object* cs = nullptr) {
  core::Object d = FakeSource::parse(dict_text);
  EXPECT_TRUE(d.as_dict()) << dict_text;
  return ImageMeta::read_with(src, d.as_dict() ? *d.as_dict() : core::Dict(), cs, nullptr);
}
ImageMeta meta_of(std::string_view dict_text) {
  FakeSource src;
  return meta_of(dict_text, src);
}

TEST(ImageMeta, PixelSizeLimits) {
  struct Case {
    const char* dict;
    bool ok;
    uint64_t w, h;
  };
  // Fractions are cut off, 100.7 to 100. Two limits show: 65537 by 1 fails on its side alone, and
  // 8193 by 8193 is 67125249 pixels, past the 67108864 that 65536 by 1024 still reaches.
  const Case cases[] = {
      {"<< /Width 100.7 /Height 50 >>", true, 100, 50},
      {"<< /Width -3 /Height 50 >>", false, 0, 0},
      {"<< /Width 65536 /Height 1024 >>", true, 65536, 1024},
      {"<< /Width 65537 /Height 1 >>", false, 0, 0},
      {"<< /Width 8193 /Height 8193 >>", false, 0, 0},
      {"<< /Width 99999999999999999999.0 /Height 99999999999999999999.0 >>", false, 0, 0},
      {"<< /Width 10 >>", false, 0, 0},
      {"<< /Width /Ten /Height 10 >>", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto size = pixel_size(meta_of(c.dict));
    EXPECT_EQ(size.has_value(), c.ok) << c.dict;
    if (size && c.ok) {
      EXPECT_EQ(size->first, c.w) << c.dict;
      EXPECT_EQ(size->second, c.h) << c.dict;
    }
  }
}

TEST(ImageMeta, EffectiveBits) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"<< >>", 8},
      {"<< /BitsPerComponent 12 >>", 8},
      {"<< /BitsPerComponent 32 >>", 8},
      {"<< /BitsPerComponent 0 >>", 8},
      {"<< /BitsPerComponent -4 >>", 8},
      {"<< /BitsPerComponent 16 >>", 16},
      {"<< /BitsPerComponent 1 >>", 1},
      {"<< /BitsPerComponent 4.5 >>", 4},
  };
  for (auto [dict, bits] : cases) EXPECT_EQ(effective_bits(meta_of(dict)), bits) << dict;
}

TEST(ImageMeta, DecodeFlagsAndSMaskInData) {
  // The second number is beyond the largest float, about 3.4e38, and costs the whole array, as the
  // name /One does below.
  EXPECT_FALSE(meta_of("<< /Decode [0 1000000000000000000000000000000000000000.0] >>").decode);
  auto d = meta_of("<< /Decode [1 0] >>").decode;
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<float>{1, 0}));
  // An empty array counts as present, unlike a rejected one.
  ASSERT_TRUE(meta_of("<< /Decode [] >>").decode);
  EXPECT_TRUE(meta_of("<< /Decode [] >>").decode->empty());
  EXPECT_FALSE(meta_of("<< /Decode [0 /One] >>").decode);
  EXPECT_FALSE(meta_of("<< /ImageMask 1 >>").image_mask);
  EXPECT_TRUE(meta_of("<< /ImageMask true /Interpolate true >>").image_mask);
  EXPECT_TRUE(meta_of("<< /ImageMask true /Interpolate true >>").interpolate);
  EXPECT_EQ(meta_of("<< /SMaskInData 1.9 >>").smask_in_data, 1);
  EXPECT_EQ(meta_of("<< >>").smask_in_data, 0);
  // Too large for int64_t, the number is held at the maximum, not wrapped.
  EXPECT_EQ(meta_of("<< /SMaskInData 99999999999999999999.0 >>").smask_in_data, INT64_MAX);
}

TEST(ImageMeta, CodecAndColorTransform) {
  struct Case {
    const char* dict;
    bool dct, jpx;
    std::optional<int64_t> transform;
  };
  // Parameters pair with filters by position, so null belongs to Flate and 0 to DCT; a lone
  // dictionary serves DCT too. The 5 is no name, and DCT keeps the entry at its own index, 1. A
  // real 1.0 gives no transform.
  const Case cases[] = {
      {"<< /Filter [/FlateDecode /DCTDecode] /DecodeParms [null << /ColorTransform 0 >>] >>", true, false, 0},
      {"<< /Filter [/FlateDecode /DCTDecode] /DecodeParms << /ColorTransform 1 >> >>", true, false, 1},
      {"<< /Filter [/DCTDecode 5] /DecodeParms [<< /ColorTransform 1 >> << /ColorTransform 0 >>] >>", true, false,
       1},
      {"<< /Filter /DCTDecode /DecodeParms << /ColorTransform 1.0 >> >>", true, false, std::nullopt},
      {"<< /F /DCT /DP [<< /ColorTransform 0 >>] >>", false, false, 0},
      {"<< /Filter /DCT >>", true, false, std::nullopt},
      {"<< /Filter /JPXDecode >>", false, true, std::nullopt},
      {"<< /Filter /JPX >>", false, false, std::nullopt},
      {"<< /Filter [/DCTDecode] /DecodeParms [] >>", true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    ImageMeta m = meta_of(c.dict);
    EXPECT_EQ(m.dct, c.dct) << c.dict;
    EXPECT_EQ(m.jpx, c.jpx) << c.dict;
    EXPECT_EQ(m.color_transform, c.transform) << c.dict;
  }
}

TEST(ImageMeta, ColourSpaceAndComponents) {
  FakeSource src(
      "1 0 obj /DeviceCMYK endobj\n"
      "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> endobj\n");
  EXPECT_FALSE(meta_of("<< >>", src).color_space);
  core::Object ref = FakeSource::parse("1 0 R");
  // The space arrives as a reference, which has to be resolved through the same src that holds
  // object 1.
  ImageMeta m = meta_of("<< >>", src, &ref);
  ASSERT_TRUE(m.color_space);
  EXPECT_EQ(sample_components(*m.color_space), 4u);
  // An Indexed pixel is one index whatever its base, and ten DeviceN colorants are capped at 8.
  const std::pair<const char*, uint32_t> cases[] = {
      {"/DeviceGray", 1}, {"/DeviceRGB", 3}, {"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", 1},
      {"[/Lab << /WhitePoint [1 1 1] >>]", 3}, {"[/DeviceN [/A /B /C /D /E] /DeviceGray 2 0 R]", 5},
      {"[/DeviceN [/A /B /C /D /E /F /G /H /I /J] /DeviceGray 2 0 R]", 8}, {"[/Separation /All /DeviceGray 2 0 R]", 1},
  };
  for (auto [text, n] : cases)
    EXPECT_EQ(sample_components(ColorSpace::parse_with(src, FakeSource::parse(text), nullptr)), n) << text;
  // A count of zero is raised to 1.
  EXPECT_EQ(sample_components(ColorSpace{ColorSpace::Fallback{0}}), 1u);
}

}  // namespace
}  // namespace quorvel::render
