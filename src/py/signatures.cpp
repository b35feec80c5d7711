#include "py/signatures.h"

#include <nanobind/stl/string.h>

#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nb = nanobind;

namespace quorvel::py {

namespace {

// One forwarding function per method: a method descriptor passes no data
// of its own, so each slot knows its target by its index.
constexpr size_t kSlots = 512;
std::array<PyObject*, kSlots> targets{};
size_t used = 0;

template <size_t I>
PyObject* forward(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t n = PyVectorcall_NARGS(nargs);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  PyObject* small[8];
  std::vector<PyObject*> large;
  PyObject** stack = small;
  if (1 + n + nkw > 8) {
    large.resize(static_cast<size_t>(1 + n + nkw));
    stack = large.data();
  }
  stack[0] = self;
  for (Py_ssize_t i = 0; i < n + nkw; ++i) stack[1 + i] = args[i];
  return PyObject_Vectorcall(targets[I], stack, static_cast<size_t>(1 + n), kwnames);
}

template <size_t... I>
constexpr std::array<_PyCFunctionFastWithKeywords, sizeof...(I)> forwarders(std::index_sequence<I...>) {
  return {&forward<I>...};
}
constexpr auto kForward = forwarders(std::make_index_sequence<kSlots>{});

// Method definitions and their texts live as long as the types.
std::deque<PyMethodDef> defs;
std::deque<std::string> texts;

// Our docstring inside nanobind's: after its generated first paragraph,
// starting with the method's own signature line.
std::optional<std::string> signed_doc(const std::string& doc, const std::string& name) {
  const std::string head = "\n\n" + name + "(";
  const size_t at = doc.find(head);
  if (at == std::string::npos) return std::nullopt;
  std::string own = doc.substr(at + 2);
  const size_t end = own.find(")\n--\n\n");
  if (end == std::string::npos || own.find('\n') < end) return std::nullopt;
  return own;
}

// A constructor takes the parameters of the class's own text signature, so
// that inspect.signature(cls), which reads __init__, shows them.
std::optional<std::string> init_doc(nb::handle cls) {
  nb::object sig = nb::getattr(cls, "__text_signature__", nb::none());
  if (!PyUnicode_Check(sig.ptr())) return std::nullopt;
  std::string params = nb::cast<std::string>(sig);
  if (!params.starts_with("(")) return std::nullopt;
  params = params == "()" ? "($self)" : "($self, " + params.substr(1);
  nb::object doc = nb::getattr(cls, "__doc__", nb::none());
  std::string summary = PyUnicode_Check(doc.ptr()) ? nb::cast<std::string>(doc) : std::string();
  return "__init__" + params + "\n--\n\n" + summary;
}

// A module-level function needs no slot: the builtin function made for it
// carries the target as its self.
PyObject* forward_function(PyObject* target, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return PyObject_Vectorcall(target, args, static_cast<size_t>(nargs), kwnames);
}

// A builtin function of the same name whose self is `impl`, or None when
// the docstring carries no signature of ours.
nb::object signed_function(const std::string& name, nb::handle impl) {
  nb::object doc = nb::getattr(impl, "__doc__", nb::none());
  if (!PyUnicode_Check(doc.ptr())) return nb::none();
  auto text = signed_doc(nb::cast<std::string>(doc), name);
  if (!text) return nb::none();
  texts.push_back(name);
  const char* ml_name = texts.back().c_str();
  texts.push_back(*text);
  defs.push_back(PyMethodDef{ml_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&forward_function)),
                             METH_FASTCALL | METH_KEYWORDS, texts.back().c_str()});
  nb::object module_name = nb::getattr(impl, "__module__", nb::none());
  nb::object fn = nb::steal(PyCFunction_NewEx(&defs.back(), impl.ptr(), module_name.ptr()));
  if (!fn) throw nb::python_error();
  return fn;
}

void expose_class(nb::handle cls) {
  nb::dict own = nb::borrow<nb::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
  std::vector<std::pair<std::string, nb::object>> found, statics;
  for (auto [key, value] : own) {
    if (!PyUnicode_Check(key.ptr())) continue;
    std::string type_name = Py_TYPE(value.ptr())->tp_name;
    if (type_name == "nanobind.nb_method") found.emplace_back(nb::cast<std::string>(key), nb::borrow(value));
    if (type_name == "nanobind.nb_func") statics.emplace_back(nb::cast<std::string>(key), nb::borrow(value));
  }
  // A builtin function on a class binds no instance, so it stays static.
  for (auto& [name, impl] : statics) {
    nb::object fn = signed_function(name, impl);
    if (!fn.is_none() && PyObject_SetAttrString(cls.ptr(), name.c_str(), fn.ptr()) != 0) throw nb::python_error();
  }
  for (auto& [method, impl] : found) {
    nb::object doc = nb::getattr(impl, "__doc__", nb::none());
    if (!PyUnicode_Check(doc.ptr())) continue;
    auto text = signed_doc(nb::cast<std::string>(doc), method);
    if (!text && method == "__init__") text = init_doc(cls);
    if (!text) continue;
    if (used == kSlots) throw std::runtime_error("too many methods with text signatures");
    const size_t slot = used++;
    targets[slot] = impl.release().ptr();
    texts.push_back(method);
    const char* ml_name = texts.back().c_str();
    texts.push_back(*text);
    defs.push_back(PyMethodDef{ml_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kForward[slot])),
                               METH_FASTCALL | METH_KEYWORDS, texts.back().c_str()});
    nb::object descr = nb::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &defs.back()));
    if (!descr) throw nb::python_error();
    if (PyObject_SetAttrString(cls.ptr(), ml_name, descr.ptr()) != 0) throw nb::python_error();
  }
}

void expose_function(nb::module_& m, const std::string& name, nb::handle impl) {
  nb::object fn = signed_function(name, impl);
  // Replacing the value keeps the name's place in the module's dictionary.
  if (!fn.is_none()) m.attr(name.c_str()) = fn;
}

}  // namespace

void expose_text_signatures(nb::module_& m) {
  std::vector<std::string> names;
  if (nb::hasattr(m, "__all__")) {
    for (nb::handle name : nb::list(m.attr("__all__"))) names.push_back(nb::cast<std::string>(name));
  } else {
    for (auto [key, value] : nb::borrow<nb::dict>(PyModule_GetDict(m.ptr()))) {
      std::string name = nb::cast<std::string>(key);
      if (!name.starts_with("_")) names.push_back(std::move(name));
    }
  }
  for (const std::string& name : names) {
    nb::object value = m.attr(name.c_str());
    if (PyType_Check(value.ptr())) {
      expose_class(value);
    } else if (std::string(Py_TYPE(value.ptr())->tp_name) == "nanobind.nb_func") {
      expose_function(m, name, value);
    }
  }
}

}  // namespace quorvel::py
