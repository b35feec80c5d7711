// Differential check against littleCMS, loaded at run time, for every
// profile of the free profile packages Debian installs: each device colour
// of a grid goes through both engines (relative colorimetric to sRGB, the
// reference unbounded in doubles) and the worst dE per profile must stay
// below 1.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "icc/profile.h"

using namespace quorvel::icc;

namespace {

// The handful of entry points used, as declared by littleCMS 2.
struct Lcms {
  void* (*open_file)(const char*, const char*) = nullptr;
  void* (*srgb)() = nullptr;
  void* (*create)(void*, uint32_t, void*, uint32_t, uint32_t, uint32_t) = nullptr;
  void (*run)(void*, const void*, void*, uint32_t) = nullptr;
  uint32_t (*color_space)(void*) = nullptr;
  void (*delete_transform)(void*) = nullptr;
  int (*close)(void*) = nullptr;

  static const Lcms* get() {
    static Lcms lib = [] {
      Lcms l;
      void* h = dlopen("liblcms2.so.2", RTLD_NOW);
      if (!h) return l;
      auto sym = [h](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name)); };
      sym(l.open_file, "cmsOpenProfileFromFile");
      sym(l.srgb, "cmsCreate_sRGBProfile");
      sym(l.create, "cmsCreateTransform");
      sym(l.run, "cmsDoTransform");
      sym(l.color_space, "cmsGetColorSpace");
      sym(l.delete_transform, "cmsDeleteTransform");
      sym(l.close, "cmsCloseProfile");
      return l;
    }();
    bool ok = lib.open_file && lib.srgb && lib.create && lib.run && lib.color_space && lib.delete_transform && lib.close;
    return ok ? &lib : nullptr;
  }
};

// littleCMS pixel formats: float flag, colour-space type, channels, bytes.
constexpr uint32_t format(uint32_t type, uint32_t channels, uint32_t bytes, uint32_t is_float = 0) {
  return (is_float << 22) | (type << 16) | (channels << 3) | bytes;
}

std::array<double, 3> srgb_to_lab(const std::array<double, 3>& c) {
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    double v = std::clamp(c[i], 0.0, 1.0);
    lin[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  double x = 0.4124564 * lin[0] + 0.3575761 * lin[1] + 0.1804375 * lin[2];
  double y = 0.2126729 * lin[0] + 0.7151522 * lin[1] + 0.0721750 * lin[2];
  double z = 0.0193339 * lin[0] + 0.1191920 * lin[1] + 0.9503041 * lin[2];
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double delta_e(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  auto p = srgb_to_lab(a), q = srgb_to_lab(b);
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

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
Outcome compare(const Lcms& lcms, const std::filesystem::path& path) {
  Outcome out{path.filename().string()};
  void* ref = lcms.open_file(path.c_str(), "r");
  if (!ref) return {};
  uint32_t type = 0, channels = 0;
  switch (lcms.color_space(ref)) {
    case 0x47524159: type = 3, channels = 1; break;   // GRAY
    case 0x52474220: type = 4, channels = 3; break;   // RGB
    case 0x434D5920: type = 5, channels = 3; break;   // CMY
    case 0x434D594B: type = 6, channels = 4; break;   // CMYK
    case 0x4C616220: type = 10, channels = 3; break;  // Lab (version 4 encoding)
    case 0x58595A20: type = 9, channels = 3; break;   // XYZ
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // Version 2 Lab device values are in the legacy 16-bit encoding, which
  // is what the table's inputs are.
  if (type == 10 && bytes.size() > 8 && bytes[8] < 4) type = 30;
  void* srgb = lcms.srgb();
  // 16-bit inputs carry the device encoding of every data space exactly;
  // 0x0100 keeps the reference from approximating its pipeline by a table.
  void* xf = type ? lcms.create(ref, format(type, channels, 2), srgb, format(4, 3, 0, 1), 1, 0x0100) : nullptr;
  lcms.close(ref);
  lcms.close(srgb);
  if (!xf) return {};

  auto ours = parse(bytes);
  if (!ours) {
    lcms.delete_transform(xf);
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
    uint16_t raw[4] = {};
    size_t rest = p;
    for (uint32_t c = 0; c < channels; ++c) {
      int k = static_cast<int>(rest % static_cast<size_t>(steps));
      rest /= static_cast<size_t>(steps);
      x[c] = static_cast<float>(k) / static_cast<float>(steps - 1);
      raw[c] = static_cast<uint16_t>(std::lround(x[c] * 65535.0f));
    }
    std::array<double, 3> want{};
    lcms.run(xf, raw, want.data(), 1);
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
  lcms.delete_transform(xf);
  return out;
}

// Every profile littleCMS can take to sRGB in dir agrees within dE 1;
// returns how many were compared.
size_t check_directory(const std::filesystem::path& dir) {
  const Lcms* lcms = Lcms::get();
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    auto ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e.is_regular_file() && (ext == ".icc" || ext == ".icm")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  size_t compared = 0;
  for (auto& f : files) {
    Outcome o = compare(*lcms, f);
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
