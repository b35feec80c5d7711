/*
 * Converts between the PDF core's values and Python objects in both directions. Outward,
 * object_to_py and dict_to_py call each other to walk nested values, with str_of making the text,
 * and smaller helpers cover page sizes, metadata and references. Inward, the argument readers
 * check a handle and copy its contents into C++ values, so the results do not depend on the Python
 * object afterwards. Failures are thrown as nanobind exceptions, and all of the Python-facing
 * functions need the GIL held.
 */
#include "py/convert.h"

#include "core/catalog/catalog_misc.h"
#include "core/document.h"
#include "core/utf8.h"

#include <cstring>
#include <string_view>

namespace nb = nanobind;

namespace quorvel::py {
namespace {

nb::object str_of(std::string_view s) { return nb::str(s.data(), s.size()); }

// B or c, alone or after one of @ = > (< and ! are refused).
bool unsigned_byte_format(const char* f) {
  if (!f) return true;  // no format means unsigned bytes
  std::string_view s(f);
  // At most one prefix is removed: ">B" becomes "B" and passes, while "@@B" becomes "@B" and is
  // refused.
  if (!s.empty() && (s[0] == '@' || s[0] == '=' || s[0] == '>')) s.remove_prefix(1);
  return s == "B" || s == "c";
}

}  // namespace

// Maps a page's object reference to its 0-based position. Pages without a reference are skipped,
// and if two share one, the later position wins.
PageIndex page_index_of(core::Document& doc) {
  PageIndex out;
  const core::PageList& pages = doc.pages();
  out.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].page_ref) out[*pages[i].page_ref] = i;
  return out;
}

std::pair<float, float> page_size(const core::PageRec& p) {
  // The remainder keeps the sign of the rotation, so negatives are lifted into range: -90 stays
  // -90 and becomes 270, which swaps the sides like 90.
  int r = p.rotation % 360;
  if (r < 0) r += 360;
  float w = p.crop_box.x1 - p.crop_box.x0, h = p.crop_box.y1 - p.crop_box.y0;
  if (r == 90 || r == 270) return {h, w};
  return {w, h};
}

nb::dict metadata_dict(const core::Metadata& m) {
  nb::dict out;
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"title", &m.title},       {"author", &m.author},     {"subject", &m.subject},
      {"keywords", &m.keywords}, {"creator", &m.creator},   {"producer", &m.producer},
      {"creation_date", &m.creation_date}, {"mod_date", &m.mod_date}};
  // A field the file lacks is left out of the dict, not set to None.
  for (auto [key, value] : fields)
    if (*value) out[key] = str_of(**value);
  return out;
}

nb::tuple ref_to_py(core::ObjRef ref) { return nb::make_tuple(ref.num, ref.gen); }

nb::dict dict_to_py(const core::Dict& dict) {
  nb::dict out;
  for (const auto& e : dict) out[str_of(e.key.view())] = object_to_py(e.value);
  return out;
}

// References are returned as numbers and not followed, so a cycle between objects cannot make this
// recurse without end; the depth is that of the direct nesting.
nb::object object_to_py(const core::Object& obj) {
  using core::Kind;
  switch (obj.kind()) {
    case Kind::Null: return nb::none();
    case Kind::Bool: return nb::bool_(*obj.as_bool());
    case Kind::Int: return nb::int_(*obj.as_int());
    case Kind::Real: return nb::float_(*obj.as_real());
    case Kind::String: {
      const core::ByteVec& b = *obj.as_string();
      // The Python type depends on the content: valid UTF-8 gives str, and anything else, such as
      // a lone byte 0xE9, gives bytes unchanged.
      if (core::is_valid_utf8(b)) return nb::str(reinterpret_cast<const char*>(b.data()), b.size());
      return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Kind::Name: return str_of(obj.as_name()->view());
    case Kind::Array: {
      nb::list l;
      for (const auto& e : *obj.as_array()) l.append(object_to_py(e));
      return l;
    }
    case Kind::Dict: return dict_to_py(*obj.as_dict());
    case Kind::Stream: {
      nb::dict d;
      d["dict"] = dict_to_py(obj.as_stream()->dict);
      d["length"] = nb::int_(obj.as_stream()->data.size());
      return d;
    }
    case Kind::Ref: {
      nb::dict d;
      d["ref"] = ref_to_py(*obj.as_ref());
      return d;
    }
  }
  return nb::none();
}

std::vector<size_t> page_indexes_arg(nb::handle pages, bool refuse_bytes) {
  // A str is itself a sequence, so it needs its own refusal. Iterating bytes yields ints, so
  // b"\x01" would pass as page 1 unless refuse_bytes is set.
  if (PyUnicode_Check(pages.ptr()) || (refuse_bytes && PyBytes_Check(pages.ptr())) || !PySequence_Check(pages.ptr())) {
    std::string msg = std::string("argument 'pages': expected a sequence of ints, not ") + Py_TYPE(pages.ptr())->tp_name;
    throw nb::type_error(msg.c_str());
  }
  std::vector<size_t> out;
  for (nb::handle item : pages) {
    if (!PyLong_Check(item.ptr())) throw nb::type_error("argument 'pages': expected ints");
    unsigned long long v = PyLong_AsUnsignedLongLong(item.ptr());
    // The all-ones value is both the error mark and a possible result, so the error state decides.
    // A negative or oversized int has its error replaced by the message below.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      PyErr_SetString(PyExc_OverflowError, "argument 'pages': page indexes are non-negative ints");
      throw nb::python_error();
    }
    out.push_back(static_cast<size_t>(v));
  }
  return out;
}

core::ByteVec byte_arg(nb::handle value) {
  PyObject* o = value.ptr();
  if (PyBytes_Check(o)) {
    auto p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
    return core::ByteVec(p, p + PyBytes_GET_SIZE(o));
  }
  if (PyByteArray_Check(o)) {
    auto p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
    return core::ByteVec(p, p + PyByteArray_GET_SIZE(o));
  }
  if (PyObject_CheckBuffer(o)) {
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) == 0) {
      core::ByteVec out;
      // Buffers that do not hold single unsigned bytes fall through to the sequence route, where
      // items are checked one by one.
      bool ok = view.shape && view.strides && view.itemsize == 1 && unsigned_byte_format(view.format);
      if (ok) {
        out.resize(static_cast<size_t>(view.len));
        // Gathers a strided view into contiguous order, so memoryview(b"abcd")[::2] gives the
        // bytes of "ac".
        ok = PyBuffer_ToContiguous(out.data(), &view, view.len, 'C') == 0;
      }
      PyBuffer_Release(&view);
      if (ok) return out;
    }
    // Clears a failed buffer request, so the sequence route starts with no exception pending.
    PyErr_Clear();
  }
  if (PyUnicode_Check(o)) throw nb::type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) {
    std::string msg = "'" + std::string(Py_TYPE(o)->tp_name) + "' object cannot be converted to 'Sequence'";
    throw nb::type_error(msg.c_str());
  }
  core::ByteVec out;
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) {
    PyErr_Clear();
  } else {
    out.reserve(static_cast<size_t>(n));
  }
  for (nb::handle item : value) {
    PyObject* num = PyNumber_Index(item.ptr());
    if (!num) throw nb::python_error();
    long long v = PyLong_AsLongLong(num);
    Py_DECREF(num);
    // An int too large for long long becomes -1, so 300 and 2**70 end in the same OverflowError
    // below.
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      v = -1;
    }
    if (v < 0 || v > 255) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      throw nb::python_error();
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string utf8_arg(nb::handle value, const char* name) {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
  if (!s) {
    // Takes the pending exception out of the interpreter, so add_note can be called. If adding the
    // note fails, that second error is cleared and the original is still thrown.
    nb::python_error e;
    std::string note = std::string("argument '") + name + "'";
    nb::object r = nb::steal(PyObject_CallMethod(e.value().ptr(), "add_note", "s", note.c_str()));
    if (!r) PyErr_Clear();
    throw e;
  }
  return std::string(s, static_cast<size_t>(n));
}

}  // namespace quorvel::py
