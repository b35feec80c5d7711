// The AsyncDocument class: its three opening coroutines, the members that
// answer from what the open recorded, and get_object.
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aio/http/headers.h"
#include "core/linearization.h"
#include "py/aio/call.h"
#include "py/module.h"
#include "py/records/document.h"
#include "py/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// As open() takes a path: str (in the file-system encoding), bytes or an
// os.PathLike giving either.
std::string path_arg(nb::handle h) {
  return aio_arg("path", [&] {
    // PyOS_FSPath hands str and bytes back as they are, asks any other object for its __fspath__,
    // and fails unless the outcome is str or bytes. The branch below therefore leaves bytes in
    // every case.
    nb::object p = nb::steal(PyOS_FSPath(h.ptr()));
    if (!p.is_valid()) throw nb::python_error();
    if (PyUnicode_Check(p.ptr())) {
      p = nb::steal(PyUnicode_EncodeFSDefault(p.ptr()));
      if (!p.is_valid()) throw nb::python_error();
    }
    // The explicit length keeps a null byte inside the path from cutting it short at this point,
    // and the PyBytes macros check no type themselves, so p must be bytes by now.
    return std::string(PyBytes_AS_STRING(p.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(p.ptr())));
  });
}

// None, or a dict (or a subclass) from str to str, in the dict's order.
std::vector<std::pair<std::string, std::string>> headers_arg(nb::handle h) {
  std::vector<std::pair<std::string, std::string>> out;
  if (h.is_none()) return out;
  if (!PyDict_Check(h.ptr())) {
    raise_named_type_error("headers", std::string("expected dict, not ") + nb::type_name(h.type()).c_str());
  }
  out.reserve(static_cast<size_t>(PyDict_Size(h.ptr())));
  // PyDict_Next lends its references, so neither key nor value is released here, and pos must
  // start at 0 and is otherwise left to the call. It walks the dict's own storage, so a subclass's
  // overridden items() is not consulted.
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(h.ptr(), &pos, &key, &value)) {
    out.emplace_back(aio_str_arg(key, "headers"), aio_str_arg(value, "headers"));
  }
  return out;
}

std::vector<aio::http::Header> checked_headers(const std::vector<std::pair<std::string, std::string>>& given) {
  auto checked = aio::http::checked_request_headers(given);
  // Refused headers become a ValueError in the caller of open_url, before any future exists.
  if (!checked) throw nb::value_error(checked.error().c_str());
  return std::move(*checked);
}

// The opened document as a new AsyncDocument, made on the worker thread.
Deliver opened(aio::Result<aio::AsyncDocument>&& r) {
  auto doc = std::make_shared<aio::AsyncDocument>(aio_unwrap(std::move(r)));
  // The Python object is built only when this closure runs; until then the shared pointer keeps
  // the opened document alive, and copies of the closure share that one document.
  return [doc] { return nb::cast(PyAsyncDocument{*doc}, nb::rv_policy::move); };
}

// Opening needs no document yet: the body runs on the bridge directly.
nb::object spawn_open(std::function<aio::Result<aio::AsyncDocument>(std::stop_token)> open) {
  // The opener is moved into the task because the task can outlive this call. Its result goes
  // straight to opened(), which turns it into the closure that delivers the document.
  return spawn_future([open = std::move(open)](const aio::StopFlag& stop) { return opened(open(stop.token())); });
}

// As in the other two openers, the arguments become C++ values before anything is spawned, so a
// bad one raises from the call itself and the worker's body has no Python object to touch.
nb::object open_path(nb::handle path, nb::handle password) {
  std::string p = path_arg(path);
  std::string pw = aio_password_arg(password);
  return spawn_open([p = std::move(p), pw = std::move(pw)](std::stop_token stop) {
    return aio::AsyncDocument::open_with_password(p, pw, std::move(stop));
  });
}

nb::object open_bytes(nb::handle data, nb::handle password) {
  std::string pw = aio_password_arg(password);
  core::Bytes bytes(byte_arg(data));
  return spawn_open([bytes = std::move(bytes), pw = std::move(pw)](std::stop_token stop) {
    return aio::AsyncDocument::from_bytes_with_password(bytes, pw, std::move(stop));
  });
}

nb::object open_url(nb::handle url, nb::handle password, nb::handle headers) {
  std::string u = aio_str_arg(url, "url");
  std::string pw = aio_password_arg(password);
  std::vector<aio::http::Header> hs = checked_headers(headers_arg(headers));
  // The engine takes the headers before the password, the reverse of the order in Python's
  // signature.
  return spawn_open([u = std::move(u), pw = std::move(pw), hs = std::move(hs)](std::stop_token stop) {
    return aio::AsyncDocument::open_url_with_headers(u, hs, pw, std::move(stop));
  });
}

nb::object page_object(const aio::AsyncDocument& doc, size_t index) {
  std::optional<core::Page> page = aio_page(doc, index);
  if (!page) throw aio_err(aio::Error(core::Error(core::err::PageNotFound{index, doc.page_count()})));
  return nb::cast(PyAsyncPage{doc, std::move(*page)}, nb::rv_policy::move);
}

// Accepts whatever has __index__, with negative keys counting from the end. A key that is no
// integer, or too large for 64 bits, leaves i empty and ends in the same IndexError as a page out
// of range. Python's iteration through __getitem__ stops on IndexError, so the type matters.
nb::object subscript(PyAsyncDocument& self, nb::handle key) {
  const size_t n = self.doc.page_count();
  std::optional<int64_t> i;
  if (PyObject* num = PyNumber_Index(key.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(num, &overflow);
    Py_DECREF(num);
    // A result of -1 is either a real key or a failure, and only a pending Python error tells them
    // apart. Overflow is reported through the flag instead, with no error set.
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) i = v;
  }
  // A failed conversion leaves its error pending, which must go before nb::str runs more Python
  // code below.
  PyErr_Clear();
  // With 10 pages, -1 becomes 9 and is found, while -11 becomes -1 and is refused below. The
  // message prints the key as given, so it says -11.
  if (i && *i < 0) *i += static_cast<int64_t>(n);
  if (!i || *i < 0 || static_cast<uint64_t>(*i) >= n) {
    std::string msg = std::string("page index ") + nb::str(key).c_str() + " out of range (" + std::to_string(n) +
                      " pages)";
    throw nb::index_error(msg.c_str());
  }
  return page_object(self.doc, static_cast<size_t>(*i));
}

// Data appended to a linearized file makes the lengths differ: a recorded 5000 against an actual
// 5200 gives false, though linearization() still returns the dictionary.
bool is_linearized(const aio::AsyncDocument& doc) {
  const auto& lin = doc.inner().linearization;
  return lin && lin->file_length == doc.inner().len;
}

nb::object get_object(PyAsyncDocument& self, nb::handle num, nb::handle gen) {
  core::ObjRef ref{aio_uint_arg<uint32_t>(num, "num"), aio_uint_arg<uint16_t>(gen, "gen")};
  // The first callback reads the engine object under the call's stop token and the second builds
  // the Python data from it. ref is captured by value because the read may run after this function
  // has returned.
  return aio_read(
      self.doc, [ref](AioCall& call) { return aio_unwrap(call.doc().get_object(ref, call.stop())); },
      [](core::Object&& obj) { return object_to_py(obj); });
}

}  // namespace

void register_async_document_class(nb::module_& m) {
  auto cls = nb::class_<PyAsyncDocument>(m, "AsyncDocument",
                                         "A PDF opened for asynchronous access: opened with `open`, `from_bytes`\n"
                                         "or `open_url` (by HTTP range requests), each an awaitable, read in\n"
                                         "ranges as its coroutines need objects.",
                                         nb::is_final(), nb::type_slots(detail::kRecordSlots));
  // none() lets an explicit None reach the opener's own argument checks instead of being turned
  // away by nanobind.
  cls.def_static("open", &open_path, "path"_a.none(), nb::kw_only(), "password"_a.none() = aio_absent(),
                 "open(path, *, password=...)\n--\n\n"
                 "An awaitable of the running event loop giving the document at `path`, read in\n"
                 "64 KiB chunks as it is needed.");
  cls.def_static("from_bytes", &open_bytes, "data"_a.none(), nb::kw_only(), "password"_a.none() = aio_absent(),
                 "from_bytes(data, *, password=...)\n--\n\n"
                 "An awaitable of the running event loop giving the document held in `data`.");
  cls.def_static("open_url", &open_url, "url"_a.none(), nb::kw_only(), "password"_a.none() = aio_absent(),
                 "headers"_a.none() = nb::none(),
                 "open_url(url, *, password=..., headers=None)\n--\n\n"
                 "An awaitable of the running event loop giving the document at `url`, read by\n"
                 "HTTP range requests; `headers` (a dict of str) go with every request.");
  cls.def_prop_ro(
      "page_count", [](PyAsyncDocument& d) { return d.doc.page_count(); }, "Number of pages in the document.");
  cls.def_prop_ro(
      "version",
      [](PyAsyncDocument& d) {
        const core::Version& v = d.doc.inner().version;
        return std::to_string(v.major) + "." + std::to_string(v.minor);
      },
      "The PDF version from the file header, such as \"1.7\".");
  cls.def("__len__", [](PyAsyncDocument& d) { return d.doc.page_count(); });
  cls.def("__getitem__", &subscript, nb::arg("key").none());
  cls.def(
      "page",
      [](PyAsyncDocument& d, nb::handle index) {
        // Unlike subscript, this adds no page count to a negative index, and a page past the end
        // raises PdfError, not IndexError.
        return page_object(d.doc, static_cast<size_t>(aio_uint_arg<uint64_t>(index, "index")));
      },
      "index"_a.none(),
      "page($self, index)\n--\n\nThe page at 0-based `index`; PdfError past the last page.");
  cls.def(
      "is_linearized", [](PyAsyncDocument& d) { return is_linearized(d.doc); },
      "is_linearized($self)\n--\n\n"
      "Whether the file is linearized and its parameter dictionary still describes it\n"
      "(its file length is the file's).");
  cls.def(
      "linearization",
      [](PyAsyncDocument& d) -> nb::object {
        const auto& lin = d.doc.inner().linearization;
        if (!lin) return nb::none();
        return nb::cast(PyLinearization{*lin});
      },
      "linearization($self)\n--\n\n"
      "The linearization parameter dictionary found at the head of the file, as\n"
      "written; None when the file has none.");
  cls.def("get_object", &get_object, "num"_a.none(), "gen"_a.none() = 0,
          "get_object($self, num, gen=0)\n--\n\n"
          "An awaitable giving object `num` `gen` as plain Python data, references kept\n"
          "as {\"ref\": (num, gen)} and a stream as its dictionary and stored length.");
  bind_aio_whole(cls);
  // Adds spans() and elements(). Their iterator classes must be registered before either is
  // called, or nanobind cannot convert the returned value.
  bind_aio_iter(cls);
  bind_aio_catalog(cls);
  add_export(m, "AsyncDocument", cls);
}

}  // namespace quorvel::py
