/*
 * Builds small PDF object texts in memory, loads shadings from them and checks the resulting
 * geometry, colours and error messages. The helpers turn object text into a fake source, resolve
 * object 1 as the shading and reduce a failed load to a comparable string. Mesh tests pack
 * vertices byte by byte with /Decode ranges that keep coordinates equal to their bytes, so
 * expected values can be read off the data. A test that needs a function supplies it as object 2,
 * either the shared ramp or its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/function_fake_source.h"
#include "render/color/shading.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;

// /Length is taken from the data itself, so binary payloads holding zeros or line breaks stay
// whole. The dictionary body is passed without its brackets, and callers must leave /Length out of
// it.
std::string stream_obj(int num, const std::string& dict_body, const std::string& data) {
  return std::to_string(num) + " 0 obj << " + dict_body + " /Length " + std::to_string(data.size()) +
         " >> stream\n" + data + "\nendstream endobj\n";
}

// The default reference is why each test numbers its shading object 1. The source ends with this
// call, so tests look only at what the returned result holds.
core::Result<Shading> load_shading(const std::string& objects, const char* obj = "1 0 R") {
  FakeSource src(objects);
  return Shading::load_with(src, FakeSource::parse(obj));
}

// Success gives an empty string and an error of another kind gives a fixed text, so comparing with
// an expected message fails both when a bad shading loads and when it fails for a different sort
// of reason.
std::string shading_error(const core::Result<Shading>& r) {
  if (r) return "";
  auto* o = r.error().get_if<core::err::Other>();
  return o ? o->msg : "other error";
}

// With exponent 1 this is a straight ramp from black to white with three outputs, which suits
// DeviceRGB.
const char* kFn = "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> endobj\n";

TEST(ShadingLoad, ValidationMessages) {
  // Several cases lack more than one entry, so they also pin the order of the checks:
  // /BitsPerCoordinate 7 is reported although /BitsPerComponent and /BitsPerFlag are absent too.
  // An indirect /ShadingType is refused even though it resolves to 2. The bad /Decode has nine
  // numbers where RGB needs ten, a pair each for x, y and three components.
  const std::pair<std::string, const char*> cases[] = {
      {"1 0 obj 5 endobj", "shading is not a dictionary"},
      {"1 0 obj << /ShadingType 2 /Coords [0 0 1 0] /Function 2 0 R >> endobj", "shading has no /ColorSpace"},
      {"1 0 obj << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] >> endobj", "shading has no /Function"},
      {"1 0 obj << /ShadingType 8 /ColorSpace /DeviceRGB >> endobj", "unknown shading type"},
      {"1 0 obj << /ShadingType 3 0 R /ColorSpace /DeviceRGB >> endobj 3 0 obj 2 endobj", "unknown shading type"},
      {"1 0 obj << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1] /Function 2 0 R >> endobj",
       "axial shading /Coords unusable"},
      {"1 0 obj << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 1 0 0] /Function 2 0 R >> endobj",
       "radial shading /Coords unusable"},
      {"1 0 obj << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 -1 0 0 2] /Function 2 0 R >> endobj",
       "radial shading radius negative"},
      {"1 0 obj << /ShadingType 4 /ColorSpace /DeviceRGB >> endobj", "mesh shading carries no stream"},
      {stream_obj(1, "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 7", ""),
       "mesh /BitsPerCoordinate unusable"},
      {stream_obj(1, "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 32", ""),
       "mesh /BitsPerComponent unusable"},
      {stream_obj(1, "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8", ""),
       "mesh /BitsPerFlag unusable"},
      {stream_obj(1,
                  "/ShadingType 4 /ColorSpace [/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceRGB 2 0 R] "
                  "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8",
                  ""),
       "mesh color arity unusable"},
      {stream_obj(1,
                  "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                  "/BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0]",
                  ""),
       "mesh /Decode unusable"},
      {stream_obj(1,
                  "/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                  "/Decode [0 1 0 1 0 1] /VerticesPerRow 1",
                  ""),
       "lattice /VerticesPerRow unusable"},
  };
  for (const auto& [objs, text] : cases) {
    auto r = load_shading(objs + kFn);
    EXPECT_EQ(shading_error(r), text) << objs;
  }
}

TEST(ShadingLoad, GradientEntries) {
  auto r = load_shading(std::string("1 0 obj << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function 2 0 R "
                            "/Domain [1 0] /Extend [true 3 0 R] /BBox [5 6 1 2] /Background [1 0 0] >> endobj "
                            "3 0 obj true endobj ") +
                kFn);
  ASSERT_TRUE(r) << shading_error(r);
  auto* g = std::get_if<Shading::Gradient>(&r->kind);
  ASSERT_TRUE(g);
  // A gradient keeps a descending /Domain as written, so the parameter runs from 1 down to 0.
  EXPECT_EQ(g->t0, 1.0f);
  EXPECT_EQ(g->t1, 0.0f);
  EXPECT_TRUE(g->extend_start);
  EXPECT_FALSE(g->extend_end);  // an indirect true does not count
  ASSERT_TRUE(r->bbox);
  // The box keeps its corners in file order; sorting them would put 1 here.
  EXPECT_EQ((*r->bbox)[0], 5.0f);
  ASSERT_TRUE(r->background);
  EXPECT_EQ(*r->background, (icc::math::Vec3{1, 0, 0}));

  auto one = load_shading(std::string("1 0 obj << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function 2 0 R "
                              "/Extend [true] >> endobj ") +
                  kFn);
  ASSERT_TRUE(one);
  // An /Extend array of one element counts for nothing, not even for the start it does name.
  EXPECT_FALSE(std::get<Shading::Gradient>(one->kind).extend_start);

  auto fb = load_shading(std::string("1 0 obj << /ShadingType 1 /ColorSpace /DeviceRGB /Function 2 0 R /Domain [1 0 0 1] "
                             ">> endobj ") +
                 kFn);
  ASSERT_TRUE(fb);
  auto& f = std::get<Shading::FunctionBased>(fb->kind);
  // Unlike a gradient, a function-based shading does not keep the descending pair 1 0: the x range
  // comes out as 0 to 1. With no /Matrix given, the first matrix entry is 1, as in the identity.
  EXPECT_EQ(f.domain[0], 0.0f);
  EXPECT_EQ(f.domain[1], 1.0f);
  EXPECT_EQ(f.matrix[0], 1.0f);
}

// Takes ints so that values above 127 need no cast at the call, and appends one at a time so that
// zero bytes do not end the string.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Each vertex takes four bytes: flag, x, y, grey. Coordinates equal their bytes, and grey is the
// byte over 255.
const char* kGray8 = "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]";

TEST(ShadingLoad, FreeTrianglesFlags) {
  // Flag byte 4 reads as 0; then continuations 1 and 2; 7 (low bits 3) ends.
  std::string data = bytes({4, 0, 0, 0, 0, 10, 0, 255, 0, 0, 10, 255, 1, 20, 20, 128, 2, 30, 30, 51, 7, 1, 9, 9, 9});
  auto r = load_shading(stream_obj(1, kGray8, data));
  ASSERT_TRUE(r) << shading_error(r);
  auto& t = std::get<Shading::Triangles>(r->kind).triangles;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0][1].x, 10.0f);
  EXPECT_FLOAT_EQ(t[0][2].r, 1.0f);
  // (b, c, new) then (a, c, new).
  EXPECT_EQ(t[1][0].x, 10.0f);
  EXPECT_EQ(t[1][2].x, 20.0f);
  // Flag 2 works on the triangle just before, not on the first one. That was (10,0), (0,10),
  // (20,20), so its a and c give x 10 and 20 ahead of the new 30.
  EXPECT_EQ(t[2][0].x, 10.0f);
  EXPECT_EQ(t[2][1].x, 20.0f);
  EXPECT_EQ(t[2][2].x, 30.0f);
  EXPECT_FLOAT_EQ(t[2][2].r, 0.2f);

  // A continuation flag on the first vertex has no triangle to extend; the load still succeeds,
  // with an empty mesh.
  auto first_one = load_shading(stream_obj(1, kGray8, bytes({1, 0, 0, 0})));
  ASSERT_TRUE(first_one);
  EXPECT_TRUE(std::get<Shading::Triangles>(first_one->kind).triangles.empty());
  // A truncated second vertex drops the unfinished triangle.
  auto cut = load_shading(stream_obj(1, kGray8, bytes({0, 0, 0, 0, 0, 10})));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(std::get<Shading::Triangles>(cut->kind).triangles.empty());
}

TEST(ShadingLoad, WideValuesMapOverTheirSteps) {
  // 32-bit coordinates and 12-bit components, packed without padding.
  std::string data = bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xF0});
  for (int i = 0; i < 2; ++i) data += bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  auto r = load_shading(stream_obj(1,
                           "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 32 /BitsPerComponent 12 "
                           "/BitsPerFlag 8 /Decode [0 100 0 100 0 1]",
                           data));
  ASSERT_TRUE(r) << shading_error(r);
  auto& t = std::get<Shading::Triangles>(r->kind).triangles;
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0][0].x, 100.0f);
  EXPECT_EQ(t[0][0].y, 0.0f);
  EXPECT_FLOAT_EQ(t[0][0].r, 1.0f);
}

// Lattice vertices carry no flag, so each takes three bytes: x, y, grey.
const char* kLattice = "/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/Decode [0 255 0 255 0 1] /VerticesPerRow 3";

TEST(ShadingLoad, LatticeRowsAndLimit) {
  std::string data;
  // Seven vertices make two full rows of three and one left over, which is dropped. Two cells of
  // two triangles give four: the first cell yields vertices 0, 1, 3 and then 1, 3, 4.
  for (int i = 0; i < 7; ++i) data += bytes({i, i, 0});
  auto r = load_shading(stream_obj(1, kLattice, data));
  ASSERT_TRUE(r) << shading_error(r);
  auto& t = std::get<Shading::Triangles>(r->kind).triangles;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0][0].x, 0.0f);
  EXPECT_EQ(t[0][1].x, 1.0f);
  EXPECT_EQ(t[0][2].x, 3.0f);
  EXPECT_EQ(t[1][2].x, 4.0f);

  // Exactly 65536 vertices load and one more fails. Both inputs hold 21845 complete rows, so the
  // limit cannot be counting rows or triangles.
  std::string full(65536 * 3, '\0');
  EXPECT_TRUE(load_shading(stream_obj(1, kLattice, full)));
  EXPECT_EQ(shading_error(load_shading(stream_obj(1, kLattice, full + bytes({0, 0, 0})))), "shading mesh too large");
}

TEST(ShadingLoad, FunctionMeshReadsOneComponent) {
  // This test brings its own object 2, since DeviceCMYK needs four outputs and the shared ramp has
  // three.
  std::string objs = "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >> endobj\n";
  std::string data;
  // With a /Function, a vertex carries one parameter in place of four CMYK components, hence three
  // bytes each and three /Decode pairs. Byte 255 decodes to 1, which selects /C1.
  for (int i = 0; i < 4; ++i) data += bytes({i, i, 255});
  auto r = load_shading(stream_obj(1,
                           "/ShadingType 5 /ColorSpace /DeviceCMYK /Function 2 0 R /BitsPerCoordinate 8 "
                           "/BitsPerComponent 8 /Decode [0 255 0 255 0 1] /VerticesPerRow 2",
                           data) +
                objs);
  ASSERT_TRUE(r) << shading_error(r);
  auto& t = std::get<Shading::Triangles>(r->kind).triangles;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0][0].r, 0.0f);  // t = 1 gives full black
}

TEST(ShadingLoad, CoonsPatchesShareEdges) {
  const char* dict = "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1]";
  std::string data = bytes({0});
  // The twelve points walk the boundary from p00 through p03, p33 and p30, so point 6 is p33, at
  // (60, 61).
  for (int i = 0; i < 12; ++i) data += bytes({i * 10, i * 10 + 1});
  data += bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  // Flag 2 takes one edge and two colours from the patch before, leaving eight points and two
  // colours to read.
  data += bytes({2});
  for (int i = 0; i < 8; ++i) data += bytes({200 + i, 200 + i});
  data += bytes({10, 10, 10, 20, 20, 20});
  auto r = load_shading(stream_obj(1, dict, data));
  ASSERT_TRUE(r) << shading_error(r);
  auto& p = std::get<Shading::Patches>(r->kind).patches;
  ASSERT_EQ(p.size(), 2u);
  // The first patch's p33, p32, p31, p30 become p00..p03 of the second.
  EXPECT_EQ(p[1].p[0][0], p[0].p[3][3]);
  EXPECT_EQ(p[1].p[0][1], p[0].p[3][2]);
  EXPECT_EQ(p[1].p[0][3], p[0].p[3][0]);
  EXPECT_EQ(p[1].c[0], p[0].c[2]);
  EXPECT_EQ(p[1].c[1], p[0].c[3]);
  EXPECT_EQ(p[0].p[3][3][0], 60.0f);
  // A Coons patch laid on a straight grid gets the grid's inner points.
  std::string grid = bytes({0});
  const int pts[12][2] = {{0, 0},  {0, 30},  {0, 60},  {0, 90},  {30, 90}, {60, 90},
                          {90, 90}, {90, 60}, {90, 30}, {90, 0},  {60, 0},  {30, 0}};
  for (auto& q : pts) grid += bytes({q[0], q[1]});
  grid += std::string(12, '\0');
  auto g = load_shading(stream_obj(1, dict, grid));
  ASSERT_TRUE(g);
  auto& gp = std::get<Shading::Patches>(g->kind).patches.at(0);
  // Inner points are derived from the boundary. For x of p11 the standard formula gives (6 * 30 -
  // 2 * 90 + 3 * (90 + 30) - 90) / 9 = 30.
  EXPECT_NEAR(gp.p[1][1][0], 30.0f, 1e-4f);
  EXPECT_NEAR(gp.p[1][1][1], 30.0f, 1e-4f);
  EXPECT_NEAR(gp.p[2][2][0], 60.0f, 1e-4f);
  EXPECT_NEAR(gp.p[1][2][1], 60.0f, 1e-4f);
}

// A tensor patch lists its four inner points (p11, p12, p22, p21) right
// after the twelve boundary points, then the corner colours.
TEST(ShadingLoad, TensorPatchInnerPointsPrecedeColours) {
  const char* dict = "/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1]";
  std::string data = bytes({0});
  for (int i = 0; i < 12; ++i) data += bytes({i * 10, i * 10 + 1});
  // Distinct values show any mix-up: p21 is listed last, so its y is 207, where row-by-row reading
  // would give 205. Colours read too early would start at 200/255 instead of 1.
  data += bytes({200, 201, 202, 203, 204, 205, 206, 207});
  data += bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  auto r = load_shading(stream_obj(1, dict, data));
  ASSERT_TRUE(r) << shading_error(r);
  auto& p = std::get<Shading::Patches>(r->kind).patches;
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].p[1][1][0], 200.0f);
  EXPECT_EQ(p[0].p[1][2][1], 203.0f);
  EXPECT_EQ(p[0].p[2][2][0], 204.0f);
  EXPECT_EQ(p[0].p[2][1][1], 207.0f);
  EXPECT_EQ(p[0].c[0][0], 1.0f);
  EXPECT_EQ(p[0].c[1][1], 1.0f);
  EXPECT_EQ(p[0].c[3][2], 1.0f);
}

}  // namespace
}  // namespace quorvel::render
