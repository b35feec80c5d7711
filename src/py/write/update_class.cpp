/*
 * Lets Python stage metadata changes over an opened document and obtain the base file with one
 * update section appended. Construction takes a seed from the Document under that document's
 * mutex; after that the Update works from the seed alone. set_metadata merges into `staged`, and
 * save and to_bytes both go through build, which copies the seed and the staged fields and does
 * the rest with the interpreter lock released. The mutex in PyUpdate covers only `staged`, because
 * the seed does not change.
 */
#include "py/write/update_class.h"

#include <nanobind/stl/string.h>

#include <mutex>

#include "core/document.h"
#include "py/document.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/write/args.h"
#include "py/write/module.h"
#include "py/write/save.h"
#include "write/metadata.h"
#include "write/update.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py::write {
namespace {

struct PyUpdate {
  explicit PyUpdate(core::DocumentSeed s) : seed(std::move(s)) {}
  core::DocumentSeed seed;  // never changed after construction
  std::mutex mutex;         // guards staged
  quorvel::write::pdf::Metadata staged;
};

// The base plus one section, built from a private document.
core::ByteVec build(PyUpdate& u) {
  // from_seed consumes its seed, so a clone is spent and u.seed remains for the next build.
  core::DocumentSeed seed = u.seed.clone();
  quorvel::write::pdf::Metadata staged;
  {
    // Held just long enough to copy. The build then works from one consistent snapshot, and the
    // mutex is free again before the interpreter lock is released, so the two are not held against
    // each other.
    std::lock_guard lock(u.mutex);
    staged = u.staged.clone();
  }
  ReleasedLock release;
  core::Document doc = core::Document::from_seed(std::move(seed));
  // The update is created over doc, which is declared first and so is destroyed after it.
  auto update = quorvel::write::update::Update::create(doc);
  if (!update) throw pdf_err(update.error());
  if (auto r = update->set_metadata(staged); !r) throw pdf_err(r.error());
  auto bytes = update->bytes();
  if (!bytes) throw pdf_err(bytes.error());
  return std::move(*bytes);
}

}  // namespace

void register_update_class(nb::module_& m) {
  auto cls = nb::class_<PyUpdate>(
      m, "Update",
      "Update(doc)\n--\n\n"
      "A metadata edit staged over a Document and written as an incremental update: the base file's\n"
      "bytes stay as they are and one section is appended. The Document's seed is taken when the Update\n"
      "is made; every save or to_bytes builds a fresh update from it with the metadata staged then.");
  cls.def(
      "__init__",
      [](PyUpdate* self, nb::handle doc) {
        // The argument is declared with none(), so None also arrives here and gets the same
        // TypeError as other wrong types. The check precedes the placement new, so a rejected
        // argument constructs nothing.
        if (!nb::isinstance<PyDocument>(doc)) raise_type("doc", "Document", doc);
        auto& d = nb::cast<PyDocument&>(doc);
        std::lock_guard lock(d.shared->mutex);
        new (self) PyUpdate(d.shared->doc.seed());
      },
      "doc"_a.none());
  cls.def(
      "set_metadata",
      [](PyUpdate& u, nb::handle title, nb::handle author, nb::handle subject, nb::handle keywords,
         nb::handle creator, nb::handle producer) {
        // All six arguments are converted before anything is staged; if one is rejected, the
        // earlier staging stays whole.
        quorvel::write::pdf::Metadata given;
        given.title = opt_text_arg(title, "title");
        given.author = opt_text_arg(author, "author");
        given.subject = opt_text_arg(subject, "subject");
        given.keywords = opt_text_arg(keywords, "keywords");
        given.creator = opt_text_arg(creator, "creator");
        given.producer = opt_text_arg(producer, "producer");
        std::lock_guard lock(u.mutex);
        for (auto field : {&quorvel::write::pdf::Metadata::title, &quorvel::write::pdf::Metadata::author,
                           &quorvel::write::pdf::Metadata::subject, &quorvel::write::pdf::Metadata::keywords,
                           &quorvel::write::pdf::Metadata::creator, &quorvel::write::pdf::Metadata::producer}) {
          // Only given fields overwrite. Staging title "A" and then, in a second call, author "B"
          // leaves both staged.
          if (given.*field) u.staged.*field = std::move(given.*field);
        }
      },
      "title"_a.none() = nb::none(), "author"_a.none() = nb::none(), "subject"_a.none() = nb::none(),
      "keywords"_a.none() = nb::none(), "creator"_a.none() = nb::none(), "producer"_a.none() = nb::none(),
      "set_metadata($self, title=None, author=None, subject=None, keywords=None, creator=None, producer=None)\n"
      "--\n\n"
      "Stages document information: each field given replaces what earlier calls staged; None leaves\n"
      "it as staged, and a field never staged keeps the base's own value.");
  cls.def(
      "save",
      [](PyUpdate& u, nb::handle path) {
        std::string p = path_arg(path);
        core::ByteVec bytes = build(u);
        save_bytes(p, bytes);
      },
      "path"_a.none(),
      "save($self, path)\n--\n\n"
      "Writes what to_bytes returns to `path` through a temporary file in the same directory renamed over\n"
      "it, so a failed save leaves an existing file, the Document's own included, as it was.");
  cls.def(
      "to_bytes",
      [](PyUpdate& u) {
        core::ByteVec bytes = build(u);
        return nb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      "to_bytes($self)\n--\n\n"
      "The complete new file: the base bytes followed by one update section with the staged metadata.");
  cls.attr("__module__") = kModuleName;
}

}  // namespace quorvel::py::write
