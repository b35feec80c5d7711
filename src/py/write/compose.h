// The composition classes of the write submodule: immutable values that
// only check and store their arguments; pages and documents combine them
// with |. Nothing is read, decoded or drawn before save or to_bytes.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "write/pdf.h"

namespace quorvel::py::write {

using Rgb = std::optional<std::array<float, 3>>;

struct PyText {
  std::string value;
  std::array<float, 2> at;
  uint8_t font;
  float size;
  Rgb color;
};

struct PyImage {
  std::variant<std::string, core::Bytes> data;  // a path, read at lowering, or bytes
  std::array<float, 2> at;
  std::optional<float> width, height;
};

struct PyLink {
  std::array<float, 4> rect;
  std::variant<std::string, uint64_t> target;
};

struct PyParagraph {
  std::string text;
  std::array<float, 4> rect;
  uint8_t font;
  float size;
  std::optional<float> leading;
  uint8_t align;
  Rgb color;
};

struct PyMetadata {
  std::optional<std::string> title, author, subject, keywords, creator, producer;
};

struct PyBookmark {
  std::string title;
  uint64_t page;
  std::vector<nanobind::object> children;

  PyBookmark(std::string t, uint64_t p, std::vector<nanobind::object> c)
      : title(std::move(t)), page(p), children(std::move(c)) {}
  PyBookmark(const PyBookmark&) = default;
  // A deep chain of bookmarks is released without recursion.
  ~PyBookmark();
};

struct PyOutline {
  std::vector<nanobind::object> bookmarks;
};

struct PyViewer {
  uint8_t layout, mode;  // codes, 255 when absent
  std::optional<uint64_t> open_to;
};

struct PyAttachment {
  std::string name;
  core::Bytes data;
  std::optional<std::string> mime, description;
};

struct PyPageLabel {
  uint64_t first_page;
  uint8_t style;  // 255 when absent
  std::optional<std::string> prefix;
  uint32_t start_at;
};

// The references a value composed with | holds, in order. Values made by
// a chain of | share one Python list: each sees its first `size()` entries,
// and appending to a value whose view ends the list extends the list in
// place, so building item by item costs the same for every item instead
// of a copy of all earlier ones. A value whose view is shorter than the
// list (it was composed onto more than once) copies its view first.
class ItemList {
 public:
  size_t size() const;
  bool empty() const { return size() == 0; }
  nanobind::handle operator[](size_t i) const;
  ItemList with(nanobind::handle x) const;

  // Garbage-collector support: the shared list is the one reference held.
  int traverse(visitproc visit, void* arg) const;
  void clear();

  struct iterator {
    const ItemList* list;
    size_t i;
    nanobind::handle operator*() const { return (*list)[i]; }
    iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i != o.i; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  nanobind::object list_;  // a list, or invalid while empty
  size_t count_ = 0;
};

struct PyPage {
  ItemList items;
  quorvel::write::pdf::PageSize size;
  bool landscape = false;
};

struct PyPdf {
  ItemList pages, attachments, labels;
  nanobind::object metadata, outline, viewer;
};

// Text to Viewer, then (after Canvas) Metadata and Page, in the
// submodule's order.
void register_compose_classes(nanobind::module_& m);
void register_page_classes(nanobind::module_& m);

// The write document of a PyPdf, with the interpreter lock held.
quorvel::write::pdf::Pdf lower_pdf(const PyPdf& pdf);

}  // namespace quorvel::py::write
