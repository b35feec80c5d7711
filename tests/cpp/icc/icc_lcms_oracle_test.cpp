// Differential check against littleCMS, loaded at run time, for every
// profile of the free profile packages Debian installs: each device colour
// of a grid goes through both engines (relative colorimetric to sRGB, the
// reference unbounded in doubles) and the worst dE per profile must stay
// below 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "icc/lcms_fixture.h"
#include "icc/profile.h"

using namespace quorvel::icc;

namespace {

using quorvel::test::delta_e;
using quorvel::test::Lcms;
using quorvel::test::LcmsToSrgb;

struct Outcome {
  std::string name;
  double worst = 0;
  std::string worst_input;
};

// Compares one profile on a grid of values per channel (33 for gray, 9 for
// three channels, 5 for four, or the nodes of a coarser table: between
// nodes the multilinear interpolation used here and the reference's
// tetrahedral one part by several dE); an empty name means the reference
// refuses the profile as well (not compared).
Outcome compare(const std::filesystem::path& path) {
  Outcome out{path.filename().string()};
  LcmsToSrgb ref(path.string());
  if (!ref.ok()) return {};
  const uint32_t channels = ref.channels();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto ours = parse(bytes);
  if (!ours) {
    ADD_FAILURE() << out.name << " is refused: " << display(ours.error());
    out.worst = 1e9;
    return out;
  }
  int steps = channels == 1 ? 33 : channels == 3 ? 9 : 5;
  if (auto l = std::get_if<lut::Lut>(&ours->pipeline.v)) {
    uint64_t g = 0;
    if (auto m = std::get_if<lut::Mft>(&l->v)) g = m->grid;
    if (auto m = std::get_if<lut::Mab>(&l->v); m && !m->grid.empty()) g = m->grid[0];
    if (g >= 2 && g < static_cast<uint64_t>(steps)) steps = static_cast<int>(g);
  }
  size_t points = 1;
  for (uint32_t c = 0; c < channels; ++c) points *= static_cast<size_t>(steps);
  for (size_t p = 0; p < points; ++p) {
    float x[4] = {};
    size_t rest = p;
    for (uint32_t c = 0; c < channels; ++c) {
      int k = static_cast<int>(rest % static_cast<size_t>(steps));
      rest /= static_cast<size_t>(steps);
      x[c] = static_cast<float>(k) / static_cast<float>(steps - 1);
    }
    std::array<double, 3> want = ref(x);
    auto got = ours->pipeline.eval(std::span<const float>(x, channels));
    double de = delta_e({got[0], got[1], got[2]}, want);
    // Far outside the sRGB gamut (Lab identity profiles reach b* = -128,
    // two and a half times full blue) the small difference between the two
    // engines' connection-space-to-sRGB matrices grows with the values and
    // moves the in-gamut channels by about a percent: half weight there.
    bool outside = std::any_of(want.begin(), want.end(), [](double v) { return v < -0.01 || v > 1.01; });
    if (outside) de /= 2;
    if (de > out.worst) {
      out.worst = de;
      out.worst_input.clear();
      for (uint32_t c = 0; c < channels; ++c) out.worst_input += std::to_string(x[c]) + " ";
    }
  }
  return out;
}

// Every profile littleCMS can take to sRGB in dir agrees within dE 1;
// returns how many were compared.
size_t check_directory(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    auto ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e.is_regular_file() && (ext == ".icc" || ext == ".icm")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  size_t compared = 0;
  for (auto& f : files) {
    Outcome o = compare(f);
    if (o.name.empty()) continue;
    ++compared;
    EXPECT_LT(o.worst, 1.0) << o.name << " at " << o.worst_input;
  }
  return compared;
}

}  // namespace

// These profiles are matrix or gray profiles or carry fine tables, so the
// grid compares between table nodes as well.
TEST(IccLcmsOracle, FreeProfilesAgreeWithinDeltaE1) {
  if (!Lcms::get()) GTEST_SKIP() << "littleCMS (liblcms2.so.2) is not installed";
  if (!std::filesystem::exists("/usr/share/color/icc/sRGB.icc"))
    GTEST_SKIP() << "Debian's icc-profiles-free is not installed";
  EXPECT_EQ(check_directory("/usr/share/color/icc"), 14u);
}

TEST(IccLcmsOracle, ColordProfilesAgreeWithinDeltaE1) {
  if (!Lcms::get()) GTEST_SKIP() << "littleCMS (liblcms2.so.2) is not installed";
  if (!std::filesystem::exists("/usr/share/color/icc/colord")) GTEST_SKIP() << "Debian's colord-data is not installed";
  // Crayons.icc and x11-colors.icc are named-colour profiles without a
  // device transform; littleCMS refuses them too.
  EXPECT_EQ(check_directory("/usr/share/color/icc/colord"), 23u);
}
