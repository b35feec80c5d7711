// The page's images as pictures of their own: Page.extract_images and
// Page.thumbnail_image, with the PageImage class they return. The thumbnail
// as written is a catalogue record (Page.thumbnail).
#include "py/page_images.h"

#include <nanobind/stl/string.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "py/errors.h"
#include "py/module.h"
#include "py/options.h"
#include "render/extract/extract.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {

// Takes a bare handle so that a wrong type gets this message with the argument's name; the
// accepted words are left to the shared parser.
render::PngCompression compression_arg(nb::handle h) {
  if (!PyUnicode_Check(h.ptr())) {
    std::string msg = std::string("argument 'compression': expected str, not ") + nb::type_name(h.type()).c_str();
    throw nb::type_error(msg.c_str());
  }
  return png_compression_from_str(nb::cast<std::string>(h));
}

namespace {

// Encoding reports failure as a value because it runs without the interpreter lock; here, with the
// lock held again, it becomes a Python exception.
nb::list images_or_raise(core::Result<std::vector<EncodedImage>> encoded) {
  if (!encoded) throw pdf_err(encoded.error());
  return page_images_from(std::move(*encoded));
}

}  // namespace

// An encoder failure raises; only an empty list turns into None.
nb::object first_image_or_none(core::Result<std::vector<EncodedImage>> encoded) {
  nb::list list = images_or_raise(std::move(encoded));
  if (list.size() == 0) return nb::none();
  return list[0];
}

namespace {

using Encoded = core::Result<std::vector<EncodedImage>>;

nb::list extract_images(PyPage& page, nb::handle compression) {
  // Read before the lock is released, since it inspects a Python object; a bad value also fails
  // before any image is decoded.
  const render::PngCompression level = compression_arg(compression);
  // The lambda limits how long the lock is released: its result is complete before its locals are
  // destroyed, and the Python objects are built only after it returns.
  Encoded encoded = [&] {
    ReleasedLock release;
    // Declared outside the inner block so that the decoded images outlive the document they came
    // from, which is gone before the slower encoding starts.
    render::extract::ExtractedImages found;
    {
      core::ShelvedDocument own(&page.shared->shelf, page.seed);
      found = render::extract::extract_page_images(own.doc(), page.rec());
    }
    return encode_page_images(std::move(found.images), level);
  }();
  return images_or_raise(std::move(encoded));
}

nb::object thumbnail_image(PyPage& page, nb::handle compression) {
  const render::PngCompression level = compression_arg(compression);
  Encoded encoded = [&] {
    ReleasedLock release;
    // Works on a document of its own made from a clone of the page's seed, where extract_images
    // goes through the shared shelf.
    core::Document own = core::Document::from_seed(page.seed.clone());
    std::vector<render::Pixmap> images;
    // Leaves zero or one image in the vector. No thumbnail means an empty vector, which encodes to
    // an empty list and reaches Python as None.
    if (auto thumb = render::extract::page_thumbnail(own, page.rec())) images.push_back(std::move(*thumb));
    return encode_page_images(std::move(images), level);
  }();
  return first_image_or_none(std::move(encoded));
}

}  // namespace

core::Result<std::vector<EncodedImage>> encode_page_images(std::vector<render::Pixmap> images,
                                                           render::PngCompression level) {
  std::vector<EncodedImage> out;
  out.reserve(images.size());
  for (render::Pixmap& p : images) {
    auto png = p.encode_png_with(level);
    // One failure discards the images already encoded; the caller gets the error and no partial
    // list.
    if (!png) return core::fail(png.error());
    // The dimensions are read here, before the pixmap is replaced by an empty one below.
    out.push_back(EncodedImage{p.width, p.height, std::move(*png)});
    p = render::Pixmap();  // released once encoded
  }
  return out;
}

nb::list page_images_from(std::vector<EncodedImage> images) {
  nb::list list;
  for (EncodedImage& e : images) {
    // The bytes object makes its own copy of the PNG data, so it does not depend on the vector
    // afterwards.
    nb::bytes data(reinterpret_cast<const char*>(e.png.data()), e.png.size());
    e.png = {};
    list.append(nb::cast(PyPageImage{std::move(data), e.width, e.height}));
  }
  return list;
}

// Has to run before page_images_from is used, because nanobind can cast a PyPageImage only once
// its type is bound. The class is final, so Python code cannot derive from it.
void register_page_image_class(nb::module_& m) {
  auto cls = nb::class_<PyPageImage>(m, "PageImage",
                                     "One embedded image extracted from a page: PNG-encoded pixels at the\n"
                                     "image's own native dimensions, straight alpha, `/SMask` applied.",
                                     nb::is_final());
  cls.def_prop_ro(
         "width", [](const PyPageImage& i) { return i.width; }, "Native pixel width of the embedded image.")
      .def_prop_ro(
          "height", [](const PyPageImage& i) { return i.height; }, "Native pixel height of the embedded image.")
      .def_prop_ro(
          "data", [](const PyPageImage& i) { return i.data; }, "The image re-encoded as PNG (RGBA8).")
      .def("__repr__", [](const PyPageImage& i) {
        return "PageImage(width=" + std::to_string(i.width) + ", height=" + std::to_string(i.height) + ")";
      });
  add_export(m, "PageImage", cls);
}

// The default is passed as a Python string and goes through compression_arg like a value the
// caller gives.
void add_page_image_methods(nb::class_<PyPage>& page) {
  page.def("extract_images", &extract_images, "compression"_a = "default",
           "extract_images($self, compression=\"default\")\n--\n\n"
           "Every image the page draws, decoded at its native pixel size and re-encoded\n"
           "as PNG, in drawing order: an image drawn twice is listed twice; stencil masks\n"
           "(`/ImageMask true`) are not images and are skipped; undecodable content\n"
           "contributes nothing.")
      .def("thumbnail_image", &thumbnail_image, "compression"_a = "default",
           "thumbnail_image($self, compression=\"default\")\n--\n\n"
           "The page's thumbnail decoded at its own size and PNG-encoded; None for a page\n"
           "without one or whose thumbnail will not decode.");
}

}  // namespace quorvel::py
