// Custom drawing from Python: write.Canvas, the short-lived shim a draw
// object paints through, and PyDraw, which calls the object's draw(canvas)
// during assembly. A Python exception raised by draw waits in a per-thread
// slot until save or to_bytes raises it.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "write/canvas.h"

namespace quorvel::py::write {

// True when getting "draw" succeeds and gives a callable; a failing lookup
// counts as no.
bool has_callable_draw(nanobind::handle obj);

class PyDraw final : public quorvel::write::canvas::Draw {
 public:
  explicit PyDraw(nanobind::object obj) : obj_(std::move(obj)) {}
  ~PyDraw() override;  // takes the interpreter lock to drop its reference
  quorvel::write::Result<void> draw(quorvel::write::canvas::Canvas& canvas) override;

 private:
  nanobind::object obj_;
};

// Empties this thread's pending draw exception (interpreter lock held).
void clear_draw_error();
// Raises the pending draw exception if there is one, else the write error
// as PdfError.
[[noreturn]] void raise_draw_error_or(const quorvel::write::Error& error);

void register_canvas_class(nanobind::module_& m);

}  // namespace quorvel::py::write
