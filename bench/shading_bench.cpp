// Paint timing of shadings read from one-page PDFs written by
// shading_bench.py: the shading 5 0 R of each file is loaded once and painted
// over a side x side canvas. Prints one line per file:
//   <file> <seconds per paint>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/document.h"
#include "core/immediate.h"
#include "render/color/shading.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const uint32_t side = static_cast<uint32_t>(std::stoul(argv[1]));
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    auto doc = core::Document::load_with_password(core::ByteVec(text.begin(), text.end()), "");
    if (!doc) return 1;
    core::Immediate src(*doc);
    auto shading = render::Shading::load_with(src, core::Object(core::ObjRef{5, 0}));
    if (!shading) return 1;
    // The page is 100 units square.
    const float k = side / 100.0f;
    const core::Matrix m{k, 0, 0, -k, 0, static_cast<float>(side)};
    render::Pixmap canvas(side, side, 255);
    // One untimed paint first (first-call set-up), as the peers get.
    shading->paint(canvas, nullptr, m, render::raster::BlendMode::Normal, 1.0f);
    int passes = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (passes < 3 || elapsed < 1.0) {
      shading->paint(canvas, nullptr, m, render::raster::BlendMode::Normal, 1.0f);
      ++passes;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%s %.6f\n", argv[i], elapsed / passes);
  }
  return 0;
}
