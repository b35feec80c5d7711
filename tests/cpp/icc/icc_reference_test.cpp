// Differential check against values a reference colour engine computed
// (relative colorimetric to sRGB) for the profiles Ghostscript installs;
// the table lives beside this file, the profiles come from the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "icc/lcms_fixture.h"
#include "icc/profile.h"

using namespace quorvel::icc;

namespace {

const char* kProfileDir = "/usr/share/color/icc/ghostscript";

// These carry a 5-point CLUT in four dimensions. Between grid points the
// multilinear interpolation used here and the reference's tetrahedral one
// differ by up to about 6 dE, so only inputs on grid nodes are compared.
bool coarse_grid(const std::string& name) { return name == "ps_cmyk.icc" || name == "gray_to_k.icc"; }

std::array<double, 3> srgb_to_lab(const math::Vec3& c) { return quorvel::test::srgb_to_lab({c[0], c[1], c[2]}); }

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Worst dE per profile over a reference table of lines
// "name channels inputs... r g b"; profiles are read from dir.
std::map<std::string, double> worst_delta_e(const std::string& table_path, const std::string& dir) {
  std::ifstream table(table_path);
  EXPECT_TRUE(table) << table_path;
  std::map<std::string, IccResult<Profile>> profiles;
  std::map<std::string, double> worst;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream ss(line);
    std::string name;
    size_t ch = 0;
    ss >> name >> ch;
    std::vector<float> in(ch);
    for (auto& v : in) ss >> v;
    math::Vec3 want;
    for (auto& v : want) ss >> v;
    if (coarse_grid(name) && std::any_of(in.begin(), in.end(), [](float v) { return v != 0.0f && v != 1.0f; }))
      continue;
    auto it = profiles.find(name);
    if (it == profiles.end()) it = profiles.emplace(name, parse(read_all(dir + "/" + name))).first;
    if (!it->second) {
      ADD_FAILURE() << name << ": " << display(it->second.error());
      worst[name] = 1e9;
      continue;
    }
    auto a = srgb_to_lab(it->second->pipeline.eval(in)), b = srgb_to_lab(want);
    double de = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    worst[name] = std::max(worst[name], de);
  }
  return worst;
}

const std::string kHere = std::string(QUORVEL_SOURCE_DIR) + "/tests/cpp/icc";

}  // namespace

TEST(IccReference, GhostscriptProfilesAgreeWithinDeltaE1) {
  if (!std::filesystem::exists(kProfileDir)) GTEST_SKIP() << "Ghostscript's ICC profiles are not installed";
  auto worst = worst_delta_e(kHere + "/lcms_reference.txt", kProfileDir);
  EXPECT_EQ(worst.size(), 13u);
  for (auto& [name, de] : worst) EXPECT_LT(de, 1.0) << name;
}

// A version 4 Lab profile whose "A2B0" is a lutAtoB table, written by the
// reference engine itself.
TEST(IccReference, GeneratedLutAtoBAgreesWithinDeltaE1) {
  auto worst = worst_delta_e(kHere + "/fixtures/lab4_mab_reference.txt", kHere + "/fixtures");
  ASSERT_EQ(worst.size(), 1u);
  EXPECT_LT(worst["lab4_mab.icc"], 1.0);
}
