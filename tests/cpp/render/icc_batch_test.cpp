// The byte converter behind ICC-based images against the per-colour route
// it replaces: ColorSpace::to_rgb on each sample followed by the 8-bit
// rounding of image decoding. Every byte must match, for every 8-bit RGB
// colour of a matrix profile and of a table profile, for millions of CMYK
// colours of the Ghostscript profiles, and for generated tables of every
// shape the converter tables (lut16 of 1 to 8 inputs in each connection
// space, lutAtoB with and without a CLUT), through both its wide and its
// one-pixel path and through image decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "icc/byte_converter.h"
#include "icc/profile.h"
#include "render/color/color.h"
#include "render/image/image.h"
#include "render/raster/canvas.h"

namespace quorvel::render {
namespace {

using icc::ByteConverter;

std::shared_ptr<const icc::Profile> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
  auto p = icc::parse(b);
  if (!p) return nullptr;
  return std::make_shared<const icc::Profile>(std::move(*p));
}

std::array<std::array<float, 256>, 8> unit_inputs() {
  std::array<std::array<float, 256>, 8> t{};
  for (auto& c : t) c = raster::UNIT;
  return t;
}

// Compares a run of samples both ways; false after the first few misses.
class Checker {
 public:
  Checker(std::shared_ptr<const icc::Profile> p, size_t n)
      : profile_(std::move(p)), space_{ColorSpace::ICCBased{n, profile_}}, n_(n) {
    inputs_ = unit_inputs();
    conv_ = ByteConverter::build(profile_->pipeline, std::span(inputs_.data(), n));
  }
  bool ok() const { return conv_.has_value(); }

  bool run(const std::vector<uint8_t>& samples) {
    const size_t pixels = samples.size() / n_;
    wide_.assign(pixels * 4, 0);
    one_.assign(pixels * 4, 0);
    conv_->convert(samples.data(), pixels, wide_.data());
    conv_->convert_scalar(samples.data(), pixels, one_.data());
    float comps[8];
    for (size_t p = 0; p < pixels; ++p) {
      for (size_t k = 0; k < n_; ++k) comps[k] = raster::UNIT[samples[p * n_ + k]];
      const auto rgb = space_.to_rgb(std::span<const float>(comps, n_));
      const uint8_t want[4] = {unit_byte(rgb[0]), unit_byte(rgb[1]), unit_byte(rgb[2]), 255};
      for (size_t c = 0; c < 4; ++c) {
        if (wide_[p * 4 + c] == want[c] && one_[p * 4 + c] == want[c]) continue;
        ADD_FAILURE() << "pixel " << p << " channel " << c << ": wide " << int(wide_[p * 4 + c]) << ", one "
                      << int(one_[p * 4 + c]) << ", per colour " << int(want[c]) << "; samples "
                      << sample_text(samples, p);
        if (++misses_ >= 5) return false;
      }
    }
    checked_ += pixels;
    return misses_ == 0;
  }
  size_t checked() const { return checked_; }

 private:
  std::string sample_text(const std::vector<uint8_t>& s, size_t p) const {
    std::string t;
    for (size_t k = 0; k < n_; ++k) t += std::to_string(s[p * n_ + k]) + " ";
    return t;
  }
  std::shared_ptr<const icc::Profile> profile_;
  ColorSpace space_;
  size_t n_;
  std::array<std::array<float, 256>, 8> inputs_{};
  std::optional<ByteConverter> conv_;
  std::vector<uint8_t> wide_, one_;
  size_t misses_ = 0, checked_ = 0;
};

// Every 8-bit RGB colour, one red level at a time.
void check_every_rgb(Checker& c) {
  std::vector<uint8_t> s(3 * 65536);
  for (int r = 0; r < 256; ++r) {
    for (size_t i = 0; i < 65536; ++i) {
      s[3 * i] = static_cast<uint8_t>(r);
      s[3 * i + 1] = static_cast<uint8_t>(i >> 8);
      s[3 * i + 2] = static_cast<uint8_t>(i);
    }
    if (!c.run(s)) return;
  }
}

// Random colours, a quarter of the samples at the extremes 0 and 255 where
// grid cells and clamps meet; an odd count, so a partial block remains.
void check_random(Checker& c, size_t n, size_t pixels, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> s(n * 100003);
  for (size_t done = 0; done < pixels; done += 100003) {
    for (auto& v : s) {
      const uint64_t r = rng();
      v = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
    }
    if (!c.run(s)) return;
  }
}

struct FileCase {
  const char* path;
  size_t channels;
  bool every;  // all 2^24 colours, else random ones
};

class IccBatchProfile : public ::testing::TestWithParam<FileCase> {};

TEST_P(IccBatchProfile, MatchesPerColourConversion) {
  const FileCase& f = GetParam();
  if (!std::filesystem::exists(f.path)) GTEST_SKIP() << f.path << " is not installed";
  auto p = load(f.path);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->channels, f.channels);
  Checker c(p, f.channels);
  ASSERT_TRUE(c.ok());
  if (f.every) {
    check_every_rgb(c);
    EXPECT_EQ(c.checked(), size_t{1} << 24);
  } else {
    check_random(c, f.channels, f.channels == 4 ? 3'000'000 : 1'000'000, f.channels);
  }
}

// Profiles of icc-profiles-free, colord-data and Ghostscript.
INSTANTIATE_TEST_SUITE_P(
    Files, IccBatchProfile,
    ::testing::Values(FileCase{"/usr/share/color/icc/colord/AdobeRGB1998.icc", 3, true},  // matrix, gamma curves
                      FileCase{"/usr/share/color/icc/ITULab.icc", 3, true},  // lut16, 33-point grid, Lab
                      FileCase{"/usr/share/color/icc/colord/ProPhotoRGB.icc", 3, false},
                      FileCase{"/usr/share/color/icc/LCMSLABI.ICM", 3, false},     // 4096-entry input tables
                      FileCase{"/usr/share/color/icc/CineonLog_M.icc", 3, false},  // matrix, table curves
                      FileCase{"/usr/share/color/icc/ghostscript/default_cmyk.icc", 4, false},
                      FileCase{"/usr/share/color/icc/ghostscript/ps_cmyk.icc", 4, false},
                      FileCase{"/usr/share/color/icc/ghostscript/gray_to_k.icc", 4, false},  // XYZ connection space
                      FileCase{"/usr/share/color/icc/ghostscript/lab.icc", 3, false}),  // lut8, 8-bit Lab
    [](const ::testing::TestParamInfo<FileCase>& info) {
      std::string name = std::filesystem::path(info.param.path).stem().string();
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Generated tables: random grids and tables in each connection space.
std::vector<uint16_t> random16(std::mt19937_64& rng, size_t n) {
  std::vector<uint16_t> v(n);
  for (auto& x : v) x = static_cast<uint16_t>(rng());
  return v;
}

icc::Pipeline random_mft(std::mt19937_64& rng, size_t inputs, uint64_t grid, uint8_t pcs, uint32_t in_entries,
                         uint32_t out_entries) {
  icc::lut::Mft m;
  m.inputs = inputs;
  m.grid = grid;
  m.in_entries = in_entries;
  m.out_entries = out_entries;
  m.in_tables = random16(rng, inputs * in_entries);
  m.out_tables = random16(rng, 3 * size_t{out_entries});
  size_t points = 3;
  for (size_t i = 0; i < inputs; ++i) points *= grid;
  m.clut = random16(rng, points);
  m.pcs = pcs;
  m.to_srgb = icc::math::xyz_to_linear_srgb(icc::math::kD50);
  m.byte_in = icc::lut::byte_table(inputs, [&](size_t i, float x) {
    return icc::lut::table_lookup(m.in_tables.data() + i * in_entries, in_entries, x);
  });
  return icc::Pipeline{icc::lut::Lut{std::move(m)}};
}

TEST(IccBatch, GeneratedTablesMatchPerColourConversion) {
  std::mt19937_64 rng(1515);
  const struct {
    size_t inputs;
    uint64_t grid;
    uint8_t pcs;
    uint32_t in_entries, out_entries;
  } cases[] = {
      {1, 17, icc::lut::PcsLab16, 256, 4096},
      {2, 9, icc::lut::PcsLab8, 2, 2},
      {3, 5, icc::lut::PcsXyz, 1021, 3},
      {4, 3, icc::lut::PcsLab8, 256, 256},
      {5, 2, icc::lut::PcsLab16, 7, 2},
      {6, 3, icc::lut::PcsXyz, 2, 255},
      {7, 2, icc::lut::PcsLab16, 256, 256},
      {8, 2, icc::lut::PcsXyz, 3, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs);
    auto p = std::make_shared<icc::Profile>();
    p->pipeline = random_mft(rng, c.inputs, c.grid, c.pcs, c.in_entries, c.out_entries);
    p->channels = c.inputs;
    Checker check(p, c.inputs);
    ASSERT_TRUE(check.ok());
    check_random(check, c.inputs, 300'000, c.inputs);
  }
}

icc::curve::Curve random_curve(std::mt19937_64& rng, int kind) {
  using namespace icc::curve;
  switch (kind) {
    case 0: return Curve{Identity{}};
    case 1: return Curve{Gamma{1.8f}};
    case 2: {
      Table t;
      t.values = random16(rng, 37);
      return Curve{std::move(t)};
    }
    default: return Curve{Parametric{2.4f, 0.947867f, 0.0521327f, 0.0773994f, 0.04045f, 0.0f, 0.0f}};
  }
}

TEST(IccBatch, GeneratedLutAtoBMatchesPerColourConversion) {
  std::mt19937_64 rng(77);
  for (int with_clut = 0; with_clut < 2; ++with_clut) {
    SCOPED_TRACE(with_clut);
    icc::lut::Mab m;
    const size_t k = with_clut ? 4 : 3;
    m.inputs = k;
    if (with_clut) {
      m.grid = {5, 2, 7, 3};  // unequal axes
      m.clut = random16(rng, 3 * 5 * 2 * 7 * 3);
      for (size_t i = 0; i < k; ++i) m.a_curves.push_back(random_curve(rng, static_cast<int>(i)));
      m.byte_a = icc::lut::byte_table(k, [&](size_t i, float x) { return m.a_curves[i].eval(x); });
      for (int i = 0; i < 3; ++i) m.m_curves.push_back(random_curve(rng, 2));
      m.has_matrix = true;
      m.matrix = {0.5f, 0.3f, 0.2f, -0.1f, 1.1f, 0.0f, 0.2f, 0.2f, 0.6f, 0.01f, -0.02f, 0.0f};
    }
    for (int i = 0; i < 3; ++i) m.b_curves.push_back(random_curve(rng, i + 1));
    m.pcs = with_clut ? icc::lut::PcsXyz : icc::lut::PcsLab8;
    m.to_srgb = icc::math::xyz_to_linear_srgb(icc::math::kD50);
    auto p = std::make_shared<icc::Profile>();
    p->pipeline = icc::Pipeline{icc::lut::Lut{std::move(m)}};
    p->channels = k;
    Checker check(p, k);
    ASSERT_TRUE(check.ok());
    check_random(check, k, 300'000, 5 + k);
  }
}

TEST(IccBatch, RefusesWhatItCannotTable) {
  const auto inputs = unit_inputs();
  auto gray = icc::Pipeline{icc::Gray{}};
  EXPECT_FALSE(ByteConverter::build(gray, std::span(inputs.data(), 1)));
  std::mt19937_64 rng(3);
  auto mft = random_mft(rng, 3, 2, icc::lut::PcsXyz, 2, 2);
  EXPECT_TRUE(ByteConverter::build(mft, std::span(inputs.data(), 3)));
  EXPECT_FALSE(ByteConverter::build(mft, std::span(inputs.data(), 4)));  // channel count differs
  auto& table = std::get<icc::lut::Mft>(std::get<icc::lut::Lut>(mft.v).v);
  table.clut.pop_back();  // a table built short
  EXPECT_FALSE(ByteConverter::build(mft, std::span(inputs.data(), 3)));
  table.clut.push_back(0);
  table.xyz_input = true;  // the input matrix mixes channels
  EXPECT_FALSE(ByteConverter::build(mft, std::span(inputs.data(), 3)));
}

// Image decoding: a decode array, short data (missing samples read as 0) and
// the repeated-colour cache the per-colour route keeps must all agree.
TEST(IccBatch, ImageDecodingMatchesPerColourConversion) {
  const char* path = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
  auto p = load(path);
  ASSERT_TRUE(p);
  const ColorSpace space{ColorSpace::ICCBased{4, p}};
  const uint32_t w = 37, h = 23;
  std::mt19937_64 rng(9);
  std::vector<uint8_t> samples(w * h * 4 - 4 * 40 - 3);  // 40 pixels and 3 samples short
  for (auto& v : samples) v = static_cast<uint8_t>(rng() % 6 * 51);  // few colours, many repeats
  const std::vector<float> decode = {1, 0, 0.2f, 0.9f, 0, 1, 0.5f, 0.5f};
  for (const auto& d : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{decode}}) {
    SCOPED_TRACE(d ? "decode array" : "default decode");
    Rgba img = decode_samples(w, h, core::Bytes::copy_of(samples), space, 8, d);
    EXPECT_TRUE(img.truncated);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        float comps[4];
        for (size_t k = 0; k < 4; ++k) {
          const size_t at = (static_cast<size_t>(y) * w + x) * 4 + k;
          const float s = at < samples.size() ? samples[at] : 0.0f;
          const float lo = d ? (*d)[2 * k] : 0.0f, hi = d ? (*d)[2 * k + 1] : 1.0f;
          comps[k] = lo + ((hi - lo) * s) / 255.0f;
        }
        const auto rgb = space.to_rgb(std::span<const float>(comps, 4));
        const auto got = img.at(x, y);
        ASSERT_EQ(got[0], unit_byte(rgb[0])) << x << "," << y;
        ASSERT_EQ(got[1], unit_byte(rgb[1])) << x << "," << y;
        ASSERT_EQ(got[2], unit_byte(rgb[2])) << x << "," << y;
        ASSERT_EQ(got[3], 255);
      }
  }
}

}  // namespace
}  // namespace quorvel::render
