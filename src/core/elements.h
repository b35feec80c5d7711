// The element stream: a whole file as a lazy sequence of elements, first its
// physical structure (header, objects, cross-reference sections, trailer,
// startxref, %%EOF, each with its byte range), then page by page its logical
// structure (page, fonts, images, annotations, content operations).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/content.h"
#include "core/document.h"

namespace quorvel::core {

namespace element {
struct Header {
  uint8_t major = 1, minor = 4;
  Span span;
};
struct IndirectObject {
  ObjRef ref;
  Span span;
  Object object;
  // For a member of an object stream: the stream's number and the member's
  // range inside the decoded stream.
  std::optional<std::pair<uint32_t, Span>> in_stream;
};
struct XrefSection {
  bool is_stream = false;
  Span span;
  uint64_t entries = 0;
};
struct Trailer {
  Span span;
  Dict dict;
};
struct StartXref {
  uint64_t offset = 0;
  Span span;
};
struct Eof {
  Span span;
};
struct PageStart {
  size_t index = 0;
  ObjRef ref;
};
struct Font {
  ObjRef ref;
  std::optional<size_t> page;
  std::string subtype;
  std::optional<std::string> base_font;
};
struct Image {
  ObjRef ref;
  std::optional<size_t> page;
  uint32_t width = 0, height = 0;
};
struct Annotation {
  size_t page = 0;
  ObjRef ref;
  std::string subtype;
};
struct ContentOp {
  size_t page = 0;
  Span span;
  Op op;
};
}  // namespace element

using Element = std::variant<element::Header, element::IndirectObject, element::XrefSection, element::Trailer,
                             element::StartXref, element::Eof, element::PageStart, element::Font, element::Image,
                             element::Annotation, element::ContentOp>;

// "header", "object", "xref", "trailer", "startxref", "eof", "page", "font",
// "image", "annotation", "content_op".
std::string_view element_kind_name(const Element& e);

struct ElementOptions {
  bool physical = true;
  bool logical = true;
  std::optional<std::vector<size_t>> pages;  // none: every page
  bool content_ops = false;
};

class Elements {
 public:
  Elements(Document& doc, ElementOptions options) : doc_(doc), opts_(std::move(options)) {}

  // The next element or error; none at the end, and at every step after.
  std::optional<Result<Element>> next();
  // The next item when the current page's items are already prepared, as
  // next() would give it, without reading the document; none otherwise.
  std::optional<Result<Element>> next_prepared();

  // The indirectly referenced dictionaries of a resource dictionary, by key.
  static std::vector<std::pair<ObjRef, Dict>> referenced_dict_entries(Document& doc, const Object* obj);

 private:
  enum class Stage { Start, Objects, Sections, Trailer, StartXref, Eof, Logical, Done };
  struct OrderEntry {
    bool compressed = false;
    uint16_t gen = 0;
    uint32_t aux = 0;  // a compressed entry's object stream
    uint64_t own = 0;  // offset, or index in the stream
    uint64_t key_pos = 0, key_sub = 0;
    uint32_t num = 0;
  };

  std::optional<Result<Element>> step_objects();
  std::optional<Result<Element>> step_sections();
  void prepare_page(size_t index);
  void build_order();

  Document& doc_;
  ElementOptions opts_;
  Stage stage_ = Stage::Start;
  std::vector<OrderEntry> order_;
  size_t cursor_ = 0;
  std::deque<size_t> section_queue_;
  std::vector<size_t> sections_read_;
  std::optional<Span> trailer_span_;
  size_t next_page_ = 0;
  // The current page's items: the page, fonts, images, annotations (and a
  // content error), then its content operations, kept as parsed.
  // No member initialisers: value-initialised by emplace() (clang cannot
  // see them yet while the enclosing class is incomplete).
  struct PageQueue {
    size_t index;
    std::vector<Result<Element>> items;
    std::vector<std::pair<Op, Span>> ops;
    size_t item_cursor, op_cursor;
  };
  std::optional<PageQueue> page_queue_;
  std::unordered_map<uint32_t, Span, FxHash> object_spans_;
};

}  // namespace quorvel::core
