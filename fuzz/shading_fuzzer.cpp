// Shading loading and painting: mesh data of types 4 to 7 under layouts
// picked by the first bytes, and shading or colour-space objects parsed from
// the input, all painted onto a small canvas.
#include <cstddef>
#include <cstdint>

#include "core/parser.h"
#include "render/color/color.h"
#include "render/color/shading.h"

using namespace quorvel;

namespace {

// Direct objects only: references resolve to null, streams are unfiltered.
class DirectSource final : public core::ObjectSource {
 public:
  core::Result<core::Object> get(core::ObjRef) override { return core::Object(); }
  core::Result<core::Object> resolve(const core::Object& o) override {
    return o.as_ref() ? core::Object() : o;
  }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override { return s.data; }
};

// Paints with every mesh row kernel the processor has; they must agree.
void paint(const render::Shading& s) {
  // The off-diagonal terms tilt the mesh against the pixel grid, so its edges cross canvas rows at
  // changing offsets.
  core::Matrix m{0.5f, 0.1f, -0.1f, 0.5f, 2.0f, 3.0f};
  render::raster::Mask mask;
  mask.canvas_width = mask.canvas_height = 48;
  // The mask covers columns 5 to 41 and rows 7 to 36 of the 48 by 48 canvas, leaving uncovered
  // pixels on all sides. Its width of 37 is 5 more than a multiple of both 8 and 16, so a wide
  // kernel also has a remainder to handle.
  mask.x = 5, mask.y = 7, mask.width = 37, mask.height = 30;
  mask.data.resize(size_t{mask.width} * mask.height);
  // Coverage repeats 0, 128, 0, 64, 192: the factor 4 gives 256, which the cast wraps to 0. Full
  // coverage of 255 does not occur.
  for (size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = static_cast<uint8_t>(i * 37 % 5 * 64);
  render::Pixmap first;
  for (render::Lanes lanes : {render::Lanes::One, render::Lanes::Eight, render::Lanes::Sixteen}) {
    // Each kernel starts from a fresh canvas and paints four times onto it, so a difference in an
    // early pass also feeds the later blends before the single comparison.
    render::Pixmap canvas(48, 48, 255);
    s.paint(canvas, nullptr, m, render::raster::BlendMode::Normal, 1.0f, lanes);
    s.paint(canvas, nullptr, m, render::raster::BlendMode::Normal, 0.7f, lanes);
    s.paint(canvas, nullptr, m, render::raster::BlendMode::Multiply, 1.0f, lanes);
    s.paint(canvas, &mask, m, render::raster::BlendMode::Normal, 1.0f, lanes);
    if (first.empty()) {
      // The Lanes::One result becomes the reference for the wider kernels.
      first = std::move(canvas);
    } else if (canvas.data != first.data) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  DirectSource src;
  static const int64_t kCoord[] = {1, 2, 4, 8, 12, 16, 24, 32};
  static const int64_t kComp[] = {1, 2, 4, 8, 12, 16, 8, 8};
  static const char* kSpaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "Lab"};
  core::Stream mesh;
  core::Dict& d = mesh.dict;
  // A first byte of 0x0B gives type 4 + 3 = 7 and, from the next two bits, DeviceCMYK.
  d.insert(core::Name("ShadingType"), core::Object(int64_t{4 + (data[0] & 3)}));
  d.insert(core::Name("ColorSpace"), core::Object::name(kSpaces[(data[0] >> 2) & 3]));
  d.insert(core::Name("BitsPerCoordinate"), core::Object(kCoord[data[1] & 7]));
  d.insert(core::Name("BitsPerComponent"), core::Object(kComp[(data[1] >> 3) & 7]));
  // The top two bits, taken modulo 3, give 2, 4, 8 and again 2 bits per flag.
  d.insert(core::Name("BitsPerFlag"), core::Object(int64_t{2} << ((data[1] >> 6) % 3)));
  d.insert(core::Name("VerticesPerRow"), core::Object(int64_t{2 + (data[2] & 15)}));
  core::Array decode;
  // Two coordinate pairs of 0 to 100, then four component pairs of 0 to 1, enough for DeviceCMYK.
  for (int i = 0; i < 12; ++i) decode.push_back(core::Object(i < 4 ? 100.0 * (i & 1) : double(i & 1)));
  d.insert(core::Name("Decode"), core::Object(std::move(decode)));
  mesh.data = core::Bytes::copy_of(core::ByteSpan(data + 3, size - 3));
  if (auto s = render::Shading::load_with(src, core::Object(std::move(mesh)))) paint(*s);

  // The same bytes as a shading or colour-space object.
  auto bytes = core::Bytes::copy_of(core::ByteSpan(data, size));
  core::Parser p(bytes);
  auto obj = p.parse_object(core::NoResolve::instance());
  if (!obj) return 0;
  render::ColorSpace cs = render::ColorSpace::parse_with(src, *obj, nullptr);
  // The out-of-range 2.0 and -1.0 come fifth and sixth, so a space with up to four components
  // reads only values within 0 to 1.
  float comps[8] = {0.1f, 0.9f, 0.5f, 0.3f, 2.0f, -1.0f, 0.0f, 1.0f};
  (void)cs.to_rgb(comps);
  if (auto s = render::Shading::load_with(src, *obj)) paint(*s);
  return 0;
}
