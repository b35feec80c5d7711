// Font program timing: parses each font given on the command line and builds
// the outline of every glyph, once untimed (first-call set-up, as the peers
// get), then repeated until at least 0.2 s have passed.
// Prints one line per font: <path> <glyphs> <seconds per glyph>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "render/font/cff.h"
#include "render/font/truetype.h"
#include "render/font/type1.h"
#include "render/font/type2.h"

using namespace quorvel::render;

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool ends_with(const std::string& s, const char* suffix) {
  std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Outlines every glyph once; returns the glyph count.
std::size_t pass(const std::string& path, const std::vector<std::uint8_t>& bytes, Segs& segs) {
  if (ends_with(path, ".t1") || ends_with(path, ".pfb")) {
    auto f = type1::Type1Font::parse(bytes);
    if (!f) return 0;
    for (std::uint32_t g = 0; g < f->charstrings.size(); ++g) {
      segs.clear();
      type1::glyph_outline(*f, g, segs);
    }
    return f->charstrings.size();
  }
  if (auto tt = truetype::TrueType::parse(bytes)) {
    for (std::uint32_t g = 0; g < tt->glyph_count(); ++g) {
      segs.clear();
      tt->glyph_outline(g, segs);
    }
    return tt->glyph_count();
  }
  auto cf = cff::CffFont::parse(bytes);
  if (!cf) return 0;
  for (std::uint32_t g = 0; g < cf->charstrings.count(); ++g) {
    segs.clear();
    cff::glyph_outline(*cf, g, segs);
  }
  return cf->charstrings.count();
}

}  // namespace

int main(int argc, char** argv) {
  Segs segs;
  for (int i = 1; i < argc; ++i) {
    std::string path = argv[i];
    auto bytes = read_file(argv[i]);
    (void)pass(path, bytes, segs);
    auto start = std::chrono::steady_clock::now();
    std::size_t glyphs = 0, total = 0;
    double elapsed = 0;
    do {
      glyphs = pass(path, bytes, segs);
      total += glyphs;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.2 && glyphs > 0);
    std::printf("%s %zu %.3e\n", path.c_str(), glyphs, total ? elapsed / total : 0.0);
  }
  return 0;
}
