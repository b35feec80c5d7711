// Every glyph of real fonts against reference outlines dumped by
// fixtures/font_oracle.py (fontTools): set QUORVEL_FONT_ORACLE_DIR to the
// dump directory. Contour counts and control bounds for TrueType; the whole
// drawing sequence for CFF and Type 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/python_oracle.h"
#include "render/font/cff.h"
#include "render/font/truetype.h"
#include "render/font/type1.h"
#include "render/font/type2.h"

namespace quorvel::render {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, which compare_dir takes as a font to skip.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What one glyph drew, in the terms of the dump: contours counts the moves, bounds is text in the
// dump's format or "none", and ops holds each drawing letter with its coordinates.
struct Drawn {
  int contours = 0;
  std::string bounds = "none";
  std::vector<std::pair<char, std::vector<float>>> ops;
};

Drawn describe(const Segs& segs) {
  Drawn d;
  // The box starts inside out, so the first point sets all four sides. It covers control points as
  // well as end points, so it can be larger than the visible curve.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Seg& s : segs) {
    // Closing adds no point and gets no letter, so the reference sequence has to leave it out too.
    if (s.kind == Seg::Close) continue;
    if (s.kind == Seg::Move) ++d.contours;
    std::vector<float> pts;
    for (int i = 0; i < s.point_count(); ++i) {
      x0 = std::min(x0, s.p[i].x);
      y0 = std::min(y0, s.p[i].y);
      x1 = std::max(x1, s.p[i].x);
      y1 = std::max(y1, s.p[i].y);
      pts.push_back(s.p[i].x);
      pts.push_back(s.p[i].y);
    }
    // The segment kind indexes the string, so its letters must stay in the order of the Seg kinds.
    d.ops.push_back({"MLQC"[s.kind], pts});
  }
  // Without any point x0 is still above x1, and the bounds remain "none", as for a space.
  if (x0 <= x1) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x0, y0, x1, y1);
    d.bounds = buf;
  }
  return d;
}

// An empty glyph matches just another empty one. Otherwise each side may differ by 0.01, which
// absorbs the rounding to three decimals.
bool bounds_match(const std::string& a, const std::string& b) {
  if (a == "none" || b == "none") return a == b;
  std::istringstream sa(a), sb(b);
  for (int i = 0; i < 4; ++i) {
    double va, vb;
    sa >> va;
    sb >> vb;
    if (std::fabs(va - vb) > 0.01) return false;
  }
  return true;
}

// Reads a line such as "S M 10 20 L 30 40" against the drawn operations. A letter ends the
// operation before it, so at L the move is checked with 10 20, and the line to 30 40 is checked
// after the loop.
bool ops_match(const Drawn& mine, const std::string& line) {
  std::istringstream in(line);
  std::string tok;
  in >> tok;  // "S"
  std::size_t i = 0;
  char op = 0;
  std::vector<float> pts;
  // Checks the operation collected so far against mine.ops[i], then moves on. Before the first
  // letter op is 0 and there is nothing to check.
  auto flush = [&]() -> bool {
    if (!op) return true;
    if (i >= mine.ops.size() || mine.ops[i].first != op || mine.ops[i].second.size() != pts.size())
      return false;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      if (std::fabs(mine.ops[i].second[k] - pts[k]) > 0.01f) return false;
    }
    ++i;
    pts.clear();
    return true;
  };
  while (in >> tok) {
    if (std::isalpha(static_cast<unsigned char>(tok[0]))) {
      if (!flush()) return false;
      op = tok[0];
    } else {
      pts.push_back(std::stof(tok));
    }
  }
  // The last operation has no letter after it to trigger its check. The count then catches a glyph
  // that drew more than the reference did.
  return flush() && i == mine.ops.size();
}

// Compares every font dumped in dir; returns the number of fonts.
int compare_dir(const std::string& dir) {
  int fonts = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".oracle") continue;
    std::ifstream in(entry.path());
    std::string word, kind, path;
    in >> word >> kind >> path;
    // Extraction stops before the newline that ends the header, so it is consumed here and getline
    // starts on the next line.
    in.ignore(1);
    // Committed fixtures name their font relative to the dump.
    if (!fs::path(path).is_absolute()) path = (fs::path(dir) / path).string();
    auto bytes = read_file(path);
    // A font that cannot be read is left out of the returned count, so callers notice it through
    // the number they expect.
    if (bytes.empty()) continue;
    std::optional<truetype::TrueType> tt;
    std::optional<cff::CffFont> cf;
    std::optional<type1::Type1Font> t1;
    // The kind in the header picks one parser, so at most one of the three optionals is set, and
    // the tests on them below choose the matching outline call.
    if (kind == "ttf") tt = truetype::TrueType::parse(bytes);
    if (kind == "cff") cf = cff::CffFont::parse(bytes);
    if (kind == "t1") t1 = type1::Type1Font::parse(bytes);
    EXPECT_TRUE(tt || cf || t1) << path;
    // The failure is already recorded above; going on lets the remaining dumps be compared in the
    // same run.
    if (!tt && !cf && !t1) continue;
    ++fonts;
    int glyphs = 0, bad = 0;
    std::string line;
    // A glyph line holds G, a key, the contour count and the bounds. For CFF and Type 1 the line
    // after it holds the drawing sequence.
    while (std::getline(in, line)) {
      if (line.rfind("G ", 0) != 0) continue;
      std::istringstream g(line.substr(2));
      std::string key, rest;
      int contours = 0;
      g >> key >> contours;
      std::getline(g, rest);
      // The space left before the bounds has to go, or " none" would not equal "none".
      rest.erase(0, rest.find_first_not_of(' '));
      Segs segs;
      if (tt) tt->glyph_outline(static_cast<std::uint32_t>(std::stoul(key)), segs);
      if (cf) cff::glyph_outline(*cf, static_cast<std::uint32_t>(std::stoul(key)), segs);
      if (t1) {
        // Type 1 dumps key their glyphs by name; for the other two kinds the key is the glyph
        // number.
        auto gid = t1->gid_for_name(key);
        EXPECT_TRUE(gid) << path << " " << key;
        if (gid) type1::glyph_outline(*t1, *gid, segs);
      }
      Drawn mine = describe(segs);
      bool ok = mine.contours == contours && bounds_match(mine.bounds, rest);
      if (!tt) {
        std::string ops;
        std::getline(in, ops);
        ok = ok && ops_match(mine, ops);
      }
      ++glyphs;
      // The count rises for each mismatch, but just the first five per font are printed in detail.
      if (!ok && ++bad <= 5) {
        ADD_FAILURE() << path << " glyph " << key << ": contours " << mine.contours << " vs "
                      << contours << ", bounds " << mine.bounds << " vs " << rest;
      }
    }
    std::printf("%s: %d glyphs compared, %d differ\n", path.c_str(), glyphs, bad);
    EXPECT_EQ(bad, 0) << path << ": " << bad << " of " << glyphs << " glyphs differ";
    // A dump without glyph lines would otherwise pass with nothing compared.
    EXPECT_GT(glyphs, 0) << path;
  }
  return fonts;
}

// A CID-keyed CFF subset of a Noto Sans CJK face (six Font DICTs, local
// Subrs), made by fixtures/make_cid_subset.py, with its reference dump.
TEST(FontOracle, CidKeyedSubsetAgreesWithTheReference) {
  // The exact count matters: a fixture font that could not be read or parsed would give 0.
  EXPECT_EQ(compare_dir(std::string(QUORVEL_SOURCE_DIR) + "/tests/cpp/render/fixtures"), 1);
}

// Every font of fonts-dejavu-core, fonts-croscore and fonts-urw-base35, as
// the build dumped them (tests/cpp/CMakeLists.txt); QUORVEL_FONT_ORACLE_DIR
// points at other dumps of font_oracle.py.
TEST(FontOracle, EveryGlyphAgreesWithTheReference) {
  const char* env = std::getenv("QUORVEL_FONT_ORACLE_DIR");
  const std::string dir = env ? env : QUORVEL_FONT_ORACLE_DATA;
  if (!test::python_has("fontTools"))
    GTEST_SKIP() << "fontTools is not installed in " << QUORVEL_VENV_PYTHON << " (deps/requirements-dev.txt)";
  // A dump that was tried and failed is an error, unlike missing fonts, which skip the test
  // further down.
  if (fs::exists(fs::path(dir) / "dump.failed")) {
    std::ifstream err(fs::path(dir) / "dump.err");
    FAIL() << "the reference dump failed:\n" << std::string(std::istreambuf_iterator<char>(err), {});
  }
  bool any = false;
  // Iterating a directory that does not exist would throw, so it is tested first.
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir)) any = any || e.path().extension() == ".oracle";
  if (!any) {
    GTEST_SKIP() << "no reference dumps in " << dir
                 << ": the fonts (fonts-dejavu-core, fonts-croscore, fonts-urw-base35) are not installed";
  }
  // The lower limit keeps the test from passing when most fonts were skipped.
  EXPECT_GT(compare_dir(dir), 20);
}

}  // namespace
}  // namespace quorvel::render
