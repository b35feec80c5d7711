// Shadings written into one-page PDFs, painted here and by pdftoppm, and
// compared pixel by pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/document.h"
#include "core/immediate.h"
#include "core/pdf_fixture.h"
#include "render/shading.h"

namespace quorvel::render {
namespace {

constexpr uint32_t kSide = 60;

// The binary PPM pdftoppm writes, as RGB bytes.
std::optional<std::vector<uint8_t>> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxv = 0;
  if (!(in >> magic >> w >> h >> maxv) || magic != "P6" || w != kSide || h != kSide || maxv != 255) return {};
  in.get();
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return {};
  return rgb;
}

struct Diff {
  double mean = 0;
  uint32_t where = 0;
  uint32_t over = 0;
};

// border: outer rows and columns left out, where the tools place a mesh's
// outline pixels differently.
// outliers: pixels allowed past max_limit, for a curved outline whose edge
// pixels one tool paints and the other leaves.
void compare(const std::string& shading_body, double mean_limit, int max_limit, uint32_t border = 0,
             uint32_t outliers = 0) {
  if (std::system("command -v pdftoppm > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  std::string content = "/Sh0 sh";
  std::string side = std::to_string(kSide);
  std::string pdf = test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + side + " " + side +
          "] /Resources << /Shading << /Sh0 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      shading_body,
  });
  std::string base = ::testing::TempDir() + "/quorvel_shading_" + std::to_string(::getpid());
  {
    std::ofstream(base + ".pdf", std::ios::binary) << pdf;
  }
  std::string cmd = "pdftoppm -r 72 -singlefile -aa no -aaVector no " + base + ".pdf " + base + " 2> /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto ref = read_ppm(base + ".ppm");
  std::remove((base + ".pdf").c_str());
  std::remove((base + ".ppm").c_str());
  ASSERT_TRUE(ref) << "pdftoppm gave no usable picture";

  auto doc = core::Document::load_with_password(test::bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  core::Immediate src(*doc);
  auto shading = Shading::load_with(src, core::Object(core::ObjRef{5, 0}));
  ASSERT_TRUE(shading) << shading.error().display();
  Pixmap canvas(kSide, kSide, 255);
  shading->paint(canvas, nullptr, core::Matrix{1, 0, 0, -1, 0, static_cast<float>(kSide)}, raster::BlendMode::Normal,
                 1.0f);
  Diff d;
  uint32_t counted = 0;
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    uint32_t x = i % kSide, y = i / kSide;
    if (x < border || y < border || x >= kSide - border || y >= kSide - border) continue;
    ++counted;
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      int e = std::abs(int(canvas.data[i * 4 + c]) - int((*ref)[i * 3 + c]));
      d.mean += e;
      worst = std::max(worst, e);
    }
    if (worst > max_limit) {
      ++d.over;
      d.where = i;
    }
  }
  d.mean /= counted * 3.0;
  EXPECT_LE(d.mean, mean_limit);
  EXPECT_LE(d.over, outliers) << "last at " << d.where % kSide << "," << d.where / kSide << " ours "
                              << int(canvas.data[d.where * 4]) << " " << int(canvas.data[d.where * 4 + 1]) << " "
                              << int(canvas.data[d.where * 4 + 2]) << " reference " << int((*ref)[d.where * 3])
                              << " " << int((*ref)[d.where * 3 + 1]) << " " << int((*ref)[d.where * 3 + 2]);
}

TEST(ShadingReference, Axial) {
  compare(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [5 10 50 40] /Extend [true true] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
      3.0, 8);
}

TEST(ShadingReference, Radial) {
  compare(
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 30 0 30 30 25] /Extend [false true] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >>",
      3.0, 12);
}

TEST(ShadingReference, GouraudLattice) {
  std::string data;
  auto put = [&](int x, int y, int r, int g, int b) {
    for (int v : {x, y, r, g, b}) data.push_back(static_cast<char>(v));
  };
  put(0, 0, 255, 0, 0);
  put(255, 0, 0, 255, 0);
  put(0, 255, 0, 0, 255);
  put(255, 255, 255, 255, 255);
  compare("<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /VerticesPerRow 2 "
          "/Decode [0 60 0 60 0 1 0 1 0 1] /Length " +
              std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
          3.0, 40, 1);
}

TEST(ShadingReference, CoonsPatch) {
  // One patch with a bulging top edge; corners red, green, blue, white.
  std::string data(1, '\0');
  const int pts[12][2] = {{0, 0},     {85, 40},   {170, 40},  {255, 0},   {255, 85},  {255, 170},
                          {255, 255}, {170, 255}, {85, 255},  {0, 255},   {0, 170},   {0, 85}};
  for (auto& q : pts)
    for (int v : q) data.push_back(static_cast<char>(v));
  for (int v : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}) data.push_back(static_cast<char>(v));
  compare("<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
          "/Decode [0 60 0 60 0 1 0 1 0 1] /Length " +
              std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
          4.0, 40, 1, 2 * kSide);
}

}  // namespace
}  // namespace quorvel::render
