// The per-render image cache: a mask object is read and decoded once however
// many images and placements use it, entries are told apart by colour space
// and stencil colour, and the byte budget is never passed.
#include <gtest/gtest.h>

#include <string>

#include "function_fake_source.h"
#include "render/executor/executor.h"
#include "render/executor/image_cache.h"

using namespace quorvel;
using render::executor::ImageCache;

namespace {

// Counts the stream reads of the source it wraps.
class CountingSource final : public core::ObjectSource {
 public:
  explicit CountingSource(std::string_view text) : inner(text) {}
  core::Result<core::Object> get(core::ObjRef ref) override { return inner.get(ref); }
  core::Result<core::Object> resolve(const core::Object& obj) override { return inner.resolve(obj); }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override {
    ++reads;
    return inner.stream_data(s);
  }
  quorvel::testing::FakeSource inner;
  int reads = 0;
};

// Object 1: a 64 × 4 soft mask of 8-bit grey levels; 2 and 3 two images
// that use it.
std::string objects() {
  std::string samples;
  for (int i = 0; i < 256; ++i) samples.push_back(static_cast<char>(i));
  return "1 0 obj << /Subtype /Image /Width 64 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 256 >>\n"
         "stream\n" + samples + "\nendstream endobj\n"
         "2 0 obj << /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /SMask 1 0 R >> endobj\n"
         "3 0 obj << /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /SMask 1 0 R >> endobj\n"
         "4 0 obj << /Subtype /Image /Width 70000 /Height 1 /BitsPerComponent 1 /Length 1 >>\nstream\n \nendstream "
         "endobj\n"
         "5 0 obj << /Subtype /Image /Width 1 /Height 1 /SMask 4 0 R >> endobj\n"
         "6 0 obj << /Subtype /Image /Width 1 /Height 1 /Mask 4 0 R >> endobj\n";
}

std::optional<render::executor::MaskPlane> mask_of(CountingSource& source, int num, ImageCache* cache) {
  const core::Object obj = *source.get(core::ObjRef{static_cast<std::uint32_t>(num), 0});
  const core::Dict& dict = *obj.as_dict();
  render::IccCache icc;
  render::RenderReport report;
  const render::ImageMeta meta = render::ImageMeta::read_with(source, dict, nullptr, &icc);
  return render::executor::image_alpha_mask(source, dict, core::Bytes{}, meta, &icc, report, cache);
}

}  // namespace

TEST(ImageCache, MaskDecodedOncePerCache) {
  CountingSource source(objects());
  ImageCache cache;
  auto a = mask_of(source, 2, &cache);
  auto b = mask_of(source, 3, &cache);
  auto c = mask_of(source, 2, &cache);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(source.reads, 1);
  EXPECT_EQ(a->alpha, b->alpha);
  EXPECT_EQ(a->alpha, c->alpha);
  EXPECT_EQ(a->alpha->width, 64u);
  EXPECT_EQ(a->alpha->alpha[255], 255);
  EXPECT_EQ(cache.bytes(), 256u);  // the plane; its data is not kept
  // Without a cache every use reads the mask again, to the same plane.
  auto d = mask_of(source, 3, nullptr);
  auto e = mask_of(source, 3, nullptr);
  ASSERT_TRUE(d && e);
  EXPECT_EQ(source.reads, 3);
  EXPECT_EQ(d->alpha->alpha, a->alpha->alpha);
}

TEST(ImageCache, BudgetNeverPassed) {
  // Room for one plane of 256 bytes, not two.
  CountingSource source(objects());
  ImageCache cache(300);
  for (int i = 0; i < 3; ++i) {
    auto m = mask_of(source, 2, &cache);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->alpha->alpha[17], 17);
  }
  EXPECT_EQ(source.reads, 1);
  core::Stream other{core::Dict{}, core::Bytes::copy_of(core::as_bytes(std::string(100, 'x')))};
  EXPECT_TRUE(cache.stream_data(source, other, core::ObjRef{9, 0}));
  EXPECT_TRUE(cache.stream_data(source, other, core::ObjRef{9, 0}));
  EXPECT_EQ(source.reads, 3);  // 100 more bytes would pass the budget: read again
  EXPECT_LE(cache.bytes(), 300u);
  // Room for nothing: every use reads again and nothing is counted.
  CountingSource again(objects());
  ImageCache none(100);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mask_of(again, 3, &none));
  EXPECT_EQ(again.reads, 3);
  EXPECT_EQ(none.bytes(), 0u);
  EXPECT_TRUE(none.stream_data(again, other, core::ObjRef{9, 0}));
  EXPECT_TRUE(none.stream_data(again, other, core::ObjRef{9, 0}));
  EXPECT_EQ(again.reads, 4);  // 100 bytes fit: read once
  EXPECT_EQ(none.bytes(), 100u);
}

TEST(ImageCache, ImagesKeyedBySpaceAndStencil) {
  ImageCache cache;
  const core::ObjRef ref{7, 0};
  const core::Object rgb = quorvel::testing::FakeSource::parse("/DeviceRGB");
  const core::Object indexed = quorvel::testing::FakeSource::parse("[/Indexed /DeviceRGB 1 <FF0000 00FF00>]");
  const core::Object indexed2 = quorvel::testing::FakeSource::parse("[/Indexed /DeviceRGB 1 <FF0000 0000FF>]");
  auto made = [](std::uint32_t w) {
    auto r = std::make_shared<render::Rgba>();
    r->width = w;
    r->height = 1;
    r->pixels = render::Rgba::Expanded{std::vector<std::uint8_t>(std::size_t{w} * 4)};
    return std::shared_ptr<const render::Rgba>(std::move(r));
  };
  auto a = made(1), b = made(2), c = made(3), d = made(4), e = made(5);
  cache.keep_image(ref, &rgb, std::nullopt, a);
  cache.keep_image(ref, &indexed, std::nullopt, b);
  cache.keep_image(ref, nullptr, std::nullopt, c);
  cache.keep_image(ref, nullptr, render::Rgb8{255, 0, 0}, d);
  cache.keep_image(ref, nullptr, render::Rgb8{0, 0, 255}, e);
  auto found = [&](const core::Object* cs, std::optional<render::Rgb8> stencil) {
    const ImageCache::SharedRgba* r = cache.image(ref, cs, stencil);
    return r ? r->get() : nullptr;
  };
  EXPECT_EQ(found(&rgb, std::nullopt), a.get());
  EXPECT_EQ(found(&indexed, std::nullopt), b.get());
  EXPECT_EQ(found(&indexed2, std::nullopt), nullptr);  // same ref, another palette
  EXPECT_EQ(found(nullptr, std::nullopt), c.get());
  EXPECT_EQ(found(nullptr, render::Rgb8{255, 0, 0}), d.get());
  EXPECT_EQ(found(nullptr, render::Rgb8{0, 0, 255}), e.get());
  EXPECT_EQ(found(nullptr, render::Rgb8{0, 255, 0}), nullptr);
  EXPECT_EQ(cache.image(core::ObjRef{8, 0}, &rgb, std::nullopt), nullptr);
  EXPECT_EQ(cache.bytes(), (1u + 2u + 3u + 4u + 5u) * 4u);
  // Past the variant cap an object's further spaces are not kept.
  for (std::size_t i = 5; i < ImageCache::kMaxVariants + 2; ++i) {
    const core::Object cs = quorvel::testing::FakeSource::parse("/CS" + std::to_string(i));
    cache.keep_image(ref, &cs, std::nullopt, a);
  }
  EXPECT_EQ(cache.entries(), ImageCache::kMaxVariants);
}

TEST(ImageCache, MaskTooLargeIsNotRead) {
  // Too wide to decode whatever its data: refused without reading it.
  CountingSource source(objects());
  for (int num : {5, 6}) {
    EXPECT_FALSE(mask_of(source, num, nullptr));
    ImageCache cache;
    EXPECT_FALSE(mask_of(source, num, &cache));
  }
  EXPECT_EQ(source.reads, 0);
}
