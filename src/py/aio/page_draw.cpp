// AsyncPage's drawing coroutines: render, render_reporting, thumbnail,
// thumbnail_image, extract_images and images. Each takes its Page twin's
// arguments through the twin's own readers, at the call, and runs the
// twin's engine readers over the call's object source. No render cache is
// attached: the fonts and colour profiles a render parses live as long as
// the call, and only the document's own caches are shared between calls.
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/thumbnail.h"
#include "core/oc.h"
#include "py/aio/call.h"
#include "py/page_images.h"
#include "py/records/document.h"
#include "py/records/record.h"
#include "py/render.h"
#include "py/spans.h"
#include "render/extract/extract.h"
#include "render/render.h"
#include "text/extract/walk.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// The document's state for viewing, read afresh by every call.
std::shared_ptr<const core::oc::OcState> view_state(AioCall& call) {
  // The state is moved into a shared_ptr because the render options keep it in that form; a null
  // pointer stands for a document that gave no state. Passing the call's stop ties this read to
  // the same cancellation as the rest of the call.
  if (auto oc = call.doc().oc_state(call.stop())) return std::make_shared<const core::oc::OcState>(std::move(*oc));
  return nullptr;
}

// What the worker hands to the conversion. An encoder failure stays inside encoded as a value,
// since it becomes a Python exception later, in the conversion. The warnings are plain strings of
// their own, so they outlive the report they were taken from.
struct Drawn {
  core::Result<core::ByteVec> encoded;
  std::vector<std::string> warnings;
};

// The render and its encoding; an encoder failure raises PdfError from the
// conversion, as the twin raises it.
nb::object render_call(PyAsyncPage& self, nb::handle scale, nb::handle fonts, nb::handle font_dir,
                       nb::handle compression, nb::handle format, nb::handle quality, bool reporting) {
  // Reading the arguments before aio_read means a bad one raises from the method call itself, not
  // from the await. The work then runs on plain C++ values and touches no Python handles.
  RenderArgs args = render_args(scale, fonts, font_dir, compression, format, quality, nullptr);
  return aio_read(
      self.doc,
      [page = self.page, args = std::move(args), reporting](AioCall& call) {
        // The captured args are const inside the lambda, so the options are copied before this
        // call's optional-content state is set on them.
        render::RenderOptions options = args.options;
        options.oc = view_state(call);
        render::RenderResult r = render::render_page_reporting_with(call.source(), page, options, args.scale);
        // encoded starts as an empty success because Result needs some value before the encoder
        // has run; the encoder's own result replaces it below.
        Drawn out{core::ByteVec{}, {}};
        if (reporting) out.warnings = r.report.warnings();
        // The report is released before encoding starts, so the warnings have to be taken from it
        // first. Encoding needs just the canvas.
        r.report = {};
        out.encoded = r.canvas.encode(args.format);
        return out;
      },
      [reporting](Drawn&& d) -> nb::object {
        // This comes before the tuple is built, so a failed encode raises here and the caller of
        // render_reporting gets no warnings either.
        nb::bytes data = encoded_bytes(d.encoded);
        if (!reporting) return data;
        return nb::make_tuple(data, warning_lines(d.warnings));
      });
}

}  // namespace

// In these definitions .none() lets an explicit None past nanobind to the argument readers, even
// where the default is a number or a string. The coroutines capture the page by value, so their
// work does not depend on the Python page object staying alive.
void bind_aio_page_draw(nb::class_<PyAsyncPage>& cls) {
  cls.def(
         "render",
         [](PyAsyncPage& self, nb::handle scale, nb::handle fonts, nb::handle font_dir, nb::handle compression,
            nb::handle format, nb::handle quality) {
           return render_call(self, scale, fonts, font_dir, compression, format, quality, false);
         },
         "scale"_a.none() = 1.0, "fonts"_a.none() = nb::none(), "font_dir"_a.none() = nb::none(), "compression"_a.none() = "default",
         "format"_a.none() = "png", "quality"_a.none() = 90,
         "render($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", "
         "quality=90)\n--\n\n"
         "Awaitable: the page rasterised and encoded as `Page.render` does it, with the\n"
         "same arguments, checked at the call. The fonts and colour profiles it needs\n"
         "are read for this call alone.")
      .def(
          "render_reporting",
          [](PyAsyncPage& self, nb::handle scale, nb::handle fonts, nb::handle font_dir, nb::handle compression,
             nb::handle format, nb::handle quality) {
            return render_call(self, scale, fonts, font_dir, compression, format, quality, true);
          },
          "scale"_a.none() = 1.0, "fonts"_a.none() = nb::none(), "font_dir"_a.none() = nb::none(), "compression"_a.none() = "default",
          "format"_a.none() = "png", "quality"_a.none() = 90,
          "render_reporting($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", "
          "format=\"png\", quality=90)\n--\n\n"
          "Awaitable: as `render`, a tuple of the encoded image and the warnings, one\n"
          "line per distinct piece of content the render had to drop.")
      .def(
          "thumbnail",
          [](PyAsyncPage& self) {
            // This work takes the object source directly instead of the AioCall, since the lookup
            // needs neither the document nor the stop, just the page's dictionary.
            return aio_read(
                self.doc, [page = self.page](aio::AsyncObjectSource& src) { return core::thumbnail_with(src, page.dict); },
                [](std::optional<core::Thumbnail>&& t) -> nb::object {
                  return t ? instance(PyThumbnail{std::move(*t)}) : nb::none();
                });
          },
          "thumbnail($self)\n--\n\n"
          "Awaitable: the page's thumbnail image as written; None for a page without one.")
      .def(
          "thumbnail_image",
          [](PyAsyncPage& self, nb::handle compression) {
            // Checked ahead of aio_read, so a bad compression value raises at the call even for a
            // page that has no thumbnail.
            const render::PngCompression level = compression_arg(compression);
            return aio_read(
                self.doc,
                [page = self.page, level](aio::AsyncObjectSource& src) {
                  // The vector holds one image or none, which lets a single thumbnail go through
                  // the same encoder as extract_images. Left empty, it comes out of the conversion
                  // as None.
                  std::vector<render::Pixmap> images;
                  if (auto thumb = render::extract::page_thumbnail_with(src, page)) images.push_back(std::move(*thumb));
                  return encode_page_images(std::move(images), level);
                },
                [](std::vector<EncodedImage>&& e) { return first_image_or_none(std::move(e)); });
          },
          "compression"_a.none() = "default",
          "thumbnail_image($self, compression=\"default\")\n--\n\n"
          "Awaitable: the page's thumbnail decoded at its own size and PNG-encoded; None\n"
          "for a page without one or whose thumbnail will not decode.")
      .def(
          "extract_images",
          [](PyAsyncPage& self, nb::handle compression) {
            const render::PngCompression level = compression_arg(compression);
            return aio_read(
                self.doc,
                [page = self.page, level](aio::AsyncObjectSource& src) {
                  // Just the images go on to the encoder. Decoding and encoding both happen in the
                  // work, which leaves the conversion nothing but Python objects to build.
                  render::extract::ExtractedImages found = render::extract::extract_page_images_with(src, page);
                  return encode_page_images(std::move(found.images), level);
                },
                [](std::vector<EncodedImage>&& e) { return page_images_from(std::move(e)); });
          },
          "compression"_a.none() = "default",
          "extract_images($self, compression=\"default\")\n--\n\n"
          "Awaitable: every image the page draws, decoded at its native size and\n"
          "PNG-encoded, in drawing order, as `Page.extract_images` gives them.")
      .def(
          "images",
          [](PyAsyncPage& self) {
            return aio_read(
                self.doc,
                [page = self.page](AioCall& call) {
                  // page_images_with receives a raw pointer to this state, so the shared_ptr has
                  // to stay in scope until the walk returns. Without a state the pointer passed is
                  // null.
                  const std::shared_ptr<const core::oc::OcState> oc = view_state(call);
                  return text::extract::page_images_with(call.source(), page, page.index, nullptr, oc.get(),
                                                         fill_spaces())
                      .images;
                },
                [](std::vector<text::PlacedImage>&& images) { return placed_image_list(images); });
          },
          "images($self)\n--\n\n"
          "Awaitable: where the page draws each image, in drawing order, without\n"
          "decoding any; images that optional content turns off are left out.");
}

}  // namespace quorvel::py
