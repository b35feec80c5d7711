// Page images at their own size: PageImage and the Page methods
// extract_images and thumbnail_image.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "py/document.h"
#include "render/encode/encode.h"
#include "render/raster/pixmap.h"

namespace quorvel::py {

struct PyPageImage {
  nanobind::bytes data;  // made once; `data` hands out this same object
  uint32_t width = 0;
  uint32_t height = 0;
};

struct EncodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  core::ByteVec png;
};

// PNG at the level, in order; each pixmap released once encoded. The first
// encoder failure is the result. Touches no Python object.
core::Result<std::vector<EncodedImage>> encode_page_images(std::vector<render::Pixmap> images,
                                                           render::PngCompression level);
// New PageImage objects in the same order (interpreter lock held).
nanobind::list page_images_from(std::vector<EncodedImage> images);

// The compression argument of extract_images and thumbnail_image.
render::PngCompression compression_arg(nanobind::handle h);
// The one thumbnail image, None when nothing decoded (lock held).
nanobind::object first_image_or_none(core::Result<std::vector<EncodedImage>> encoded);

void register_page_image_class(nanobind::module_& m);
void add_page_image_methods(nanobind::class_<PyPage>& page);

}  // namespace quorvel::py
