/*
 * Supplies the shared steps of the async members: page lookups from the document's page list,
 * argument converters that raise at the call, and aio_spawn, which wraps a body for spawn_future.
 * The converters touch Python objects and need the interpreter lock; the body given to aio_spawn
 * runs without it.
 */
#include "py/aio/call.h"

#include <nanobind/stl/string.h>

#include <string>

namespace nb = nanobind;

namespace quorvel::py {

std::optional<core::Page> aio_page(const aio::AsyncDocument& doc, size_t index) {
  std::optional<aio::PageRecord> rec = doc.page_record(index);
  if (!rec) return std::nullopt;
  // rec is a local copy of the record, so its resources and dict can be moved into the page.
  return core::Page::from_tree_attrs(index, std::move(rec->resources), rec->media_box, rec->crop_box,
                                     rec->bleed_box, rec->trim_box, rec->art_box, rec->rotate, std::move(rec->dict),
                                     rec->r);
}

PageIndex aio_page_index(const aio::AsyncDocument& doc) {
  PageIndex out;
  const auto& pages = doc.inner().pages;
  if (!pages) return out;
  out.reserve(pages->size());
  // The record's own reference is the one from_tree_attrs keeps; nothing
  // else of the page is needed here.
  for (size_t i = 0; i < pages->size(); ++i)
    if ((*pages)[i].r) out[*(*pages)[i].r] = i;
  return out;
}

void raise_named_type_error(const char* name, const std::string& message) {
  std::string text = std::string("argument '") + name + "': " + message;
  throw nb::type_error(text.c_str());
}

std::string aio_str_arg(nb::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr())) {
    raise_named_type_error(name, std::string("expected str, not ") + nb::type_name(h.type()).c_str());
  }
  return utf8_arg(h, name);
}

nb::handle aio_absent() {
  // A private object: no value a caller can pass is mistaken for it.
  static PyObject* absent = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  if (!absent) throw nb::python_error();
  return absent;
}

std::string aio_password_arg(nb::handle h) {
  // Compared by identity, so an explicit None is not taken for an omitted password and goes on to
  // the str check.
  if (h.ptr() == aio_absent().ptr()) return {};
  return aio_str_arg(h, "password");
}

nb::object aio_spawn(aio::AsyncDocument doc, AioBody body) {
  return spawn_future([doc = std::move(doc), body = std::move(body)](const aio::StopFlag& stop) -> Deliver {
    // The AioCall is gone once body returns, so the Deliver must own whatever it uses.
    AioCall call(doc, stop.token());
    return body(call);
  });
}

}  // namespace quorvel::py
