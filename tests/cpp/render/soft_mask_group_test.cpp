// The coverage a finished soft-mask group becomes: luminosity or alpha,
// with and without a transfer table, pixel by pixel as the rule writes it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "render/executor/executor.h"

namespace quorvel::render::executor {
namespace {

std::uint8_t rule(const std::uint8_t* p, bool luminosity, const std::array<std::uint8_t, 256>* transfer) {
  std::uint32_t v = p[3];
  if (luminosity) v = ((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8) * p[3] / 255u;
  return transfer ? (*transfer)[v] : static_cast<std::uint8_t>(v);
}

// Every channel value meets every alpha (and white and black at each), on
// canvases whose pixel count is not a multiple of the four a step takes,
// in a band of rows, and over data shorter than the canvas, whose missing
// pixels give 0.
TEST(SoftMaskGroup, CoverageIsTheRuleAtEveryPixel) {
  std::array<std::uint8_t, 256> transfer{};
  for (int i = 0; i < 256; ++i) transfer[i] = static_cast<std::uint8_t>(255 - (i * 7) % 256);
  std::uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct Case {
    std::uint32_t width, height, top;
    std::size_t cut;  // pixels of data missing at the end
  };
  for (const Case& c : {Case{256, 257, 0, 0}, Case{7, 3, 0, 0}, Case{13, 11, 4, 0}, Case{33, 5, 0, 6}, Case{1, 1, 0, 0}}) {
    Pixmap group(c.width, c.height, 0);
    group.top = c.top;
    const std::size_t n = std::size_t{c.width} * c.height;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* p = &group.data[4 * i];
      const auto a = static_cast<std::uint8_t>(i % 256), v = static_cast<std::uint8_t>(i / 256);
      switch (next() % 4) {
        case 0: p[0] = p[1] = p[2] = 255; break;
        case 1: p[0] = p[1] = p[2] = 0; break;
        case 2: p[0] = v, p[1] = static_cast<std::uint8_t>(v * 3), p[2] = static_cast<std::uint8_t>(v * 5); break;
        default:
          for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(next() >> 24);
      }
      p[3] = a;
    }
    group.data.resize(4 * (n - c.cut));
    for (const bool luminosity : {true, false}) {
      const std::array<std::uint8_t, 256>* tables[] = {nullptr, &transfer};
      for (const auto* t : tables) {
        const raster::Mask m = mask_from_group(group, luminosity, t);
        ASSERT_EQ(m.data.size(), n);
        EXPECT_EQ(m.y, c.top);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t want = i < n - c.cut ? rule(&group.data[4 * i], luminosity, t) : 0;
          ASSERT_EQ(m.data[i], want) << c.width << " x " << c.height << ", pixel " << i << ", luminosity "
                                     << luminosity << ", transfer " << (t != nullptr);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::render::executor
