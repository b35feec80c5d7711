#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "icc/profile.h"

using namespace quorvel::icc;
using Bytes = std::vector<uint8_t>;

namespace {

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put_sig(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void put_s15(Bytes& b, double v) { put32(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)))); }
void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

Bytes curv(std::vector<uint16_t> entries) {
  Bytes b;
  put_sig(b, "curv");
  put32(b, 0);
  put32(b, static_cast<uint32_t>(entries.size()));
  for (auto e : entries) put16(b, e);
  return b;
}
Bytes para(uint16_t type, std::vector<double> p) {
  Bytes b;
  put_sig(b, "para");
  put32(b, 0);
  put16(b, type);
  put16(b, 0);
  for (double v : p) put_s15(b, v);
  return b;
}
Bytes srgb_curve() { return para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}); }
Bytes xyz(double x, double y, double z) {
  Bytes b;
  put_sig(b, "XYZ ");
  put32(b, 0);
  put_s15(b, x);
  put_s15(b, y);
  put_s15(b, z);
  return b;
}

struct Tag {
  std::string sig;
  Bytes data;
};

Bytes profile(std::string_view space, std::string_view pcs, std::vector<Tag> tags, uint8_t version = 4) {
  Bytes b(128, 0);
  b[8] = version;
  std::memcpy(&b[16], space.data(), 4);
  std::memcpy(&b[20], pcs.data(), 4);
  std::memcpy(&b[36], "acsp", 4);
  put32(b, static_cast<uint32_t>(tags.size()));
  size_t table = b.size();
  b.resize(table + 12 * tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    pad4(b);
    uint32_t off = static_cast<uint32_t>(b.size());
    b.insert(b.end(), tags[i].data.begin(), tags[i].data.end());
    Bytes e;
    put_sig(e, tags[i].sig);
    put32(e, off);
    put32(e, static_cast<uint32_t>(tags[i].data.size()));
    std::memcpy(&b[table + 12 * i], e.data(), 12);
  }
  uint32_t n = static_cast<uint32_t>(b.size());
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(n >> (24 - 8 * k));
  return b;
}

// sRGB colorants adapted to D50, as sRGB profiles carry them.
std::vector<Tag> srgb_matrix(Bytes trc) {
  return {{"rXYZ", xyz(0.4360, 0.2225, 0.0139)}, {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
          {"bXYZ", xyz(0.1431, 0.0606, 0.7141)}, {"rTRC", trc},
          {"gTRC", trc},                         {"bTRC", trc}};
}

// An lut16 table with 3 outputs, identity input/output tables and a 2-point grid.
Bytes mft2(uint8_t inputs, std::vector<uint16_t> clut) {
  Bytes b;
  put_sig(b, "mft2");
  put32(b, 0);
  b.insert(b.end(), {inputs, 3, 2, 0});
  for (int i = 0; i < 9; ++i) put_s15(b, i % 4 == 0 ? 1.0 : 0.0);
  put16(b, 2);
  put16(b, 2);
  for (int i = 0; i < inputs; ++i) put16(b, 0), put16(b, 65535);
  for (auto v : clut) put16(b, v);
  for (int i = 0; i < 3; ++i) put16(b, 0), put16(b, 65535);
  return b;
}

// A lutAtoB with only B curves (and optionally an M-curve offset).
Bytes mab_b_only(bool with_m_offset) {
  Bytes b;
  put_sig(b, "mAB ");
  put32(b, 0);
  b.insert(b.end(), {3, 3, 0, 0});
  put32(b, 32);                     // B curves
  put32(b, 0);                      // matrix
  put32(b, with_m_offset ? 32 : 0);  // M curves
  put32(b, 0);                      // CLUT
  put32(b, 0);                      // A curves
  for (int i = 0; i < 3; ++i) {
    Bytes c = curv({});
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

IccError error_of(const Bytes& b) {
  auto p = parse(b);
  EXPECT_FALSE(p);
  return p ? IccError::Malformed : p.error();
}

}  // namespace

TEST(IccParse, HeaderErrors) {
  Bytes good = profile("GRAY", "XYZ ", {{"kTRC", srgb_curve()}});
  ASSERT_TRUE(parse(good));
  EXPECT_EQ(error_of(Bytes(131, 0)), IccError::Truncated);
  Bytes no_sig = good;
  no_sig[36] = 'x';
  EXPECT_EQ(error_of(no_sig), IccError::MissingSignature);
  EXPECT_EQ(error_of(profile("GRAY", "XYZ ", {{"kTRC", srgb_curve()}}, 5)), IccError::Unsupported);
  Bytes big = good;
  big[0] = 0x7f;
  EXPECT_EQ(error_of(big), IccError::Truncated);
  EXPECT_EQ(error_of(profile("ABCD", "XYZ ", {})), IccError::Unsupported);
  EXPECT_EQ(error_of(profile("GRAY", "RGB ", {{"kTRC", srgb_curve()}})), IccError::Unsupported);
  Bytes many = good;
  many[131] = 200;
  EXPECT_EQ(error_of(many), IccError::Malformed);
  EXPECT_EQ(display(IccError::Truncated), "truncated ICC profile");
  EXPECT_EQ(display(IccError::Malformed), "malformed ICC profile structure");
  // A longer buffer than the header's size is accepted.
  Bytes longer = good;
  longer.resize(longer.size() + 100);
  EXPECT_TRUE(parse(longer));
}

TEST(IccParse, ShapesAndKinds) {
  auto gray22 = parse(profile("GRAY", "XYZ ", {{"kTRC", curv({0x0233})}}));
  ASSERT_TRUE(gray22);
  EXPECT_EQ(gray22->kind, ProfileKind::Transform);
  EXPECT_TRUE(std::holds_alternative<Gray>(gray22->pipeline.v));
  auto gray_srgb = parse(profile("GRAY", "XYZ ", {{"kTRC", srgb_curve()}}));
  ASSERT_TRUE(gray_srgb);
  EXPECT_EQ(gray_srgb->kind, ProfileKind::GrayIdentity);

  auto rgb = parse(profile("RGB ", "XYZ ", srgb_matrix(srgb_curve())));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->kind, ProfileKind::RgbIdentity);
  EXPECT_EQ(rgb->channels, 3u);

  std::vector<uint16_t> clut;
  for (int i = 0; i < 8; ++i) clut.insert(clut.end(), {0x8000, 0x8000, 0x8000});
  auto g18 = srgb_matrix(curv({0x01CD}));
  auto with_lut = g18;
  with_lut.push_back({"A2B0", mft2(3, clut)});
  auto l = parse(profile("RGB ", "XYZ ", with_lut));
  ASSERT_TRUE(l);
  EXPECT_TRUE(std::holds_alternative<lut::Lut>(l->pipeline.v));
  auto m = parse(profile("RGB ", "XYZ ", g18));
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::holds_alternative<MatrixTrc>(m->pipeline.v));
  EXPECT_EQ(m->kind, ProfileKind::Transform);

  EXPECT_EQ(error_of(profile("RGB ", "Lab ", srgb_matrix(srgb_curve()))), IccError::Unsupported);
  std::vector<uint16_t> clut3(24, 0);
  EXPECT_EQ(error_of(profile("CMYK", "Lab ", {{"A2B0", mft2(3, clut3)}})), IccError::Malformed);

  // An M-curve offset without a matrix makes the table unusable; the
  // matrix candidate is then used.
  auto bad_mab = g18;
  bad_mab.push_back({"A2B0", mab_b_only(true)});
  auto bm = parse(profile("RGB ", "XYZ ", bad_mab));
  ASSERT_TRUE(bm);
  EXPECT_TRUE(std::holds_alternative<MatrixTrc>(bm->pipeline.v));
  auto ok_mab = parse(profile("RGB ", "XYZ ", {{"A2B0", mab_b_only(false)}}));
  ASSERT_TRUE(ok_mab);
  EXPECT_TRUE(std::holds_alternative<lut::Lut>(ok_mab->pipeline.v));

  // A tag running past the end is absent.
  Bytes past = profile("GRAY", "XYZ ", {{"kTRC", srgb_curve()}});
  past[132 + 11] = 0xff;
  EXPECT_EQ(error_of(past), IccError::Unsupported);
}

TEST(IccCurve, ParseAndEval) {
  std::vector<uint16_t> big(4097);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint16_t>(i * 16);
  auto c = curve::Curve::parse(curv(big));
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<curve::Table>(c->first.v).values.size(), 4097u);
  EXPECT_EQ(c->second, 12u + 2 * 4097);
  auto bad = para(5, {1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(curve::Curve::parse(bad).error(), IccError::Malformed);
  EXPECT_EQ(curve::Curve::parse(para(4, {1})).error(), IccError::Truncated);
  EXPECT_EQ(curve::Curve::parse(curv({1, 2, 3})).value().second, 18u);
  Bytes short_curv = curv({1, 2, 3});
  short_curv.pop_back();
  EXPECT_EQ(curve::Curve::parse(short_curv).error(), IccError::Truncated);

  auto id = curve::Curve::parse(curv({0, 65535}))->first;
  struct Case {
    float in, want;
  } cases[] = {{0.3f, 0.3f}, {-1.0f, 0.0f}, {2.0f, 1.0f}, {NAN, 0.0f}, {INFINITY, 0.0f}};
  for (auto k : cases) EXPECT_NEAR(id.eval(k.in), k.want, 1e-6f) << k.in;
  auto p1 = curve::Curve::parse(para(1, {1, 1, -0.5}))->first;
  EXPECT_EQ(p1.eval(0.25f), 0.0f);
  EXPECT_NEAR(p1.eval(0.75f), 0.25f, 1e-6f);
}

TEST(IccEval, ClutAndConnectionSpace) {
  std::vector<uint16_t> v1 = {0, 0, 0, 65535, 65535, 65535};
  uint32_t g1[] = {2};
  float x[] = {0.3f};
  auto r = lut::clut_interp(v1, g1, x);
  for (float c : r) EXPECT_NEAR(c, 0.3f, 1e-6f);
  // 2 by 2: the first input selects between the pairs (0,1) and (2,3).
  std::vector<uint16_t> v2 = {0, 0, 0, 0, 0, 0, 65535, 65535, 65535, 65535, 65535, 65535};
  uint32_t g2[] = {2, 2};
  float x2[] = {0.25f, 0.9f};
  EXPECT_NEAR(lut::clut_interp(v2, g2, x2)[0], 0.25f, 1e-6f);

  auto to_srgb = math::xyz_to_linear_srgb(math::kD50);
  auto white = [&](math::Vec3 o, uint8_t pcs) {
    auto w = lut::finish(o, pcs, to_srgb);
    for (float c : w) EXPECT_NEAR(c, 1.0f, 2e-3f) << int(pcs);
  };
  white({0xFF00 / 65535.0f, 0x8000 / 65535.0f, 0x8000 / 65535.0f}, lut::PcsLab16);
  white({1.0f, 128 / 255.0f, 128 / 255.0f}, lut::PcsLab8);
  const float k = 1.999969482421875f;
  white({0.9642f / k, 1.0f / k, 0.8249f / k}, lut::PcsXyz);

  // A whole lut16 Lab profile with a constant white table.
  std::vector<uint16_t> clut;
  for (int i = 0; i < 8; ++i) clut.insert(clut.end(), {0xFF00, 0x8000, 0x8000});
  auto p = parse(profile("RGB ", "Lab ", {{"A2B0", mft2(3, clut)}}));
  ASSERT_TRUE(p);
  float in[] = {0.2f, 0.4f, 0.6f};
  for (float c : p->pipeline.eval(in)) EXPECT_NEAR(c, 1.0f, 2e-3f);
}

TEST(IccMath, AdaptationAndProbes) {
  math::Vec3 d65 = {0.9504559270516716f, 1.0f, 1.0890577507598784f};
  auto m = math::xyz_to_linear_srgb(d65);
  float want[9] = {3.2409699f, -1.5373832f, -0.4986108f, -0.9692436f, 1.8759675f,
                   0.0415551f, 0.0556301f,  -0.2039770f, 1.0569715f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 1e-5f) << i;
  auto d50 = math::xyz_to_linear_srgb(math::kD50);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(d50[r * 3] * 0.9642f + d50[r * 3 + 1] + d50[r * 3 + 2] * 0.8249f, 1.0f, 1e-5f);
  Pipeline g22{Gray{curve::Curve::parse(para(0, {2.2}))->first}};
  EXPECT_FALSE(probes_identity(g22, 1));
  Pipeline srgb{Gray{curve::Curve::parse(srgb_curve())->first}};
  EXPECT_TRUE(probes_identity(srgb, 1));
}

// Under a Lab connection space a gray tone curve gives L* / 100: the
// identity curve at 0.5 is L* 50, luminance 0.1842, sRGB 0.4663, not the
// 0.7354 that reading the curve as luminance would give.
TEST(IccEval, GrayCurveUnderLabGivesLightness) {
  auto lab = parse(profile("GRAY", "Lab ", {{"kTRC", curv({})}}));
  ASSERT_TRUE(lab);
  float half[1] = {0.5f};
  EXPECT_NEAR(lab->pipeline.eval(half)[0], 0.4663f, 0.0005f);
  auto xyz = parse(profile("GRAY", "XYZ ", {{"kTRC", curv({})}}));
  ASSERT_TRUE(xyz);
  EXPECT_NEAR(xyz->pipeline.eval(half)[1], 0.7354f, 0.0005f);
  float white[1] = {1.0f};
  EXPECT_NEAR(lab->pipeline.eval(white)[2], 1.0f, 1e-5f);
}
