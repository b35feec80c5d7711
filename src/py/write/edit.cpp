// The editing functions of the write submodule: arguments converted and
// checked with the interpreter lock held, then private documents loaded
// from the given bytes and one operation run with it released.
#include "py/write/edit.h"

#include <nanobind/stl/string.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/format.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/write/args.h"
#include "write/operations.h"
#include "write/update.h"
#include "write/watermark.h"

namespace nb = nanobind;
using namespace nb::literals;
namespace qw = quorvel::write;

namespace quorvel::py::write {
namespace {

// The values are matched to the fields of WriteOptions by position, so this list must follow the
// order of their declaration. Every operation here that writes a file afresh is given this one
// set.
constexpr qw::WriteOptions kOptions{true, true, true, 1, 7};

// The order is a contract with encrypt: the index of a name is the index of its flag, and the
// flags go to core::Permissions by position. Moving a name here without moving its flag there
// would grant a different permission.
constexpr const char* kPermissionNames[8] = {"print",         "modify",   "copy",        "annotate",
                                             "fill-forms",    "accessibility", "assemble", "print-hires"};

// The caller keeps its own view of `bytes`, so that the last reference to
// an argument read in place is dropped after the interpreter lock is back.
core::Document load(const core::Bytes& bytes, std::string_view password = "") {
  auto d = core::Document::load_with_password(bytes, password);
  if (!d) throw pdf_err(d.error());
  return std::move(*d);
}

// Turns a failed result into a throw, so that each branch of a lambda given to released() returns
// the same plain byte vector.
core::ByteVec unwrap_bytes(qw::Result<core::ByteVec> r) {
  if (!r) throw pdf_err(r.error());
  return std::move(*r);
}

// Below this many bytes a result is copied without giving up the lock.
constexpr size_t kCopyReleased = size_t{64} << 10;

// Python bytes of each buffer, the buffers freed. The objects are made with
// the interpreter lock held; a large result is then copied in, and its
// buffers freed, with the lock released: no other thread can reach the new
// objects before they are returned.
std::vector<nb::bytes> to_py(std::span<core::ByteVec> bufs) {
  std::vector<nb::bytes> out;
  out.reserve(bufs.size());
  size_t total = 0;
  for (const core::ByteVec& b : bufs) {
    // With a null source the object has its final size but uninitialised contents, so fill() has
    // to write every byte before the object is returned.
    PyObject* o = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(b.size()));
    if (!o) throw nb::python_error();
    out.push_back(nb::steal<nb::bytes>(o));
    total += b.size();
  }
  auto fill = [&] {
    for (size_t i = 0; i < bufs.size(); ++i) {
      // An empty vector may have a null data(), which memcpy must not be given even for zero
      // bytes. PyBytes_AS_STRING merely computes an address and touches no reference count, which
      // is why this can run without the interpreter lock.
      if (!bufs[i].empty()) std::memcpy(PyBytes_AS_STRING(out[i].ptr()), bufs[i].data(), bufs[i].size());
      // Swapping with an empty vector gives the memory back at once, where clear() would keep the
      // capacity. Done per buffer, it keeps a long split from holding every part twice until the
      // end.
      core::ByteVec().swap(bufs[i]);
    }
  };
  // The sum decides, not the single buffer: two parts of 40 KiB make 81920 bytes, above the limit
  // of 65536, and are copied with the lock released.
  if (total >= kCopyReleased) {
    ReleasedLock release;
    fill();
  } else {
    fill();
  }
  return out;
}

// The small blocks a call frees wait in glibc's fast bins until a large
// request merges them; the first such request is the result's bytes object,
// made with the interpreter lock held. One made here, before the lock is
// taken back, does that merging without it.
void merge_freed_blocks() {
  // The result needs no check: the block is never read, and free() accepts null.
  void* p = std::malloc(size_t{64} << 10);
  asm volatile("" : : "r"(p) : "memory");  // kept: the request is the point
  std::free(p);
}

// Runs `work` with the interpreter lock released and returns its bytes.
template <class F>
nb::bytes released(F&& work) {
  // Declared outside the inner block, since the bytes must outlive the released section: to_py
  // makes Python objects and needs the lock again. If work() throws, unwinding ends that section
  // first, so the exception leaves with the lock held.
  core::ByteVec out;
  {
    ReleasedLock release;
    out = work();
    merge_freed_blocks();
  }
  return std::move(to_py(std::span(&out, 1)).front());
}

std::string merge_shape_error(nb::handle item) {
  return "merge input must be bytes or (bytes, list[int]), got " + type_name_of(item);
}

struct MergeItem {
  core::Bytes bytes;
  std::optional<std::vector<size_t>> pages;
};

// Tries the item as a whole file first and, when that is refused, as a pair of file and page
// selection. Pages left at nullopt mean every page, whereas an empty list is passed on as an empty
// selection. nb::python_error takes the Python error over when it is built, so swallowing it here
// leaves none pending for the checks that follow.
MergeItem merge_item(nb::handle item) {
  try {
    return MergeItem{file_arg(item, "inputs"), std::nullopt};
  } catch (const nb::python_error&) {
  } catch (const nb::builtin_exception&) {
  }
  PyObject* o = item.ptr();
  // The size and item macros do no checking of their own, so the tuple test must come first. A
  // list of two values is refused as well.
  if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != 2) throw nb::type_error(merge_shape_error(item).c_str());
  nb::handle sel(PyTuple_GET_ITEM(o, 1));
  // A str is a sequence too and would pass the second test, so it is ruled out by name.
  if (PyUnicode_Check(sel.ptr()) || !PySequence_Check(sel.ptr())) {
    throw nb::type_error(merge_shape_error(item).c_str());
  }
  // Kept signed, so that a negative index survives until it can be reported as a value error,
  // apart from the type errors raised for a wrong shape.
  std::vector<int64_t> indices;
  nb::object iter = nb::steal(PyObject_GetIter(sel.ptr()));
  if (!iter) {
    PyErr_Clear();
    throw nb::type_error(merge_shape_error(item).c_str());
  }
  while (PyObject* raw = PyIter_Next(iter.ptr())) {
    nb::object e = nb::steal(raw);
    int overflow = 0;
    // Bool is a subclass of int and passes, so True selects page 1. For 2**63 the call returns -1
    // and sets overflow without raising; a genuine -1 leaves overflow at 0 and no error pending,
    // and so gets through to the range check below.
    long long v = PyLong_Check(raw) ? PyLong_AsLongLongAndOverflow(raw, &overflow) : -1;
    if (!PyLong_Check(raw) || overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      throw nb::type_error(merge_shape_error(item).c_str());
    }
    indices.push_back(v);
  }
  // PyIter_Next returns null both at the end and when the iterator raises; only the pending error
  // tells the two apart.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throw nb::type_error(merge_shape_error(item).c_str());
  }
  // Converted once the selection is known to be well formed, but before its range is checked: for
  // (123, [-1]) the 123 is reported, not the -1.
  core::Bytes bytes = file_arg(PyTuple_GET_ITEM(o, 0), "inputs");
  std::vector<size_t> pages;
  pages.reserve(indices.size());
  for (int64_t i : indices) {
    // Only the lower bound can be checked here, because the number of pages is not known until the
    // file is loaded.
    if (i < 0) {
      std::string msg = "merge page indices must be non-negative, got " + std::to_string(i);
      throw nb::value_error(msg.c_str());
    }
    pages.push_back(static_cast<size_t>(i));
  }
  return MergeItem{std::move(bytes), std::move(pages)};
}

// Converts every input before the lock is given up, so a malformed last item is reported before
// the first file is parsed.
nb::bytes merge(nb::handle inputs) {
  check_list_arg(inputs, "inputs");
  std::vector<MergeItem> items;
  for (nb::handle item : inputs) items.push_back(merge_item(item));
  return released([&] {
    std::vector<core::Document> docs;
    docs.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      // load() is not used here because its error would not say which input failed;
      // merge_input_error adds the index i.
      auto d = core::Document::load_with_password(items[i].bytes, "");
      if (!d) throw pdf_err(qw::merge_input_error(i, qw::core_error(d.error())));
      docs.push_back(std::move(*d));
    }
    std::vector<qw::MergeInput> in;
    // A second loop, run once docs is complete: the pointers into it stay valid because nothing is
    // appended any more.
    for (size_t i = 0; i < items.size(); ++i) in.push_back(qw::MergeInput{&docs[i], std::move(items[i].pages)});
    return unwrap_bytes(qw::merge_documents(in, kOptions));
  });
}

nb::list split(nb::handle data, nb::handle every) {
  int64_t n = int64_arg(every, "every");
  // This check also makes the later cast to uint64_t exact; a negative count would turn into a
  // huge one.
  if (n < 1) {
    std::string msg = "every must be at least 1 page per part, got " + std::to_string(n);
    throw nb::value_error(msg.c_str());
  }
  core::Bytes bytes = file_arg(data, "data");
  std::vector<core::ByteVec> parts;
  {
    ReleasedLock release;
    {
      // The inner block ends the document's life before merge_freed_blocks runs, so the blocks it
      // frees are among those merged, still without the lock.
      core::Document doc = load(bytes);
      auto r = qw::split_document(doc, static_cast<uint64_t>(n), kOptions);
      if (!r) throw pdf_err(r.error());
      parts = std::move(*r);
    }
    merge_freed_blocks();
  }
  nb::list out;
  // The vector returned by to_py lives as long as the loop, so its elements can be moved out. No
  // parts give an empty list.
  for (nb::bytes& p : to_py(parts)) out.append(std::move(p));
  return out;
}

nb::bytes rotate(nb::handle data, nb::handle by, nb::handle pages, nb::handle rewrite) {
  int32_t angle = int32_arg(by, "by");
  std::optional<std::vector<size_t>> list;
  // An absent list and an empty one differ: None leaves list unset and selects every page below,
  // while [] selects none.
  if (!pages.is_none()) list = index_list_arg(pages, "pages");
  bool fresh = bool_arg(rewrite, "rewrite");
  // Only the three quarter turns pass; 0, 360 and -90 are refused, so a turn to the left has to be
  // given as 270.
  if (angle != 90 && angle != 180 && angle != 270) {
    std::string msg = "by must be 90, 180 or 270, got " + std::to_string(angle);
    throw nb::value_error(msg.c_str());
  }
  core::Bytes bytes = file_arg(data, "data");
  return released([&] {
    core::Document doc = load(bytes);
    std::vector<size_t> chosen;
    if (list) {
      chosen = std::move(*list);
    } else {
      // The indices are filled in here and not beside the other arguments, because the page count
      // needs the loaded document.
      for (size_t i = 0; i < doc.pages().size(); ++i) chosen.push_back(i);
    }
    if (fresh) return unwrap_bytes(qw::rotate_rewrite(doc, chosen, angle, kOptions));
    // The default path stages the rotation on an Update over the loaded document and takes the
    // bytes from that, so kOptions plays no part in it.
    auto u = qw::update::Update::create(doc);
    if (!u) throw pdf_err(u.error());
    if (auto r = qw::update::rotate_pages(*u, chosen, angle); !r) throw pdf_err(r.error());
    return unwrap_bytes(u->bytes());
  });
}

// For the operations that take a Writer in place of WriteOptions, so that they write with the same
// settings as the rest.
qw::Writer fresh_writer() {
  qw::Writer w;
  w.options = kOptions;
  return w;
}

nb::bytes rewrite(nb::handle data) {
  core::Bytes bytes = file_arg(data, "data");
  return released([&] {
    core::Document doc = load(bytes);
    return unwrap_bytes(qw::rewrite_into(fresh_writer(), doc));
  });
}

nb::bytes encrypt(nb::handle data, nb::handle user_password, nb::handle owner_password, nb::handle allow) {
  std::string user = text_arg(user_password, "user_password");
  std::string owner = text_arg(owner_password, "owner_password");
  std::optional<std::vector<std::string>> names;
  if (!allow.is_none()) names = text_list_arg(allow, "allow");
  if (user.empty() && owner.empty()) {
    throw nb::value_error("at least one of user_password or owner_password must be set");
  }
  core::Permissions perms;
  // Without a list, perms keeps its defaults. With allow=[] the loop sets nothing and every flag
  // is passed as false.
  if (names) {
    bool flags[8] = {};
    for (const std::string& n : *names) {
      size_t i = 0;
      while (i < 8 && n != kPermissionNames[i]) ++i;
      // Reaching 8 means that no name matched. A repeated name merely sets its flag again.
      if (i == 8) {
        std::string msg = "unknown allow value " + core::quoted(n) +
                          ": expected one of print, modify, copy, annotate, fill-forms, accessibility, assemble, "
                          "print-hires";
        throw nb::value_error(msg.c_str());
      }
      flags[i] = true;
    }
    // Readers honour bit 12 only together with bit 3: high-quality printing
    // alone would let no one print.
    if (flags[7]) flags[0] = true;
    // For allow=["print-hires"] flag 7 is set by the loop and flag 0 by the line above, so the
    // first and last arguments are true and the six between them false.
    perms = core::Permissions{flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7]};
  }
  core::Bytes bytes = file_arg(data, "data");
  return released([&] {
    core::Document doc = load(bytes);
    return unwrap_bytes(qw::encrypt_document(doc, core::as_bytes(user), core::as_bytes(owner), perms, kOptions));
  });
}

nb::bytes decrypt(nb::handle data, nb::handle password) {
  std::string pw = text_arg(password, "password");
  core::Bytes bytes = file_arg(data, "data");
  return released([&] {
    // The one caller that passes load() a password; the others open their files with an empty one.
    core::Document doc = load(bytes, pw);
    return unwrap_bytes(qw::decrypt_into(fresh_writer(), doc));
  });
}

// The two switches are independent: rewrite picks between a fresh file and an update, under is
// handed to either. Inside this function the parameter hides the function named rewrite.
nb::bytes watermark(nb::handle data, nb::handle overlay, nb::handle rewrite, nb::handle under) {
  bool fresh = bool_arg(rewrite, "rewrite");
  bool below = bool_arg(under, "under");
  core::Bytes base_bytes = file_arg(data, "data");
  core::Bytes overlay_bytes = file_arg(overlay, "overlay");
  return released([&] {
    core::Document base = load(base_bytes);
    core::Document over = load(overlay_bytes);
    if (fresh) return unwrap_bytes(qw::watermark_rewrite_placed(base, over, kOptions, below));
    return unwrap_bytes(qw::watermark_placed(base, over, below));
  });
}

}  // namespace

void register_edit_functions_before_builder(nb::module_& m) {
  // none() lets None through the binding layer, so the converters in the function body decide how
  // to report it. The same holds for the other registrations here.
  m.def("watermark", &watermark, "data"_a.none(), "overlay"_a.none(), nb::kw_only(), "rewrite"_a.none() = false,
        "under"_a.none() = false,
        "watermark(data, overlay, *, rewrite=False, under=False)\n--\n\n"
        "Draws the first page of `overlay` over every page of `data`, or beneath each page's own content\n"
        "with `under`. By default the result is `data` followed by an incremental update; with `rewrite`\n"
        "it is a file written afresh. Pages placed directly inside /Kids are left as they are.");
  m.def("merge", &merge, "inputs"_a.none(),
        "merge(inputs)\n--\n\n"
        "A new file of the pages of several files, in order. Each item of `inputs` is a file as bytes\n"
        "(every page) or a tuple (bytes, list of 0-based page indices). Only the selected pages and what\n"
        "they use are copied; links to pages left out point nowhere. An encrypted input is refused:\n"
        "decrypt it first.");
  m.def("split", &split, "data"_a.none(), "every"_a.none(),
        "split(data, every)\n--\n\n"
        "The file cut into new files of `every` pages each (the last one holds the rest), in page order;\n"
        "an empty list for a file without pages. An encrypted file is refused: decrypt it first.");
}

void register_edit_functions_after_builder(nb::module_& m) {
  // Nothing here is keyword-only, so pages and rewrite may also be given by position, unlike the
  // options of watermark.
  m.def("rotate", &rotate, "data"_a.none(), "by"_a.none(), "pages"_a.none() = nb::none(),
        "rewrite"_a.none() = false,
        "rotate(data, by, pages=None, rewrite=False)\n--\n\n"
        "Turns the given 0-based pages (every page when None) clockwise by 90, 180 or 270 degrees.\n"
        "By default /Rotate is set in an incremental update appended to `data`; with `rewrite` the file\n"
        "is written afresh (an encrypted file is then refused: decrypt it first).");
  m.def("rewrite", &rewrite, "data"_a.none(),
        "rewrite(data)\n--\n\n"
        "The file written afresh, recompressed, with object streams, keeping only what its catalog and\n"
        "document information reach (and, when the page tree leads to no page, the pages found by\n"
        "scanning the file, under a new page tree) and leaving earlier updates behind. An encrypted\n"
        "file is refused: decrypt it first.");
  // With both passwords defaulting to "", encrypt(data) alone is a valid call for the binding
  // layer and ends in the ValueError raised by the function itself.
  m.def("encrypt", &encrypt, "data"_a.none(), nb::kw_only(), "user_password"_a.none() = "",
        "owner_password"_a.none() = "", "allow"_a.none() = nb::none(),
        "encrypt(data, *, user_password=..., owner_password=..., allow=None)\n--\n\n"
        "The file written afresh with AES-256 (standard security handler, revision 6; ISO 32000-2\n"
        "7.6.4.3). Passwords are prepared with SASLprep. An empty user password lets anyone open the file\n"
        "with the permissions of `allow` (None: every permission; else a list of \"print\", \"modify\",\n"
        "\"copy\", \"annotate\", \"fill-forms\", \"accessibility\", \"assemble\", \"print-hires\"; \"print-hires\"\n"
        "implies \"print\"). An empty owner password becomes a random one nobody knows, so no one\n"
        "opens the file as its owner. An encrypted file is refused: decrypt it first.");
  m.def("decrypt", &decrypt, "data"_a.none(), nb::kw_only(), "password"_a.none() = "",
        "decrypt(data, *, password=...)\n--\n\n"
        "The file opened with `password` (its user or owner password) and written afresh without\n"
        "encryption; a file that is not encrypted is simply rewritten.");
}

}  // namespace quorvel::py::write
