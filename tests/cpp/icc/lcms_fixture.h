// littleCMS as a reference colour engine for tests, loaded at run time so
// that the tests skip where it is not installed: a profile file's device
// colours to sRGB, relative colorimetric, unbounded in doubles.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel::test {

// The handful of entry points used, as declared by littleCMS 2.
struct Lcms {
  void* (*open_file)(const char*, const char*) = nullptr;
  void* (*srgb)() = nullptr;
  void* (*create)(void*, uint32_t, void*, uint32_t, uint32_t, uint32_t) = nullptr;
  void (*run)(void*, const void*, void*, uint32_t) = nullptr;
  uint32_t (*color_space)(void*) = nullptr;
  void (*delete_transform)(void*) = nullptr;
  int (*close)(void*) = nullptr;

  // None when the library is not installed.
  static const Lcms* get() {
    static Lcms lib = [] {
      Lcms l;
      void* h = dlopen("liblcms2.so.2", RTLD_NOW);
      if (!h) return l;
      auto sym = [h](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      };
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

// A profile's transform to sRGB. 16-bit inputs carry the device encoding of
// every data space exactly; flag 0x0100 keeps the reference from
// approximating its pipeline by a table.
class LcmsToSrgb {
 public:
  // Empty (ok() false) when the reference refuses the profile.
  explicit LcmsToSrgb(const std::string& path) {
    const Lcms* lcms = Lcms::get();
    if (!lcms) return;
    void* ref = lcms->open_file(path.c_str(), "r");
    if (!ref) return;
    uint32_t type = 0;
    switch (lcms->color_space(ref)) {
      case 0x47524159: type = 3, channels_ = 1; break;   // GRAY
      case 0x52474220: type = 4, channels_ = 3; break;   // RGB
      case 0x434D5920: type = 5, channels_ = 3; break;   // CMY
      case 0x434D594B: type = 6, channels_ = 4; break;   // CMYK
      case 0x4C616220: type = 10, channels_ = 3; break;  // Lab (version 4 encoding)
      case 0x58595A20: type = 9, channels_ = 3; break;   // XYZ
    }
    // Version 2 Lab device values are in the legacy 16-bit encoding.
    std::ifstream in(path, std::ios::binary);
    char head[9] = {};
    in.read(head, 9);
    if (type == 10 && in && static_cast<uint8_t>(head[8]) < 4) type = 30;
    void* srgb = lcms->srgb();
    if (type) xf_ = lcms->create(ref, format(type, channels_, 2), srgb, format(4, 3, 0, 1), 1, 0x0100);
    lcms->close(ref);
    lcms->close(srgb);
  }
  ~LcmsToSrgb() {
    if (xf_) Lcms::get()->delete_transform(xf_);
  }
  LcmsToSrgb(const LcmsToSrgb&) = delete;
  LcmsToSrgb& operator=(const LcmsToSrgb&) = delete;

  bool ok() const { return xf_ != nullptr; }
  uint32_t channels() const { return channels_; }
  // Device values in 0..1, rounded to 16 bits.
  std::array<double, 3> operator()(const float* x) const {
    uint16_t raw[4] = {};
    for (uint32_t c = 0; c < channels_; ++c)
      raw[c] = static_cast<uint16_t>(std::lround(std::clamp(x[c], 0.0f, 1.0f) * 65535.0f));
    std::array<double, 3> out{};
    Lcms::get()->run(xf_, raw, out.data(), 1);
    return out;
  }

 private:
  // littleCMS pixel formats: float flag, colour-space type, channels, bytes.
  static constexpr uint32_t format(uint32_t type, uint32_t channels, uint32_t bytes, uint32_t is_float = 0) {
    return (is_float << 22) | (type << 16) | (channels << 3) | bytes;
  }
  void* xf_ = nullptr;
  uint32_t channels_ = 0;
};

inline std::array<double, 3> srgb_to_lab(const std::array<double, 3>& c) {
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

// CIE76 difference of two sRGB colours (each clipped to 0..1).
inline double delta_e(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  auto p = srgb_to_lab(a), q = srgb_to_lab(b);
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

}  // namespace quorvel::test
