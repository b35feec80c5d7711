// Shadings written into one-page PDFs, painted here and by pdftoppm and
// mutool draw (each without anti-aliasing), and compared pixel by pixel
// with a mean and a largest channel error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <span>
#include <string>

#include "core/document.h"
#include "core/immediate.h"
#include "core/pdf_fixture.h"
#include "render/color/shading.h"

namespace quorvel::render {
namespace {

constexpr uint32_t kSide = 60;

// The binary PPM the tools write, as RGB bytes.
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
struct Tool {
  const char* name;
  // The command rendering pdf into ppm at 72 dpi.
  std::string (*command)(const std::string& pdf, const std::string& ppm);
};

const Tool kTools[] = {
    {"pdftoppm",
     [](const std::string& pdf, const std::string& ppm) {
       return "pdftoppm -r 72 -singlefile -aa no -aaVector no " + pdf + " " + ppm.substr(0, ppm.size() - 4);
     }},
    {"mutool", [](const std::string& pdf, const std::string& ppm) {
       return "mutool draw -q -r 72 -A 0 -c rgb -o " + ppm + " " + pdf + " 1";
     }},
};

bool installed(const char* tool) { return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0; }

// Limits for one reference tool.
struct Limits {
  double mean;
  int max;
  uint32_t outliers = 0;  // pixels allowed past max, for curved outlines one tool paints and the other leaves
};

// What else a comparison takes: the pixels left out (by their centre in
// device space), where the tools place a mesh's outline pixels differently,
// and a place for our picture.
struct Options {
  std::function<bool(float x, float y)> skip;
  Pixmap* ours = nullptr;
};

// border: outer rows and columns left out, where the tools place a mesh's
// outline pixels differently.
// extra: a sixth object (a function stream the shading refers to as 6 0 R).
void compare(const std::string& shading_body, Limits poppler, Limits mupdf, uint32_t border = 0,
             const std::string& extra = "", const Options& opt = {}) {
  bool any = false;
  for (const Tool& t : kTools) any = any || installed(t.name);
  if (!any) GTEST_SKIP() << "neither pdftoppm nor mutool is installed";
  std::string content = "/Sh0 sh";
  std::string side = std::to_string(kSide);
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + side + " " + side +
          "] /Resources << /Shading << /Sh0 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      shading_body,
  };
  if (!extra.empty()) bodies.push_back(extra);
  std::string pdf = test::build_pdf(bodies);
  auto doc = core::Document::load_with_password(test::bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  core::Immediate src(*doc);
  auto shading = Shading::load_with(src, core::Object(core::ObjRef{5, 0}));
  ASSERT_TRUE(shading) << shading.error().display();
  Pixmap canvas(kSide, kSide, 255);
  shading->paint(canvas, nullptr, core::Matrix{1, 0, 0, -1, 0, static_cast<float>(kSide)}, raster::BlendMode::Normal,
                 1.0f);

  std::string base = ::testing::TempDir() + "/quorvel_shading_" + std::to_string(::getpid());
  {
    std::ofstream(base + ".pdf", std::ios::binary) << pdf;
  }
  for (const Tool& t : kTools) {
    if (!installed(t.name)) {
      std::printf("[ NOTE     ] %s is not installed; not compared\n", t.name);
      continue;
    }
    SCOPED_TRACE(t.name);
    const Limits& lim = &t == &kTools[0] ? poppler : mupdf;
    std::string cmd = t.command(base + ".pdf", base + ".ppm") + " 2> /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto ref = read_ppm(base + ".ppm");
    std::remove((base + ".ppm").c_str());
    ASSERT_TRUE(ref) << "no usable picture";
    Diff d;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
      uint32_t x = i % kSide, y = i / kSide;
      if (x < border || y < border || x >= kSide - border || y >= kSide - border) continue;
      if (opt.skip && opt.skip(x + 0.5f, y + 0.5f)) continue;
      ++counted;
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        int e = std::abs(int(canvas.data[i * 4 + c]) - int((*ref)[i * 3 + c]));
        d.mean += e;
        worst = std::max(worst, e);
      }
      if (worst > lim.max) {
        ++d.over;
        d.where = i;
      }
    }
    d.mean /= counted * 3.0;
    EXPECT_LE(d.mean, lim.mean);
    EXPECT_LE(d.over, lim.outliers) << "last at " << d.where % kSide << "," << d.where / kSide << " ours "
                                    << int(canvas.data[d.where * 4]) << " " << int(canvas.data[d.where * 4 + 1])
                                    << " " << int(canvas.data[d.where * 4 + 2]) << " reference "
                                    << int((*ref)[d.where * 3]) << " " << int((*ref)[d.where * 3 + 1]) << " "
                                    << int((*ref)[d.where * 3 + 2]);
    if (const char* dir = std::getenv("QUORVEL_SHOW_DIFF")) {
      // Both pictures, to look at, and the figures the limits rest on.
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      int worst = 0;
      for (uint32_t i = 0; i < kSide * kSide; ++i)
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(canvas.data[i * 4 + c]) - int((*ref)[i * 3 + c])));
      std::printf("%s %s: mean %.3f, max %d, %u past %d\n", name.c_str(), t.name, d.mean, worst, d.over, lim.max);
      std::ofstream ref_out(std::string(dir) + "/" + name + "_" + t.name + ".ppm", std::ios::binary);
      ref_out << "P6\n" << kSide << " " << kSide << "\n255\n";
      ref_out.write(reinterpret_cast<const char*>(ref->data()), static_cast<std::streamsize>(ref->size()));
      std::ofstream ours(std::string(dir) + "/" + name + "_ours.ppm", std::ios::binary);
      ours << "P6\n" << kSide << " " << kSide << "\n255\n";
      for (uint32_t i = 0; i < kSide * kSide; ++i) ours.write(reinterpret_cast<const char*>(&canvas.data[i * 4]), 3);
    }
  }
  std::remove((base + ".pdf").c_str());
  if (opt.ours) *opt.ours = std::move(canvas);
}

TEST(ShadingReference, Axial) {
  compare(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [5 10 50 40] /Extend [true true] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
      {3.0, 8}, {1.5, 8});
}

TEST(ShadingReference, Radial) {
  compare(
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 30 0 30 30 25] /Extend [false true] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >>",
      {3.0, 12}, {2.0, 12});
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
          {3.0, 40}, {2.5, 8}, 1);
}

// One 8-bit patch of a type 6 or 7 mesh over the 60-unit page: flag 0, the
// points as listed, corners red, green, blue, white.
std::string patch_shading(int type, std::span<const std::array<int, 2>> pts) {
  std::string data(1, '\0');
  for (auto& q : pts)
    for (int v : q) data.push_back(static_cast<char>(v));
  for (int v : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}) data.push_back(static_cast<char>(v));
  return "<< /ShadingType " + std::to_string(type) +
         " /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
         "/Decode [0 60 0 60 0 1 0 1 0 1] /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(ShadingReference, CoonsPatch) {
  // A bulging top edge.
  const std::array<int, 2> pts[12] = {{0, 0},     {85, 40},   {170, 40}, {255, 0},  {255, 85}, {255, 170},
                                      {255, 255}, {170, 255}, {85, 255}, {0, 255},  {0, 170},  {0, 85}};
  compare(patch_shading(6, pts), {4.0, 40, 2 * kSide}, {4.0, 12, 2 * kSide}, 1);
}

TEST(ShadingReference, FunctionBasedCalculator) {
  std::string prog = "{2 copy mul 3 1 roll}";
  compare("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [60 0 0 60 0 0] /Function 6 0 R >>",
          {1.5, 6}, {1.5, 6}, 0,
          "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length " + std::to_string(prog.size()) +
              " >>\nstream\n" + prog + "\nendstream");
}

TEST(ShadingReference, FreeTriangles) {
  // Two triangles sharing a diagonal, each vertex with its own colour.
  struct Vertex {
    int x, y, r, g, b;
  };
  const Vertex v[4] = {{10, 10, 255, 0, 0}, {250, 30, 0, 255, 0}, {30, 245, 0, 0, 255}, {240, 240, 255, 255, 0}};
  std::string data;
  for (int i : {0, 1, 2, 1, 2, 3})
    for (int c : {0, v[i].x, v[i].y, v[i].r, v[i].g, v[i].b}) data.push_back(static_cast<char>(c));
  // Device positions: 8-bit coordinates over 60 units, y down.
  auto at = [&](int i) { return std::array<double, 2>{v[i].x * 60.0 / 255, 60 - v[i].y * 60.0 / 255}; };
  auto distance = [](std::array<double, 2> p, std::array<double, 2> a, std::array<double, 2> b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
  };
  // The tools include outline pixels by rules of their own: pixels whose
  // centre lies within 0.75 of the mesh's outline are left out. Inside, both
  // agree with us to their own interpolation error.
  Options opt;
  opt.skip = [&](float x, float y) {
    const std::array<double, 2> p{x, y};
    for (auto [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 3}, std::pair{2, 3}})
      if (distance(p, at(a), at(b)) < 0.75) return true;
    return false;
  };
  Pixmap ours(1, 1, 0);
  opt.ours = &ours;
  compare("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
          "/Decode [0 60 0 60 0 1 0 1 0 1] /Length " +
              std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
          {1.6, 8}, {1.6, 6}, 0, "", opt);
  ASSERT_EQ(ours.width, kSide);
  // Our picture is Gouraud interpolation at each pixel centre, to a level.
  int worst = 0, inside = 0;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const std::array<double, 2> p{x + 0.5, y + 0.5};
      for (auto tri : {std::array{0, 1, 2}, std::array{1, 2, 3}}) {
        auto [x1, y1] = at(tri[0]);
        auto [x2, y2] = at(tri[1]);
        auto [x3, y3] = at(tri[2]);
        const double den = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
        const double a = ((y2 - y3) * (p[0] - x3) + (x3 - x2) * (p[1] - y3)) / den;
        const double b = ((y3 - y1) * (p[0] - x3) + (x1 - x3) * (p[1] - y3)) / den;
        const double c = 1 - a - b;
        if (std::min({a, b, c}) < 0.01) continue;  // clear of the edges
        ++inside;
        const int want[3] = {
            static_cast<int>(std::lround(a * v[tri[0]].r + b * v[tri[1]].r + c * v[tri[2]].r)),
            static_cast<int>(std::lround(a * v[tri[0]].g + b * v[tri[1]].g + c * v[tri[2]].g)),
            static_cast<int>(std::lround(a * v[tri[0]].b + b * v[tri[1]].b + c * v[tri[2]].b))};
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::abs(int(ours.data[(y * kSide + x) * 4 + k]) - want[k]));
      }
    }
  }
  EXPECT_GT(inside, 1000);
  EXPECT_LE(worst, 1);
}

TEST(ShadingReference, TensorPatch) {
  // A straight boundary with its inner points pulled off the grid.
  const std::array<int, 2> pts[16] = {{0, 0},     {85, 0},    {170, 0},   {255, 0},   {255, 85},  {255, 170},
                                      {255, 255}, {170, 255}, {85, 255},  {0, 255},   {0, 170},   {0, 85},
                                      {40, 40},   {60, 200},  {200, 220}, {150, 60}};
  compare(patch_shading(7, pts), {2.0, 10}, {2.0, 8}, 1);
}

}  // namespace
}  // namespace quorvel::render
