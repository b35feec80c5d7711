// _quorvel_test_hooks: the binding layer's shared helpers that no public
// method reaches yet, exposed to tests/py only (never installed).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "py/options.h"

namespace nb = nanobind;
using namespace nb::literals;

NB_MODULE(_quorvel_test_hooks, m) {
  using namespace quorvel;
  m.def("png_compression_from_str",
        [](const std::string& text) { return static_cast<int>(py::png_compression_from_str(text)); }, "text"_a);
  m.def(
      "image_format_from_str",
      [](const std::string& format, const std::string& compression, int64_t quality) -> nb::tuple {
        render::ImageFormat f = py::image_format_from_str(format, compression, quality);
        return std::visit(
            [](const auto& v) -> nb::tuple {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, render::ImageFormat::Png>) {
                return nb::make_tuple("png", static_cast<int>(v.level));
              } else if constexpr (std::is_same_v<T, render::ImageFormat::Jpeg>) {
                return nb::make_tuple("jpeg", static_cast<int>(v.quality));
              } else if constexpr (std::is_same_v<T, render::ImageFormat::Ppm>) {
                return nb::make_tuple("ppm");
              } else {
                return nb::make_tuple("bmp");
              }
            },
            f.value);
      },
      "format"_a, "compression"_a, "quality"_a);
}
