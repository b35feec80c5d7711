// The asynchronous span and element iterators of AsyncDocument and
// NextStep, the awaitable their __anext__ returns. Each iterator keeps its
// outcomes as engine values in a locked buffer and fills it by one refill
// on the worker pool at a time (a page's spans, or the next element and up
// to 255 more that were ready); a step with something buffered completes
// without suspending. An item leaves the buffer only as the result of the
// step that takes it, and a stopped refill appends nothing and keeps its
// place, so a cancelled __anext__ loses no item.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "aio/document/stream.h"
#include "output/fill_spaces.h"
#include "py/aio/call.h"
#include "py/convert.h"
#include "py/document.h"
#include "py/module.h"
#include "py/options.h"
#include "py/spans.h"
#include "py/write/args.h"
#include "text/extract/font_cache.h"
#include "text/lib.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// Sets the Python error for the exception in flight (inside a catch).
void raise_current() {
  try {
    throw;
  } catch (nb::python_error& e) {
    e.restore();
  } catch (...) {
    nb::object e = exception_from(std::current_exception());
    if (e.is_valid()) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
  }
}

// ---- the buffer and the two sources ----------------------------------------

// An outcome as a refill leaves it: the engine value, or the text of the
// PdfError it raises when taken.
template <class T>
using Outcome = std::variant<T, std::string>;

template <class T>
struct Buffered {
  std::mutex mutex;  // held for one queue operation only
  std::deque<Outcome<T>> queue;
  bool exhausted = false;

  // A refill has nothing to do while items wait or the walk is over.
  bool busy() {
    std::lock_guard lock(mutex);
    return !queue.empty() || exhausted;
  }
  void append(std::vector<Outcome<T>> batch, bool end) {
    std::lock_guard lock(mutex);
    for (auto& o : batch) queue.push_back(std::move(o));
    exhausted = end;
  }
};

enum class Took { Item, Raised, Nothing };

// What NextStep sees of a source; both run with the interpreter lock held.
class Refill {
 public:
  virtual ~Refill() = default;
  // An item (a new reference in *item), an exception (set), or nothing buffered.
  virtual Took take(PyObject** item) = 0;
  // Starts one refill and gives its future, which resolves to None.
  virtual nb::object fill() = 0;
};

// Built in place: the engine value moves into its Python object.
template <class Py, class T>
nb::object wrap(T&& value) {
  static PyObject* type = nb::type<Py>().ptr();
  nb::object inst = nb::inst_alloc(type);
  new (nb::inst_ptr<Py>(inst)) Py{std::move(value)};
  nb::inst_mark_ready(inst);
  return inst;
}

struct SpanState {
  explicit SpanState(aio::AsyncDocument d) : doc(std::move(d)) {}
  std::mutex mutex;  // held by one refill for its whole run
  aio::AsyncDocument doc;
  std::vector<size_t> pages;
  size_t cursor = 0;
  std::unique_ptr<text::extract::FontCache> fonts = std::make_unique<text::extract::FontCache>();
  std::optional<core::oc::OcState> oc;
  std::optional<core::structure::StructureTree> tree;
  text::ReadingOrder order = text::ReadingOrder::Content;
  bool loaded = false;
};

std::string page_missing(size_t index, size_t count) {
  return aio_err(aio::Error(core::Error(core::err::PageNotFound{index, count}))).what();
}

// One span refill: the spans of the next page that has any, or the error of
// a page that does not exist, or the end.
void span_refill(SpanState& st, Buffered<text::TextSpan>& buffer, AioCall& call) {
  std::lock_guard hold(st.mutex);
  if (buffer.busy()) return;
  if (!st.loaded) {
    st.oc = call.doc().oc_state(call.stop());
    st.tree.reset();
    if (st.order == text::ReadingOrder::StructureTree) st.tree = call.doc().structure_tree(call.stop());
    // A stopped read reads as absent: both are read again next time.
    if (call.stopped()) return;
    st.loaded = true;
  }
  for (;;) {
    if (st.cursor >= st.pages.size()) {
      buffer.append({}, true);
      return;
    }
    const size_t index = st.pages[st.cursor];
    std::optional<core::Page> page = aio_page(call.doc(), index);
    if (!page) {
      ++st.cursor;
      std::vector<Outcome<text::TextSpan>> batch;
      batch.emplace_back(page_missing(index, call.doc().page_count()));
      buffer.append(std::move(batch), false);
      return;
    }
    auto spans = text::extract_spans_reporting_cached_with(call.source(), *page, index, st.fonts.get(),
                                                           st.oc ? &*st.oc : nullptr, st.tree ? &*st.tree : nullptr,
                                                           st.order, &output::RenderFillSpaces::instance());
    if (call.stopped()) {
      // Reads cut short read as unreadable content: what the walk kept from
      // them (fonts, the tree's placements) goes, and the page is read again.
      st.fonts = std::make_unique<text::extract::FontCache>();
      st.loaded = false;
      return;
    }
    ++st.cursor;
    if (!spans) {
      std::vector<Outcome<text::TextSpan>> batch;
      batch.emplace_back(std::string(pdf_err(spans.error()).what()));
      buffer.append(std::move(batch), false);
      return;
    }
    if (spans->first.empty()) continue;
    std::vector<Outcome<text::TextSpan>> batch;
    batch.reserve(spans->first.size());
    for (auto& s : spans->first) batch.emplace_back(std::move(s));
    buffer.append(std::move(batch), false);
    return;
  }
}

struct ElementState {
  ElementState(aio::AsyncDocument d, const core::ElementOptions& options) : doc(d), stream(std::move(d), options) {}
  std::mutex mutex;  // held by one refill for its whole run
  aio::AsyncDocument doc;
  aio::ElementStream stream;
};

// One element refill: the next outcome, waited for, and up to 255 more that
// were ready; a stopped wait appends nothing and the stream keeps its item.
void element_refill(ElementState& st, Buffered<core::Element>& buffer, AioCall& call) {
  std::lock_guard hold(st.mutex);
  if (buffer.busy()) return;
  aio::ElementBatch got = aio::next_batch(st.stream, call.stop());
  if (got.cancelled) return;
  std::vector<Outcome<core::Element>> batch;
  batch.reserve(got.outcomes.size());
  for (auto& r : got.outcomes) {
    if (r) {
      batch.emplace_back(std::move(*r));
    } else {
      batch.emplace_back(std::string(aio_err(r.error()).what()));
    }
  }
  buffer.append(std::move(batch), got.end);
}

// A walk's source: its state, the buffer its refills fill, and the refill
// body, which runs on the pool with the refill's own stop token.
template <class T, class Py, class State, void (*refill_body)(State&, Buffered<T>&, AioCall&)>
class Source final : public Refill {
 public:
  Source(std::shared_ptr<State> state, const char* exhausted_text)
      : state_(std::move(state)), buffer_(std::make_shared<Buffered<T>>()), end_(exhausted_text) {}

  Took take(PyObject** item) override {
    std::optional<Outcome<T>> front;
    bool end = false;
    {
      std::lock_guard lock(buffer_->mutex);
      if (!buffer_->queue.empty()) {
        front.emplace(std::move(buffer_->queue.front()));
        buffer_->queue.pop_front();
      } else {
        end = buffer_->exhausted;
      }
    }
    if (!front) {
      if (!end) return Took::Nothing;
      PyErr_SetString(PyExc_StopAsyncIteration, end_);
      return Took::Raised;
    }
    if (auto* text = std::get_if<std::string>(&*front)) {
      PyErr_SetString(pdf_error_type(), text->c_str());
      return Took::Raised;
    }
    try {
      *item = wrap<Py>(std::move(std::get<T>(*front))).release().ptr();
      return Took::Item;
    } catch (...) {
      raise_current();
      return Took::Raised;
    }
  }

  nb::object fill() override {
    return aio_spawn(state_->doc, [state = state_, buffer = buffer_](AioCall& call) -> Deliver {
      refill_body(*state, *buffer, call);
      return {};
    });
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Buffered<T>> buffer_;
  const char* end_;
};

using SpanSource = Source<text::TextSpan, PySpan, SpanState, span_refill>;
using ElementSource = Source<core::Element, PyElement, ElementState, element_refill>;

// ---- NextStep ------------------------------------------------------------

struct NextStepData {
  std::shared_ptr<Refill> refill;
  std::mutex mutex;  // guards pending; never held while calling into it
  PyObject* pending = nullptr;

  PyObject* take_pending() {
    std::lock_guard lock(mutex);
    PyObject* it = pending;
    pending = nullptr;
    return it;
  }
  // Stores `it` (a new reference) and releases whatever was there.
  void put_pending(PyObject* it) {
    PyObject* dropped;
    {
      std::lock_guard lock(mutex);
      dropped = pending;
      pending = it;
    }
    Py_XDECREF(dropped);
  }
};

struct NextStepObject {
  PyObject_HEAD
  NextStepData data;
};

NextStepData& data_of(PyObject* self) { return reinterpret_cast<NextStepObject*>(self)->data; }

// Ends the awaitable with `item` (stolen) as the result of the await.
PyObject* finish_with(PyObject* item) {
  PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, item);
  Py_DECREF(item);
  if (stop) {
    PyErr_SetObject(PyExc_StopIteration, stop);
    Py_DECREF(stop);
  }
  return nullptr;
}

// One step: resume the pending refill with send(value) or throw(thrown), or,
// with none pending, take an item or start a refill and drive it. Returns
// what the refill yields for the loop, or NULL with StopIteration (the item)
// or the exception set.
PyObject* resume(PyObject* self, PyObject* value, PyObject* thrown) {
  NextStepData& d = data_of(self);
  nb::object exc = nb::borrow(thrown);
  nb::object sent = nb::borrow(value ? value : Py_None);
  for (;;) {
    if (PyObject* raw = d.take_pending()) {
      nb::object it = nb::steal(raw);
      bool over = false;
      PyObject* yielded = nullptr;
      if (exc.is_valid()) {
        yielded = PyObject_CallMethod(raw, "throw", "O", exc.ptr());
        if (!yielded) {
          if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return nullptr;
          PyErr_Clear();
          over = true;
        }
      } else {
        PyObject* result = nullptr;
        switch (PyIter_Send(raw, sent.ptr(), &result)) {
          case PYGEN_NEXT: yielded = result; break;
          case PYGEN_RETURN: Py_XDECREF(result); over = true; break;
          case PYGEN_ERROR: return nullptr;
        }
      }
      if (!over) {
        d.put_pending(it.release().ptr());
        return yielded;
      }
      exc = nb::object();
      sent = nb::none();
      continue;
    }
    if (exc.is_valid()) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
      return nullptr;
    }
    PyObject* item = nullptr;
    switch (d.refill->take(&item)) {
      case Took::Item: return finish_with(item);
      case Took::Raised: return nullptr;
      case Took::Nothing: break;
    }
    try {
      nb::object future = d.refill->fill();
      nb::object it = future.attr("__await__")();
      d.put_pending(it.release().ptr());
    } catch (...) {
      raise_current();
      return nullptr;
    }
    sent = nb::none();
  }
}

PyObject* next_step_iternext(PyObject* self) { return resume(self, nullptr, nullptr); }

PyObject* next_step_send(PyObject* self, PyObject* value) { return resume(self, value, nullptr); }

// throw(error) and the older throw(type, value, traceback).
PyObject* next_step_throw(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"error", "value", "traceback", nullptr};
  PyObject* error = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:throw", const_cast<char**>(kKeywords), &error, &value,
                                   &traceback)) {
    return nullptr;
  }
  nb::object obj = nb::borrow(error);
  if (value && value != Py_None && PyType_Check(error)) {
    obj = nb::steal(PyObject_CallOneArg(error, value));
    if (!obj.is_valid()) return nullptr;
  }
  if (traceback && traceback != Py_None) {
    obj = nb::steal(PyObject_CallMethod(obj.ptr(), "with_traceback", "O", traceback));
    if (!obj.is_valid()) return nullptr;
  }
  if (PyExceptionClass_Check(obj.ptr())) {
    obj = nb::steal(PyObject_CallNoArgs(obj.ptr()));
    if (!obj.is_valid()) return nullptr;
  }
  if (!PyExceptionInstance_Check(obj.ptr())) {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return nullptr;
  }
  return resume(self, nullptr, obj.ptr());
}

PyObject* next_step_close(PyObject* self, PyObject*) {
  if (PyObject* it = data_of(self).take_pending()) {
    PyObject* r = PyObject_CallMethod(it, "close", nullptr);
    Py_DECREF(it);
    if (!r) return nullptr;
    Py_DECREF(r);
  }
  Py_RETURN_NONE;
}

PyObject* next_step_await(PyObject* self) { return Py_NewRef(self); }

int next_step_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(data_of(self).pending);
  return 0;
}

int next_step_clear(PyObject* self) {
  Py_XDECREF(data_of(self).take_pending());
  return 0;
}

void next_step_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_XDECREF(data_of(self).take_pending());
  data_of(self).~NextStepData();
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef kNextStepMethods[] = {
    {"send", next_step_send, METH_O,
     "send($self, value)\n--\n\nResume the step with `value`; see the iterator protocol of generators."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(next_step_throw)),
     METH_VARARGS | METH_KEYWORDS,
     "throw($self, error, value=None, traceback=None)\n--\n\n"
     "Raise `error` in the step: in the refill it waits on, or at once when none."},
    {"close", next_step_close, METH_NOARGS, "close($self)\n--\n\nClose the refill the step waits on, if any."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kNextStepSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(next_step_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(next_step_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(next_step_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(next_step_await)},
    {Py_tp_iternext, reinterpret_cast<void*>(next_step_iternext)},
    {Py_am_await, reinterpret_cast<void*>(next_step_await)},
    {Py_tp_methods, kNextStepMethods},
    {Py_tp_doc, const_cast<char*>("The awaitable of one __anext__ of an asynchronous iterator.")},
    {0, nullptr},
};

PyType_Spec kNextStepSpec = {
    "quorvel._quorvel.NextStep",
    sizeof(NextStepObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kNextStepSlots,
};

// Made on first use and kept for the process; not a module attribute.
PyTypeObject* next_step_type() {
  static PyObject* type = PyType_FromSpec(&kNextStepSpec);
  return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* new_next_step(std::shared_ptr<Refill> refill) {
  PyTypeObject* type = next_step_type();
  if (!type) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  new (&data_of(self)) NextStepData{std::move(refill), {}, nullptr};
  return self;
}

// ---- the iterator classes --------------------------------------------------

struct PyAsyncSpanIter {
  std::shared_ptr<Refill> source;
};

struct PyAsyncElementIter {
  std::shared_ptr<Refill> source;
};

PyObject* self_aiter(PyObject* self) { return Py_NewRef(self); }

template <class Iter>
PyObject* iter_anext(PyObject* self) {
  try {
    return new_next_step(nb::inst_ptr<Iter>(self)->source);
  } catch (...) {
    raise_current();
    return nullptr;
  }
}

PyType_Slot kSpanIterSlots[] = {
    {Py_am_aiter, reinterpret_cast<void*>(self_aiter)},
    {Py_am_anext, reinterpret_cast<void*>(iter_anext<PyAsyncSpanIter>)},
    {0, nullptr},
};

PyType_Slot kElementIterSlots[] = {
    {Py_am_aiter, reinterpret_cast<void*>(self_aiter)},
    {Py_am_anext, reinterpret_cast<void*>(iter_anext<PyAsyncElementIter>)},
    {0, nullptr},
};

std::optional<std::vector<size_t>> optional_pages(nb::handle pages) {
  if (pages.is_none()) return std::nullopt;
  return page_indexes_arg(pages, false);
}

}  // namespace

void register_async_element_iter_class(nb::module_& m) {
  auto cls = nb::class_<PyAsyncElementIter>(
      m, "AsyncElementIter",
      "Asynchronous iterator over a document's elements, returned by\n"
      "`AsyncDocument.elements()`, for `async for`. Each refill reads the next\n"
      "element on the worker pool and takes up to 255 more that are ready\n"
      "without a read; the steps that hand those over do not suspend.",
      nb::is_final(), nb::type_slots(kElementIterSlots));
  add_export(m, "AsyncElementIter", cls);
}

void register_async_span_iter_class(nb::module_& m) {
  auto cls = nb::class_<PyAsyncSpanIter>(
      m, "AsyncSpanIter",
      "Asynchronous iterator over a document's styled spans, returned by\n"
      "`AsyncDocument.spans()`, for `async for`. Each refill extracts the next\n"
      "page that has text on the worker pool, with one font cache for the walk;\n"
      "the steps that hand its spans over do not suspend.",
      nb::is_final(), nb::type_slots(kSpanIterSlots));
  add_export(m, "AsyncSpanIter", cls);
}

void bind_aio_iter(nb::class_<PyAsyncDocument>& cls) {
  cls.def(
         "spans",
         [](PyAsyncDocument& self, nb::handle pages, nb::handle reading_order) {
           auto state = std::make_shared<SpanState>(self.doc);
           if (pages.is_none()) {
             for (size_t i = 0; i < self.doc.page_count(); ++i) state->pages.push_back(i);
           } else {
             state->pages = page_indexes_arg(pages, true);
           }
           state->order = reading_order_from_str(write::text_arg(reading_order, "reading_order"));
           return PyAsyncSpanIter{std::make_shared<SpanSource>(std::move(state), "span walk exhausted")};
         },
         "pages"_a = nb::none(), nb::kw_only(), nb::arg("reading_order").none() = "content",
         "spans($self, pages=None, *, reading_order=\"content\")\n--\n\n"
         "An asynchronous walk of the styled text spans of the pages (all, or the\n"
         "0-based indexes given, in their order, repeats included), page by page.\n"
         "A page that does not exist raises PdfError at its turn and the walk goes\n"
         "on; nothing is read before the first `__anext__` is awaited.")
      .def(
          "elements",
          [](PyAsyncDocument& self, nb::handle physical, nb::handle logical, nb::handle pages,
             nb::handle content_ops) {
            core::ElementOptions opts;
            opts.physical = write::bool_arg(physical, "physical");
            opts.logical = write::bool_arg(logical, "logical");
            opts.pages = optional_pages(pages);
            opts.content_ops = write::bool_arg(content_ops, "content_ops");
            return PyAsyncElementIter{
                std::make_shared<ElementSource>(std::make_shared<ElementState>(self.doc, opts), "element stream exhausted")};
          },
          nb::kw_only(), nb::arg("physical").none() = true, nb::arg("logical").none() = true, "pages"_a = nb::none(), nb::arg("content_ops").none() = false,
          "elements($self, *, physical=True, logical=True, pages=None, content_ops=False)\n--\n\n"
          "An asynchronous walk of the physical file structure in file order, then the\n"
          "logical document structure in document order, as `Document.elements()`\n"
          "gives it. An element that cannot be read raises PdfError at its turn and\n"
          "the walk goes on.");
}

}  // namespace quorvel::py
