// The AsyncPage class: the page record taken when the page was made, shown
// as plain attributes that read nothing; its coroutines come from the
// drawing, text and catalogue files.
#include "py/aio/call.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/records/record.h"

namespace nb = nanobind;

namespace quorvel::py {

// The properties read the page record held inside the Python object and leave p.doc alone, so they
// answer at once without waiting on a fetch. The binders further down get the same cls by
// reference and add their methods to this one type.
void register_async_page_class(nb::module_& m) {
  auto cls = nb::class_<PyAsyncPage>(m, "AsyncPage",
                                     "A single page of an `AsyncDocument`; its methods return awaitables.",
                                     nb::is_final(), nb::type_slots(detail::kRecordSlots));
  // width and height come from page_size, which measures the crop box, not the media box, and
  // swaps the sides for a quarter turn: a 612 by 792 crop box at rotation 90 gives width 792 and
  // height 612. The float values are widened to double, the precision of a Python float.
  cls.def_prop_ro(
         "number", [](PyAsyncPage& p) { return p.page.index; }, "0-based page index.")
      .def_prop_ro(
          "width", [](PyAsyncPage& p) { return static_cast<double>(page_size(p.page).first); },
          "Page width in points (after rotation).")
      .def_prop_ro(
          "height", [](PyAsyncPage& p) { return static_cast<double>(page_size(p.page).second); },
          "Page height in points (after rotation).")
      .def_prop_ro(
          "rotation", [](PyAsyncPage& p) { return p.page.rotation; }, "Page rotation in degrees: 0, 90, 180 or 270.")
      .def_prop_ro(
          "media_box", [](PyAsyncPage& p) { return rect_tuple(p.page.media_box); },
          "The media box `(x0, y0, x1, y1)` in unrotated PDF user space;\n"
          "US Letter (0, 0, 612, 792) when the file declares none.")
      .def_prop_ro(
          "crop_box", [](PyAsyncPage& p) { return rect_tuple(p.page.crop_box); },
          "The crop box, clipped to the media box; defaults to the media box.")
      .def_prop_ro(
          "bleed_box", [](PyAsyncPage& p) { return rect_tuple(p.page.bleed_box); },
          "The bleed box, clipped to the media box; defaults to the crop box.")
      .def_prop_ro(
          "trim_box", [](PyAsyncPage& p) { return rect_tuple(p.page.trim_box); },
          "The trim box, clipped to the media box; defaults to the crop box.")
      .def_prop_ro(
          "art_box", [](PyAsyncPage& p) { return rect_tuple(p.page.art_box); },
          "The art box, clipped to the media box; defaults to the crop box.");
  bind_aio_page_draw(cls);
  bind_aio_page_text(cls);
  bind_aio_page_catalog(cls);
  // Exporting comes after the binders, so the type already carries its coroutines when it is added
  // to the module.
  add_export(m, "AsyncPage", cls);
}

}  // namespace quorvel::py
