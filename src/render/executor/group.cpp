// Transparency groups and soft masks: what a finished mask group becomes.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

raster::Mask mask_from_group(const Pixmap& group, bool luminosity, const std::array<std::uint8_t, 256>* transfer) {
  raster::Mask m;
  m.canvas_width = m.width = group.width;
  m.canvas_height = m.height = group.height;
  const std::size_t n = std::size_t{group.width} * group.height;
  m.data.assign(n, 0);
  for (std::size_t i = 0; i < n && 4 * i + 3 < group.data.size(); ++i) {
    const std::uint8_t* p = &group.data[4 * i];
    std::uint32_t v = p[3];
    if (luminosity) {
      const std::uint32_t y = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
      v = y * p[3] / 255u;
    }
    m.data[i] = transfer ? (*transfer)[v] : static_cast<std::uint8_t>(v);
  }
  return m;
}

}  // namespace quorvel::render::executor
