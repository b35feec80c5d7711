// Pdf::assemble: the flat page tree, page dictionaries with their content
// streams and link annotations, the outline, /Info and the XMP stream, the
// embedded-files name tree, the page-label number tree, the viewer settings
// and the catalogue. Object numbers depend only on the document.
#include <algorithm>
#include <string>

#include "core/format.h"
#include "write/lower.h"
#include "write/pdf.h"
#include "write/xmp.h"

namespace quorvel::write::pdf {
namespace {

using core::Array;
using core::Dict;
using core::Object;
using core::ObjRef;

// Joins several lambdas into one visitor for std::visit. A lambda naming the exact type wins over
// the generic auto& one, which therefore takes just the alternatives left over.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

void set(Dict& d, std::string_view key, Object v) { d.insert(name(key), std::move(v)); }

// The three nulls stand for left, top and zoom; in an XYZ destination a null keeps the viewer's
// current value.
Object destination(ObjRef page) {
  return Object(Array{Object(page), Object::name("XYZ"), Object(), Object(), Object()});
}

// The index is printed 0-based beside a plain count, so the first bad target in a three-page
// document reads "page 3 ... has 3 pages".
std::string range_message(std::string_view what, uint64_t index, size_t n) {
  return std::string(what) + " target page " + std::to_string(index) + " is out of range: the document has " +
         std::to_string(n) + " pages";
}

// A URI is 7-bit ASCII: the UTF-8 bytes of an IRI at or above 0x80 become
// %XX (RFC 3987, 3.1); everything else stays as given.
Object uri_string(std::string_view uri) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  core::ByteVec out;
  out.reserve(uri.size());
  for (char ch : uri) {
    // char may be signed, in which case a byte such as 0xC3 would be negative and miss the test
    // against 0x80.
    auto b = static_cast<uint8_t>(ch);
    // The two bytes of "é", C3 A9, become %C3%A9. A percent sign is below 0x80 and passes through,
    // so escapes already in the input are not escaped twice.
    if (b >= 0x80) {
      out.push_back('%');
      out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
      out.push_back(static_cast<uint8_t>(kHex[b & 15]));
    } else {
      out.push_back(b);
    }
  }
  return Object(std::move(out));
}

// Works from the references of all pages, filled or not, so a link may point forward to a page
// that has yet to be built. The result is a reference to the stored annotation, which the page
// lists under Annots.
Result<Object> link_annotation(Writer& w, const LinkAnnotation& link, const std::vector<ObjRef>& pages) {
  Dict action;
  if (const auto* page = std::get_if<uint64_t>(&link.target.v)) {
    // Page targets are 0-based, so an index equal to the page count already fails.
    if (*page >= pages.size()) return fail(Error::other(range_message("link", *page, pages.size())));
    set(action, "S", Object::name("GoTo"));
    set(action, "D", destination(pages[*page]));
  } else {
    set(action, "S", Object::name("URI"));
    set(action, "URI", uri_string(std::get<std::string>(link.target.v)));
  }
  Dict annot;
  set(annot, "Type", Object::name("Annot"));
  set(annot, "Subtype", Object::name("Link"));
  Array rect;
  for (float v : link.rect) rect.emplace_back(static_cast<double>(v));
  set(annot, "Rect", Object(std::move(rect)));
  set(annot, "Border", Object(Array{Object(0), Object(0), Object(0)}));
  set(annot, "A", Object(std::move(action)));
  return Object(w.put(Object(std::move(annot))));
}

// Draws one piece of content, or sets it aside if it is a link, since annotations belong to the
// page dictionary and not to the content stream. Links are moved out of the content, so a piece
// can be used only once.
Result<void> draw_content(Content& c, canvas::Canvas& canvas, std::vector<LinkAnnotation>& links) {
  return std::visit(Overload{
                        [&](LinkAnnotation& l) -> Result<void> {
                          links.push_back(std::move(l));
                          return {};
                        },
                        [&](std::unique_ptr<canvas::Draw>& d) -> Result<void> {
                          // An empty pointer draws nothing and counts as success.
                          if (!d) return {};
                          return d->draw(canvas);
                        },
                        [&](auto& element) -> Result<void> { return element.draw(canvas); },
                    },
                    c.v);
}

// The outline items in depth-first pre-order, reserved in that order,
// filled without recursion so that any depth assembles.
Result<std::tuple<ObjRef, ObjRef, int64_t>> outline_items(Writer& w, const Outline& outline, ObjRef root,
                                                          const std::vector<ObjRef>& pages) {
  // Nodes name their parent and children by index, because the vector may reallocate while it
  // grows and pointers to its elements would dangle.
  struct Node {
    const Bookmark* b;
    size_t parent;  // npos at the top level
    ObjRef ref;
    std::vector<size_t> children;
    // Items below this one at every depth, not just its direct children.
    int64_t descendants = 0;
  };
  constexpr size_t npos = static_cast<size_t>(-1);
  std::vector<Node> nodes;
  std::vector<size_t> top;
  std::vector<std::pair<const Bookmark*, size_t>> stack;
  // The stack pops from its end, so siblings are pushed last to first. With A (child B) and C at
  // the top, A comes off, B is pushed above C, and the order is A, B, C.
  for (auto it = outline.bookmarks.rbegin(); it != outline.bookmarks.rend(); ++it) stack.emplace_back(&*it, npos);
  while (!stack.empty()) {
    auto [b, parent] = stack.back();
    stack.pop_back();
    size_t index = nodes.size();
    nodes.push_back(Node{b, parent, w.reserve(), {}, 0});
    (parent == npos ? top : nodes[parent].children).push_back(index);
    for (auto it = b->children.rbegin(); it != b->children.rend(); ++it) stack.emplace_back(&*it, index);
  }
  // All targets are checked before any item is filled; fill_siblings then indexes pages without a
  // test of its own.
  for (const Node& n : nodes) {
    if (n.b->page >= pages.size()) return fail(Error::other(range_message("bookmark", n.b->page, pages.size())));
  }
  // Pre-order: every descendant comes after its ancestor.
  for (size_t i = nodes.size(); i-- > 0;) {
    // Walking backwards makes a node's total final before it is added to its parent. For a chain
    // A, B, C, node C has 0, B gets 0 + 1 = 1 and A gets 1 + 1 = 2.
    if (nodes[i].parent != npos) nodes[nodes[i].parent].descendants += nodes[i].descendants + 1;
  }
  // Writes one sibling list under its parent. Prev, Next, First and Last can name items not yet
  // filled because every reference was reserved in the first pass.
  auto fill_siblings = [&](const std::vector<size_t>& list, ObjRef parent) -> Result<void> {
    for (size_t j = 0; j < list.size(); ++j) {
      const Node& n = nodes[list[j]];
      Dict d;
      set(d, "Title", text_string(n.b->title));
      set(d, "Parent", Object(parent));
      if (j > 0) set(d, "Prev", Object(nodes[list[j - 1]].ref));
      if (j + 1 < list.size()) set(d, "Next", Object(nodes[list[j + 1]].ref));
      set(d, "Dest", destination(pages[n.b->page]));
      // A positive Count tells the viewer that the item is open. All items are written open, so
      // the visible count equals the full number of descendants; a leaf carries none of the three
      // keys.
      if (!n.children.empty()) {
        set(d, "First", Object(nodes[n.children.front()].ref));
        set(d, "Last", Object(nodes[n.children.back()].ref));
        set(d, "Count", Object(n.descendants));
      }
      if (auto r = w.fill(n.ref, Object(std::move(d))); !r) return r;
    }
    return {};
  };
  if (auto r = fill_siblings(top, root); !r) return fail(std::move(r.error()));
  for (const Node& n : nodes) {
    if (auto r = fill_siblings(n.children, n.ref); !r) return fail(std::move(r.error()));
  }
  int64_t count = 0;
  // Each top-level item counts itself and all below it: a chain of three beside a single leaf
  // gives 3 + 1 = 4.
  for (size_t i : top) count += nodes[i].descendants + 1;
  // front() and back() need at least one bookmark, which the caller checks before it calls.
  return std::tuple{nodes[top.front()].ref, nodes[top.back()].ref, count};
}

Result<std::optional<Dict>> embedded_files_dict(Writer& w, std::vector<Attachment>& attachments) {
  if (attachments.empty()) return std::optional<Dict>();
  std::vector<std::pair<core::ByteVec, Attachment*>> keyed;
  // The key is the encoded text string, so sorting and the duplicate test work on the very bytes
  // written to the file. The pointers stay valid because attachments is not resized here.
  for (auto& a : attachments) keyed.emplace_back(*text_string(a.name).as_string(), &a);
  // A name tree must list its keys in byte order, since readers may search it by bisection.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  // After the sort equal keys are neighbours, so comparing each key with the one before finds
  // every duplicate.
  for (size_t i = 1; i < keyed.size(); ++i) {
    if (keyed[i].first == keyed[i - 1].first) {
      return fail(Error::other("duplicate attachment name: " + core::quoted(keyed[i].second->name)));
    }
  }
  // A flat list that alternates key and file specification reference, in sorted order.
  Array names;
  for (auto& [key, a] : keyed) {
    Dict params;
    set(params, "Size", Object(static_cast<int64_t>(a->data.size())));
    if (a->modified) set(params, "ModDate", Object::string(a->modified->to_pdf_string()));
    Dict ef;
    set(ef, "Type", Object::name("EmbeddedFile"));
    set(ef, "Subtype", Object(name(a->mime ? *a->mime : "application/octet-stream")));
    set(ef, "Params", Object(std::move(params)));
    ObjRef stream = w.put_stream(std::move(ef), core::ByteVec(a->data.data(), a->data.data() + a->data.size()));
    Dict spec;
    set(spec, "Type", Object::name("Filespec"));
    set(spec, "F", text_string(a->name));
    set(spec, "UF", text_string(a->name));
    if (a->description) set(spec, "Desc", text_string(*a->description));
    Dict efd;
    set(efd, "F", Object(stream));
    set(spec, "EF", Object(std::move(efd)));
    ObjRef spec_ref = w.put(Object(std::move(spec)));
    names.push_back(Object(std::move(key)));
    names.push_back(Object(spec_ref));
  }
  Dict tree;
  set(tree, "Names", Object(std::move(names)));
  Dict out;
  set(out, "EmbeddedFiles", Object(std::move(tree)));
  return std::optional<Dict>(std::move(out));
}

// Takes the labels by value because it sorts them; callers need not supply them in page order.
Result<std::optional<Dict>> page_labels_dict(std::vector<core::PageLabel> labels) {
  if (labels.empty()) return std::optional<Dict>();
  for (const auto& l : labels) {
    if (l.start_at == 0) {
      return fail(Error::other("page label at page " + std::to_string(l.first_page) +
                               " has start_at 0: numbering starts at 1"));
    }
  }
  std::stable_sort(labels.begin(), labels.end(),
                   [](const auto& a, const auto& b) { return a.first_page < b.first_page; });
  // A page-label number tree must have an entry for page index 0, or the first pages would have no
  // numbering rule. After the sort, looking at the front entry is enough.
  if (labels.front().first_page != 0) return fail(Error::other("page labels must start at page 0"));
  for (size_t i = 1; i < labels.size(); ++i) {
    if (labels[i].first_page == labels[i - 1].first_page) {
      return fail(Error::other("duplicate page label at page " + std::to_string(labels[i].first_page)));
    }
  }
  // Indexed by the style's numeric value, so the order here must follow the enumeration.
  static constexpr std::string_view kStyles[] = {"D", "R", "r", "A", "a"};
  Array nums;
  for (const auto& l : labels) {
    Dict d;
    // Without S a label has no numeric part and consists of its prefix alone.
    if (l.style) set(d, "S", Object::name(kStyles[static_cast<size_t>(*l.style)]));
    if (l.prefix) set(d, "P", text_string(*l.prefix));
    // 1 is the default for St and is left out. Style "r" from page 0 and style "D" from page 4,
    // both starting at 1, give Nums [0 <</S /r>> 4 <</S /D>>].
    if (l.start_at != 1) set(d, "St", Object(static_cast<int64_t>(l.start_at)));
    nums.push_back(Object(static_cast<int64_t>(l.first_page)));
    nums.push_back(Object(std::move(d)));
  }
  Dict out;
  set(out, "Nums", Object(std::move(nums)));
  return std::optional<Dict>(std::move(out));
}

std::optional<Dict> info_dict(const Metadata& m) {
  Dict d;
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"Title", &m.title},       {"Author", &m.author},   {"Subject", &m.subject},
      {"Keywords", &m.keywords}, {"Creator", &m.creator}, {"Producer", &m.producer}};
  for (const auto& [key, value] : texts) {
    // Presence decides, not content: a text that is set but empty is still written.
    if (*value) set(d, key, text_string(**value));
  }
  if (m.created) set(d, "CreationDate", Object::string(m.created->to_pdf_string()));
  if (m.modified) set(d, "ModDate", Object::string(m.modified->to_pdf_string()));
  // With no field set there is no dictionary, so the caller stores no /Info object.
  if (d.empty()) return std::nullopt;
  return d;
}

}  // namespace

// Consumes the document: canvases, links and labels are moved out as they are written. Any failure
// returns an error and the partly filled writer is dropped.
Result<std::pair<Writer, ObjRef>> Pdf::assemble(Pdf pdf) {
  if (pdf.pages.empty()) return fail(Error::other("a document needs at least one page"));
  Writer w;
  w.options = pdf.options;
  // The tree root and then all pages are reserved before anything is filled, because pages name
  // the root as Parent and links may name any page.
  const ObjRef tree = w.reserve();
  std::vector<ObjRef> page_refs;
  page_refs.reserve(pdf.pages.size());
  for (size_t i = 0; i < pdf.pages.size(); ++i) page_refs.push_back(w.reserve());
  FontCache fonts;
  for (size_t i = 0; i < pdf.pages.size(); ++i) {
    Page& page = pdf.pages[i];
    // Multiples beyond a full turn, such as 450, pass and are written as given.
    if (page.rotation % 90 != 0) {
      return fail(Error::other("page rotation " + std::to_string(page.rotation) + " is not a multiple of 90"));
    }
    // The page's own links come first, followed by those found among its contents, and Annots
    // keeps that order.
    std::vector<LinkAnnotation> links = std::move(page.links);
    for (Content& c : page.contents) {
      if (auto r = draw_content(c, page.canvas, links); !r) return fail(std::move(r.error()));
    }
    auto [width, height] = page.size.points();
    // Lowering takes the canvas away, so it has to follow the loop that draws the contents onto
    // it.
    auto [content, resources] = lower_canvas(w, std::move(page.canvas), fonts);
    ObjRef stream = w.put_stream(Dict(), std::move(content));
    Dict d;
    set(d, "Type", Object::name("Page"));
    set(d, "Parent", Object(tree));
    set(d, "MediaBox", Object(Array{Object(0), Object(0), Object(static_cast<double>(width)),
                                    Object(static_cast<double>(height))}));
    set(d, "Contents", Object(stream));
    set(d, "Resources", Object(std::move(resources)));
    if (!links.empty()) {
      Array annots;
      for (const auto& l : links) {
        auto a = link_annotation(w, l, page_refs);
        if (!a) return fail(std::move(a.error()));
        annots.push_back(std::move(*a));
      }
      set(d, "Annots", Object(std::move(annots)));
    }
    if (page.rotation != 0) set(d, "Rotate", Object(static_cast<int64_t>(page.rotation)));
    if (auto r = w.fill(page_refs[i], Object(std::move(d))); !r) return fail(std::move(r.error()));
  }
  Array kids;
  for (ObjRef r : page_refs) kids.push_back(Object(r));
  Dict tree_dict;
  set(tree_dict, "Type", Object::name("Pages"));
  set(tree_dict, "Count", Object(static_cast<int64_t>(page_refs.size())));
  set(tree_dict, "Kids", Object(std::move(kids)));
  if (auto r = w.fill(tree, Object(std::move(tree_dict))); !r) return fail(std::move(r.error()));

  Dict catalog;
  set(catalog, "Type", Object::name("Catalog"));
  set(catalog, "Pages", Object(tree));
  if (pdf.metadata) {
    std::string packet = xmp::packet(*pdf.metadata);
    // The XMP stream below is written whenever metadata exists, even if no field is set and /Info
    // is left out.
    if (auto info = info_dict(*pdf.metadata)) w.info = w.put(Object(std::move(*info)));
    Dict md;
    set(md, "Type", Object::name("Metadata"));
    set(md, "Subtype", Object::name("XML"));
    set(catalog, "Metadata",
        Object(w.put_stream_raw(std::move(md), core::Bytes(core::ByteVec(packet.begin(), packet.end())))));
  }
  if (pdf.outline && !pdf.outline->bookmarks.empty()) {
    // Reserved ahead of the items, which name it as Parent, but filled after them, since First,
    // Last and Count are known only then.
    ObjRef root = w.reserve();
    auto items = outline_items(w, *pdf.outline, root, page_refs);
    if (!items) return fail(std::move(items.error()));
    auto [first, last, count] = *items;
    Dict d;
    set(d, "Type", Object::name("Outlines"));
    set(d, "First", Object(first));
    set(d, "Last", Object(last));
    set(d, "Count", Object(count));
    if (auto r = w.fill(root, Object(std::move(d))); !r) return fail(std::move(r.error()));
    set(catalog, "Outlines", Object(root));
  }
  auto names = embedded_files_dict(w, pdf.attachments);
  if (!names) return fail(std::move(names.error()));
  if (*names) set(catalog, "Names", Object(std::move(**names)));
  auto labels = page_labels_dict(std::move(pdf.page_labels));
  if (!labels) return fail(std::move(labels.error()));
  if (*labels) set(catalog, "PageLabels", Object(std::move(**labels)));
  if (pdf.viewer) {
    const Viewer& v = *pdf.viewer;
    // The bound guards the cast to the enumeration; a value above it leaves the key out instead of
    // failing.
    if (v.layout != kAbsent && v.layout <= 5) {
      set(catalog, "PageLayout", Object::name(page_layout_name(static_cast<ViewerLayout>(v.layout))));
    }
    if (v.mode != kAbsent && v.mode <= 3) {
      set(catalog, "PageMode", Object::name(page_mode_name(static_cast<ViewerMode>(v.mode))));
    }
    if (v.open_to) {
      // Unlike layout and mode, a page out of range here fails the whole assembly, as there is no
      // page reference to write.
      if (*v.open_to >= page_refs.size()) {
        return fail(Error::other(range_message("open_to", *v.open_to, page_refs.size())));
      }
      set(catalog, "OpenAction", destination(page_refs[*v.open_to]));
    }
  }
  // The catalogue is stored last, once every key has been added; its reference goes back with the
  // writer as the document root.
  ObjRef root = w.put(Object(std::move(catalog)));
  return std::pair<Writer, ObjRef>(std::move(w), root);
}

}  // namespace quorvel::write::pdf
