// A new document as plain values, before any object number exists: pages
// with their canvas and content entries, metadata, outline, viewer
// settings, attachments and page labels; consumed once by Pdf::assemble.
// Also the services assembly and updates share: page sizes by name or
// measure, PDF text strings and names, and the viewer-setting names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/catalog/page_label.h"
#include "core/date.h"
#include "write/canvas.h"
#include "write/element.h"
#include "write/metadata.h"
#include "write/writer.h"

namespace quorvel::write::pdf {

struct PageSize {
  enum class Kind : uint8_t { A3, A4, A5, Letter, Legal, Custom };
  Kind kind = Kind::A4;
  float width = 0, height = 0;  // Custom only

  static PageSize custom(float w, float h) { return {Kind::Custom, w, h}; }
  // A name or <width>x<height>, trimmed; none when neither. A unit after the
  // height alone applies to the width too.
  static std::optional<PageSize> parse(std::string_view text);
  static std::optional<PageSize> by_name(std::string_view text);
  std::pair<float, float> points() const;
  bool operator==(const PageSize&) const = default;
};

// The largest page side readers accept, in default user units (ISO 32000-1
// Annex C: 14,400 units, 200 inches).
inline constexpr float kMaxPageSide = 14400.0f;

// One length in points: a number with an optional unit mm, cm, in or pt.
std::optional<float> parse_length(std::string_view text);

// The bytes as they are when ASCII, else FE FF and UTF-16BE.
core::Object text_string(std::string_view utf8);
core::Name name(std::string_view text);

enum class ViewerLayout : uint8_t { SinglePage, OneColumn, TwoColumnLeft, TwoColumnRight, TwoPageLeft, TwoPageRight };
enum class ViewerMode : uint8_t { UseNone, UseOutlines, UseThumbs, FullScreen };
inline constexpr uint8_t kAbsent = 255;
std::string_view page_layout_name(ViewerLayout l);
std::string_view page_mode_name(ViewerMode m);

struct LinkTarget {
  std::variant<std::string, uint64_t> v;  // a URI, or a 0-based page index
};

struct LinkAnnotation {
  std::array<float, 4> rect{};  // x0 y0 x1 y1, written as given
  LinkTarget target;
};

// One entry of a page's content list, applied in order at assembly.
struct Content {
  std::variant<element::Text, element::Image, LinkAnnotation, element::Paragraph, std::unique_ptr<canvas::Draw>> v;
};

struct Page {
  canvas::Canvas canvas;
  std::vector<Content> contents;
  std::vector<LinkAnnotation> links;
  PageSize size;
  int32_t rotation = 0;
};

struct Bookmark {
  std::string title;
  uint64_t page = 0;
  std::vector<Bookmark> children;

  Bookmark() = default;
  Bookmark(std::string t, uint64_t p, std::vector<Bookmark> c = {})
      : title(std::move(t)), page(p), children(std::move(c)) {}
  Bookmark(Bookmark&&) noexcept = default;
  Bookmark& operator=(Bookmark&&) noexcept = default;
  // Deep trees are taken apart without recursion.
  ~Bookmark();
};

struct Outline {
  std::vector<Bookmark> bookmarks;
};

struct Attachment {
  std::string name;
  core::Bytes data;
  std::optional<std::string> mime;
  std::optional<std::string> description;
  std::optional<core::Date> modified;
};

struct Viewer {
  uint8_t layout = kAbsent;  // ViewerLayout, or kAbsent
  uint8_t mode = kAbsent;    // ViewerMode, or kAbsent
  std::optional<uint64_t> open_to;
};

struct Pdf {
  std::vector<Page> pages;
  std::optional<Metadata> metadata;
  std::optional<Outline> outline;
  std::optional<Viewer> viewer;
  std::vector<Attachment> attachments;
  std::vector<core::PageLabel> page_labels;
  WriteOptions options;

  // The numbered objects of the document and the catalogue's reference.
  static Result<std::pair<Writer, core::ObjRef>> assemble(Pdf pdf);
};

}  // namespace quorvel::write::pdf
