/*
 * Lets a Python object's draw() paint on a native canvas. PyDraw::draw moves the canvas into a
 * Python-visible shim, calls the object and moves the canvas back, after which the shim refuses
 * further use. The shim's methods convert their arguments first and then append operations under
 * its lock. A Python exception cannot travel through the writer's Result type, so it is parked per
 * thread, and raise_draw_error_or rethrows it on that same thread once the writer has returned its
 * error.
 */
#include "py/write/draw.h"

#include <nanobind/stl/string.h>

#include <mutex>
#include <optional>

#include "py/errors.h"
#include "py/write/args.h"
#include "py/write/module.h"
#include "py/write/standard14.h"

namespace nb = nanobind;
namespace wc = quorvel::write::canvas;
using quorvel::core::Op;
using quorvel::core::OpKind;

namespace quorvel::py::write {
namespace {

// The mutex guards the optional canvas. An empty optional marks a shim whose draw call has ended,
// which Python code may still hold.
struct PyCanvas {
  std::mutex mu;
  std::optional<wc::Canvas> canvas;
};

// Owned by this pointer until cleared or raised. Being thread-local, it can be read only on the
// thread that ran draw().
thread_local nb::python_error* draw_error = nullptr;

// Runs fn on the live canvas, or refuses once the canvas went back.
template <class F>
void with_canvas(PyCanvas& shim, F&& fn) {
  // The lock is held for the whole of fn, so the canvas cannot be taken back halfway through. The
  // mutex is not recursive, so fn must not call back into the same shim.
  std::lock_guard<std::mutex> lock(shim.mu);
  if (!shim.canvas) throw DeferredPdfError("canvas is no longer usable outside draw()");
  fn(*shim.canvas);
}

void append(PyCanvas& shim, Op op) {
  with_canvas(shim, [&](wc::Canvas& c) { c.ops.push_back(std::move(op)); });
}

}  // namespace

// Any failure of the lookup, including an exception from a property, counts as having no draw and
// is cleared. An attribute that exists but cannot be called, such as draw = 5, also gives false.
bool has_callable_draw(nb::handle obj) {
  PyObject* d = PyObject_GetAttrString(obj.ptr(), "draw");
  if (!d) {
    PyErr_Clear();
    return false;
  }
  bool callable = PyCallable_Check(d) != 0;
  Py_DECREF(d);
  return callable;
}

PyDraw::~PyDraw() {
  // The last owner may be a thread without the interpreter lock. The reference is dropped
  // explicitly in the body because members are destroyed only after it, when the lock has been
  // released again.
  nb::gil_scoped_acquire gil;
  obj_.reset();
}

quorvel::write::Result<void> PyDraw::draw(wc::Canvas& canvas) {
  wc::Canvas moved = std::move(canvas);
  // Leaves the caller a valid empty canvas while its content is lent out.
  canvas = wc::Canvas{};
  bool raised = false;
  {
    nb::gil_scoped_acquire gil;
    // Python owns the shim, so it can outlive this call if draw() stores it somewhere. That is why
    // the canvas is moved out below and not left to the shim's lifetime.
    nb::object shim_obj = nb::cast(new PyCanvas(), nb::rv_policy::take_ownership);
    PyCanvas& shim = nb::cast<PyCanvas&>(shim_obj);
    shim.canvas = std::move(moved);
    try {
      obj_.attr("draw")(shim_obj);
    } catch (nb::python_error& e) {
      // An earlier parked exception is deleted before its pointer is overwritten; deleting null
      // does nothing.
      delete draw_error;
      draw_error = new nb::python_error(std::move(e));
      raised = true;
    }
    {
      // Waits for a canvas method still running on another thread, then empties the shim in the
      // same locked step, so later calls raise and do not write to a moved-from canvas.
      std::lock_guard<std::mutex> lock(shim.mu);
      moved = std::move(*shim.canvas);
      shim.canvas.reset();
    }
  }
  // The canvas goes back even after an exception, with whatever was painted before it.
  canvas = std::move(moved);
  // This error only makes the writer stop; the real exception is the parked one.
  if (raised) return quorvel::write::fail(quorvel::write::Error::other("python draw() raised an exception"));
  return {};
}

// Discards an exception left from an earlier run on this thread, so it cannot be reported for an
// unrelated failure later.
void clear_draw_error() {
  delete draw_error;
  draw_error = nullptr;
}

void raise_draw_error_or(const quorvel::write::Error& error) {
  if (draw_error) {
    // The exception is moved to a local and the heap object freed before the throw, and the
    // pointer is reset first, so it is raised once and not leaked.
    nb::python_error* e = draw_error;
    draw_error = nullptr;
    nb::python_error out(std::move(*e));
    delete e;
    throw out;
  }
  throw pdf_err(error);
}

void register_canvas_class(nb::module_& m) {
  nb::object helvetica = m.attr("Standard14").attr("HELVETICA");
  auto cls = nb::class_<PyCanvas>(
      m, "Canvas",
      "The page's canvas while a draw object paints. The page's in-progress canvas is moved into this shim for "
      "the duration of the draw call and moved back afterwards, so painting lands in the page's canvas in "
      "content order; every method locks the interior and raises PdfError once the canvas has been taken "
      "back, so the value must not outlive its draw call.");
  auto xy = [](nb::handle x, nb::handle y) {
    return std::array<float, 2>{num_arg(x, "x"), num_arg(y, "y")};
  };
  cls.def(
      "text",
      [](PyCanvas& s, nb::handle value, nb::handle at, nb::handle font, nb::handle size) {
        // Converting arguments can run Python code such as __float__, which could call this canvas
        // again. It is done before the lock is taken, since a nested call under the lock would
        // deadlock.
        std::string v = text_arg(value, "value");
        auto a = tuple_arg<2>(at, "at");
        if (!nb::isinstance<PyStandard14>(font)) raise_type("font", "Standard14", font);
        auto f = nb::cast<const PyStandard14&>(font).font;
        float sz = positive_num_arg(size, "size");
        with_canvas(s, [&](wc::Canvas& c) {
          if (auto r = c.text(v, f, a[0], a[1], sz); !r) throw pdf_err(r.error());
        });
      },
      nb::arg("value").none(), nb::arg("at").none(), nb::arg("font").none() = helvetica,
      nb::arg("size").none() = 12.0, "text($self, value, at, font=..., size=12.0)\n--\n\n"
      "Shows one line of text with its baseline origin at `at`.");
  cls.def(
      "line",
      [](PyCanvas& s, nb::handle x1, nb::handle y1, nb::handle x2, nb::handle y2, nb::handle width) {
        float a = num_arg(x1, "x1"), b = num_arg(y1, "y1"), c2 = num_arg(x2, "x2"), d = num_arg(y2, "y2");
        float w = non_negative_num_arg(width, "width");
        // All four operations go in under one lock, so another thread's operation cannot land
        // between them. No operation restores the width, so it stays in force for later strokes.
        with_canvas(s, [&](wc::Canvas& c) {
          c.ops.push_back(Op{OpKind::SetLineWidth, w});
          c.ops.push_back(Op{OpKind::MoveTo, std::array<float, 2>{a, b}});
          c.ops.push_back(Op{OpKind::LineTo, std::array<float, 2>{c2, d}});
          c.ops.push_back(Op{OpKind::Stroke, std::monostate{}});
        });
      },
      nb::arg("x1").none(), nb::arg("y1").none(), nb::arg("x2").none(), nb::arg("y2").none(),
      nb::arg("width").none() = 1.0, "line($self, x1, y1, x2, y2, width=1.0)\n--\n\n"
      "Strokes a straight line from `(x1, y1)` to `(x2, y2)` at `width`.");
  cls.def(
      "rect",
      [](PyCanvas& s, nb::handle x, nb::handle y, nb::handle w, nb::handle h) {
        // Negative and zero sides pass, as num_arg only asks for a finite number. Nothing is
        // painted until stroke or fill.
        std::array<float, 4> r{num_arg(x, "x"), num_arg(y, "y"), num_arg(w, "w"), num_arg(h, "h")};
        append(s, Op{OpKind::Rect, r});
      },
      nb::arg("x").none(), nb::arg("y").none(), nb::arg("w").none(), nb::arg("h").none(),
      "rect($self, x, y, w, h)\n--\n\n"
      "Appends a rectangle subpath.");
  cls.def(
      "move_to", [xy](PyCanvas& s, nb::handle x, nb::handle y) { append(s, Op{OpKind::MoveTo, xy(x, y)}); },
      nb::arg("x").none(), nb::arg("y").none(), "move_to($self, x, y)\n--\n\n"
      "Begins a new subpath at `(x, y)`.");
  cls.def(
      "line_to", [xy](PyCanvas& s, nb::handle x, nb::handle y) { append(s, Op{OpKind::LineTo, xy(x, y)}); },
      nb::arg("x").none(), nb::arg("y").none(), "line_to($self, x, y)\n--\n\n"
      "Straight segment to `(x, y)`.");
  cls.def(
      "curve_to",
      [](PyCanvas& s, nb::handle x1, nb::handle y1, nb::handle x2, nb::handle y2, nb::handle x3, nb::handle y3) {
        // The braces fix left-to-right conversion, so the first bad coordinate is the one named.
        std::array<float, 6> v{num_arg(x1, "x1"), num_arg(y1, "y1"), num_arg(x2, "x2"),
                               num_arg(y2, "y2"), num_arg(x3, "x3"), num_arg(y3, "y3")};
        append(s, Op{OpKind::CurveTo, v});
      },
      nb::arg("x1").none(), nb::arg("y1").none(), nb::arg("x2").none(), nb::arg("y2").none(), nb::arg("x3").none(),
      nb::arg("y3").none(), "curve_to($self, x1, y1, x2, y2, x3, y3)\n--\n\n"
      "Cubic B\u00e9zier with two control points.");
  cls.def("close", [](PyCanvas& s) { append(s, Op{OpKind::ClosePath, std::monostate{}}); },
          "close($self)\n--\n\n"
      "Closes the current subpath.");
  cls.def("stroke", [](PyCanvas& s) { append(s, Op{OpKind::Stroke, std::monostate{}}); }, "stroke($self)\n--\n\n"
      "Strokes the current path.");
  cls.def("fill", [](PyCanvas& s) { append(s, Op{OpKind::Fill, std::monostate{}}); },
          "fill($self)\n--\n\n"
      "Fills the current path, nonzero winding.");
  cls.def(
      "set_fill", [](PyCanvas& s, nb::handle rgb) { append(s, Op{OpKind::SetFillRGB, tuple_arg<3>(rgb, "rgb")}); },
      nb::arg("rgb").none(), "set_fill($self, rgb)\n--\n\n"
      "Sets the fill color from an `(r, g, b)` tuple.");
  cls.def(
      "set_stroke",
      [](PyCanvas& s, nb::handle rgb) { append(s, Op{OpKind::SetStrokeRGB, tuple_arg<3>(rgb, "rgb")}); },
      nb::arg("rgb").none(), "set_stroke($self, rgb)\n--\n\n"
      "Sets the stroke color from an `(r, g, b)` tuple.");
  cls.def(
      "set_line_width",
      [](PyCanvas& s, nb::handle width) { append(s, Op{OpKind::SetLineWidth, non_negative_num_arg(width, "width")}); },
      nb::arg("width").none(), "set_line_width($self, width)\n--\n\n"
      "Sets the stroke line width.");
  cls.attr("__module__") = kModuleName;
}

}  // namespace quorvel::py::write
