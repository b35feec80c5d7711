// Page rendering from Python: Page.render and Page.render_reporting. The
// work runs with the interpreter lock released, on a document of the call's
// own kept between calls, so that the shared document's lock stays free.
#include "py/render.h"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/numeric.h"
#include "core/parallel.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/options.h"
#include "render/encode/encode.h"
#include "render/render.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

[[noreturn]] void argument_type_error(const char* name, const char* expected, nb::handle got) {
  std::string msg = std::string("argument '") + name + "': expected " + expected + ", not " +
                    nb::type_name(got.type()).c_str();
  throw nb::type_error(msg.c_str());
}

float scale_arg(nb::handle h) {
  double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    argument_type_error("scale", "a number", h);
  }
  return core::narrow_f32(v);
}

std::optional<std::string> optional_str_arg(nb::handle h, const char* name) {
  if (h.is_none()) return std::nullopt;
  if (!PyUnicode_Check(h.ptr())) argument_type_error(name, "str or None", h);
  return nb::cast<std::string>(h);
}

std::string str_arg(nb::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr())) argument_type_error(name, "str", h);
  return nb::cast<std::string>(h);
}

int64_t quality_arg(nb::handle h) {
  if (!PyLong_Check(h.ptr())) argument_type_error("quality", "int", h);
  long long v = PyLong_AsLongLong(h.ptr());
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    throw nb::type_error("argument 'quality': the int does not fit in 64 bits");
  }
  return v;
}

struct Rendered {
  core::Result<core::ByteVec> encoded;
  std::vector<std::string> warnings;
  nb::object direct;  // the PPM file, written straight into its bytes object
};

// Each thread's last canvas memory, handed to its next render: fresh memory
// for every page would be cleared by the kernel first. Larger canvases are
// given back.
constexpr std::size_t kKeptCanvasBytes = std::size_t{64} << 20;
thread_local std::vector<std::uint8_t> kept_canvas;

// Steps 4 to 8 of a render, with the interpreter lock released. A PPM goes
// straight into a bytes object made beforehand for the canvas size, which
// no other thread can see until it is returned.
Rendered render_released(PyPage& page, const render::RenderOptions& options, float scale,
                         const render::ImageFormat& format) {
  Rendered out{core::ByteVec{}, {}, nb::object()};
  std::size_t direct_size = 0;
  if (std::holds_alternative<render::ImageFormat::Ppm>(format.value)) {
    const render::CanvasSize size =
        render::canvas_size(page.rec().crop_box, page.rec().rotation, render::effective_scale(scale));
    direct_size = render::ppm_size(size.width, size.height);
    out.direct = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(direct_size)));
    if (!out.direct.is_valid()) throw nb::python_error();
  }
  ReleasedLock release;
  render::RenderResult result;
  const bool direct = out.direct.is_valid();
  const std::span<std::uint8_t> file =
      direct ? std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.direct.ptr())),
                                       direct_size)
             : std::span<std::uint8_t>();
  {
    core::ShelvedDocument own(&page.shared->shelf, page.seed);
    render_gate();
    result = render::render_page_reporting(own.doc(), page.rec(), options, scale, std::move(kept_canvas), file);
  }
  out.warnings = result.report.warnings();
  if (direct && render::ppm_size(result.canvas.width, result.canvas.height) == direct_size) {
    render::write_ppm(result.canvas, file);
  } else {
    out.direct = nb::object();
    out.encoded = result.canvas.encode(format);
  }
  if (result.canvas.data.capacity() <= kKeptCanvasBytes) kept_canvas = std::move(result.canvas.data);
  return out;
}

}  // namespace

RenderArgs render_args(nb::handle scale, nb::handle fonts, nb::handle font_dir, nb::handle compression,
                       nb::handle format, nb::handle quality, std::shared_ptr<render::RenderCache> cache) {
  const float s = scale_arg(scale);
  const std::optional<std::string> fonts_text = optional_str_arg(fonts, "fonts");
  const std::optional<std::string> dir_text = optional_str_arg(font_dir, "font_dir");
  const std::string compression_text = str_arg(compression, "compression");
  const std::string format_text = str_arg(format, "format");
  const int64_t q = quality_arg(quality);
  render::RenderOptions options = resolve_render_options(fonts_text, dir_text, s);
  options.render_cache = std::move(cache);
  return RenderArgs{s, std::move(options), image_format_from_str(format_text, compression_text, q)};
}

nb::bytes encoded_bytes(const core::Result<core::ByteVec>& encoded) {
  if (!encoded) throw pdf_err(encoded.error());
  return nb::bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
}

nb::list warning_lines(const std::vector<std::string>& warnings) {
  nb::list lines;
  for (const std::string& w : warnings) lines.append(nb::str(w.c_str(), w.size()));
  return lines;
}

namespace {

Rendered render_page(PyPage& page, nb::handle scale, nb::handle fonts, nb::handle font_dir, nb::handle compression,
                     nb::handle format, nb::handle quality) {
  const RenderArgs args = render_args(scale, fonts, font_dir, compression, format, quality, page.render_cache);
  return render_released(page, args.options, args.scale, args.format);
}

// One page of render_pages: its encoded file, or nothing when the PPM went
// straight into the bytes object made for its slot.
struct PageImage {
  core::ByteVec encoded;
  bool direct = false;
};

// The memory of a PPM slot's bytes object, made beforehand for the canvas
// size of the slot's page record; empty when there is none.
struct DirectSlot {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Each worker hands its canvas memory on from page to page.
struct PageWorker {
  std::vector<std::uint8_t> canvas;
};

// The bytes objects for the PPM of every slot whose page record reads, made
// with the interpreter lock taken again; the workers fill them without it,
// so no page is held twice nor copied after the workers finish. Each
// worker faults in the pages it writes as it paints them: faulted in all
// at once beforehand, they are out of its cache by the time it paints.
// Huge pages measured slower in a virtual machine whose kernel reports free
// 2 MiB blocks to the host: each fresh huge page is one the host must fault
// in again.
std::vector<DirectSlot> prepare_ppm_slots(const core::PageList& records,
                                          const std::optional<std::vector<size_t>>& pages, float scale,
                                          std::vector<nb::object>& prepared) {
  const size_t count = pages ? pages->size() : records.size();
  std::vector<DirectSlot> slots(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t index = pages ? (*pages)[k] : k;
    if (index >= records.size()) continue;
    const core::PageRec& page = records[index];
    const render::CanvasSize size =
        render::canvas_size(page.crop_box, page.rotation, render::effective_scale(scale));
    slots[k].size = render::ppm_size(size.width, size.height);
  }
  nb::gil_scoped_acquire acquire;
  prepared.resize(count);
  for (size_t k = 0; k < count; ++k) {
    if (slots[k].size == 0) continue;
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(slots[k].size));
    if (!b) {
      // The page then takes the ordinary path, which reports the shortage.
      PyErr_Clear();
      slots[k] = {};
      continue;
    }
    prepared[k] = nb::steal(b);
    slots[k].data = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(b));
  }
  return slots;
}

std::vector<core::Result<PageImage>> render_pages_released(PyDocument& d,
                                                           const std::optional<std::vector<size_t>>& pages,
                                                           const RenderArgs& args,
                                                           std::vector<nb::object>& prepared) {
  ReleasedLock release;
  core::DocumentSeed seed;
  {
    std::lock_guard lock(d.shared->mutex);
    seed = d.shared->doc.seed();
  }
  std::vector<DirectSlot> direct;
  if (std::holds_alternative<render::ImageFormat::Ppm>(args.format.value) && seed.pages) {
    direct = prepare_ppm_slots(*seed.pages, pages, args.scale, prepared);
  }
  auto work = [&](PageWorker& worker, core::Document& doc, const core::PageRec& page,
                  size_t slot) -> core::Result<PageImage> {
    const DirectSlot target = slot < direct.size() ? direct[slot] : DirectSlot{};
    const std::span<std::uint8_t> file(target.data, target.data ? target.size : 0);
    render::RenderResult r =
        render::render_page_reporting(doc, page, args.options, args.scale, std::move(worker.canvas), file);
    PageImage out;
    if (target.data && render::ppm_size(r.canvas.width, r.canvas.height) == target.size) {
      render::write_ppm(r.canvas, file);
      out.direct = true;
    } else {
      auto encoded = r.canvas.encode(args.format);
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      out.encoded = std::move(*encoded);
    }
    worker.canvas = std::move(r.canvas.data);
    return out;
  };
  // Every document comes from the shelf the document's other long calls
  // share: once warm, a call rebuilds none and reads no object again.
  core::DocumentShelf& shelf = d.shared->shelf;
  // Every page is long work, so the pool's threads start with the caller:
  // waiting for the caller's first two pages to set the pace left it
  // rendering alone for them (10 to 15 ms of a 70-page report), while
  // workers that start together share the fonts the first of them loads.
  const core::Spread spread = core::Spread::kAtOnce;
  if (pages) return core::map_page_list_forking<PageImage>(seed, *pages, PageWorker{}, work, &shelf, spread);
  core::ShelvedDocument own(&shelf, seed);
  return core::map_pages_forking<PageImage>(own.doc(), PageWorker{}, work, 0, &shelf, spread);
}

nb::bytes rendered_bytes(Rendered& r) {
  if (r.direct.is_valid()) return nb::borrow<nb::bytes>(r.direct);
  return encoded_bytes(r.encoded);
}

}  // namespace

std::optional<std::vector<size_t>> render_pages_arg(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || !PySequence_Check(h.ptr())) {
    argument_type_error("pages", "a sequence of int or None", h);
  }
  nb::object seq = nb::steal(PySequence_Fast(h.ptr(), "pages"));
  if (!seq.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::vector<size_t> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    nb::object index = nb::steal(PyNumber_Index(item));
    if (!index.is_valid()) {
      PyErr_Clear();
      argument_type_error("pages", "a sequence of int", item);
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
    if (v > SIZE_MAX) {
      PyErr_SetString(PyExc_OverflowError, "int too big to convert");
      throw nb::python_error();
    }
    out.push_back(static_cast<size_t>(v));
  }
  return out;
}

void add_document_render_methods(nb::class_<PyDocument>& document) {
  document.def(
      "render_pages",
      [](PyDocument& d, nb::handle pages, nb::handle scale, nb::handle fonts, nb::handle font_dir,
         nb::handle compression, nb::handle format, nb::handle quality) {
        const std::optional<std::vector<size_t>> list = render_pages_arg(pages);
        const RenderArgs args = render_args(scale, fonts, font_dir, compression, format, quality, d.render_cache);
        std::vector<nb::object> prepared;
        std::vector<core::Result<PageImage>> results = render_pages_released(d, list, args, prepared);
        for (const auto& r : results) {
          if (!r) throw pdf_err(r.error());
        }
        nb::list out;
        // Each page's bytes are freed once copied: the pages are not held twice.
        for (size_t k = 0; k < results.size(); ++k) {
          PageImage& image = *results[k];
          if (image.direct) {
            out.append(prepared[k]);
            continue;
          }
          out.append(nb::bytes(reinterpret_cast<const char*>(image.encoded.data()), image.encoded.size()));
          core::ByteVec().swap(image.encoded);
        }
        return out;
      },
      "pages"_a = nb::none(), "scale"_a = 1.0, "fonts"_a = nb::none(), "font_dir"_a = nb::none(),
      "compression"_a = "default", "format"_a = "png", "quality"_a = 90,
      "render_pages($self, pages=None, scale=1.0, fonts=None, font_dir=None, compression=\"default\", "
      "format=\"png\", quality=90)\n--\n\n"
      "Render many pages at once and return one encoded image per page: every page\n"
      "in order when `pages` is None, else the 0-based indexes given, in their order\n"
      "(an index may repeat). The arguments are those of `Page.render`. This is the\n"
      "convenient fast path for a multi-page document: the pages are spread over\n"
      "all processors, which separate `Page.render` calls only reach from threads of\n"
      "the caller's own, and every worker shares the document's fonts and colour\n"
      "profiles. A page that cannot be rendered raises PdfError once all pages are done.");
}

void add_page_render_methods(nb::class_<PyPage>& page) {
  page.def(
          "render",
          [](PyPage& p, nb::handle scale, nb::handle fonts, nb::handle font_dir, nb::handle compression,
             nb::handle format, nb::handle quality) {
            Rendered r = render_page(p, scale, fonts, font_dir, compression, format, quality);
            return rendered_bytes(r);
          },
          "scale"_a = 1.0, "fonts"_a = nb::none(), "font_dir"_a = nb::none(), "compression"_a = "default",
          "format"_a = "png", "quality"_a = 90,
          "render($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", "
          "quality=90)\n--\n\n"
          "Rasterise the page at `scale` pixels per point and return the encoded image:\n"
          "PNG unless `format` is \"ppm\", \"bmp\" or \"jpeg\" (\"jpg\" too). PPM is binary P6 RGB\n"
          "and BMP 24-bit, both dropping alpha; `compression` shapes only PNG and\n"
          "`quality` (1 to 100) only JPEG; apart from JPEG every choice gives the same\n"
          "pixels. `fonts=\"full\"` substitutes replacement faces for fonts that are not\n"
          "embedded, found in `font_dir` or in the quorvel_fonts package installed with quorvel.\n"
          "Each side of the image is at most 16384 pixels: a page larger than that at\n"
          "`scale` is cut to its top-left 16384-pixel part, and `render_reporting` says so.\n"
          "Content quorvel cannot read is skipped, so a page can come out blank without\n"
          "raising; `render_reporting` shows what was dropped.")
      .def(
          "render_reporting",
          [](PyPage& p, nb::handle scale, nb::handle fonts, nb::handle font_dir, nb::handle compression,
             nb::handle format, nb::handle quality) {
            Rendered r = render_page(p, scale, fonts, font_dir, compression, format, quality);
            nb::bytes data = rendered_bytes(r);
            return nb::make_tuple(data, warning_lines(r.warnings));
          },
          "scale"_a = 1.0, "fonts"_a = nb::none(), "font_dir"_a = nb::none(), "compression"_a = "default",
          "format"_a = "png", "quality"_a = 90,
          "render_reporting($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", "
          "format=\"png\", quality=90)\n--\n\n"
          "As `render`, and also the warnings: one human-readable line per distinct\n"
          "piece of content the render had to drop or approximate, such as\n"
          "*1 image skipped: the data could not be interpreted*. The list is empty when\n"
          "the page rasterised exactly as it describes itself.");
}

}  // namespace quorvel::py
