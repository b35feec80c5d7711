/*
 * Turns the overlay's first page into one form and has the base's pages paint it. watermark_placed
 * stages changed page objects in an update of the base, while watermark_rewrite_placed copies the
 * base through an Importer into a new Writer. Both first fetch the page records and pick a free
 * form name, then take the overlay's box, make the wrapper streams and store the form, and finally
 * rebuild the pages one at a time. Wrappers is shared by both and reaches its destination through
 * a callback that stores a text and returns its reference.
 */
#include "write/watermark.h"

#include <array>
#include <map>
#include <set>
#include <span>

#include "core/stream_data.h"
#include "write/content.h"
#include "write/deflate.h"
#include "write/importer.h"
#include "write/operations.h"
#include "write/update.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;

// The page's /XObject dictionary resolved against its document: none when
// absent or of another kind.
Result<std::optional<Dict>> xobjects_of(core::Document& doc, const core::Page& rec) {
  const Object* x = rec.resources.get("XObject");
  if (!x) return std::optional<Dict>();
  auto r = doc.resolve(*x);
  if (!r) return fail(core_error(r.error()));
  // The dictionary is copied out, so callers add their own entry without altering the one held for
  // the base.
  if (const Dict* d = r->dict_of()) return std::optional<Dict>(*d);
  return std::optional<Dict>();
}

// The overlay page's record next to its content as one run of bytes. The box, the resources and
// the content are needed at different steps, so they are read once and kept together.
struct OverlayPage {
  core::Page page;
  core::Bytes content;
};

// Fails when the overlay has no page 0 or its content cannot be read, so both callers stop before
// a page is changed.
Result<OverlayPage> overlay_page(core::Document& overlay) {
  auto page = overlay.page(0);
  if (!page) return fail(core_error(page.error()));
  auto content = core::page_content(*page, overlay);
  if (!content) return fail(core_error(content.error()));
  return OverlayPage{std::move(*page), std::move(*content)};
}

// The dictionary of the form's stream. /Filter is already set here, so the data paired with it has
// to be deflated by the caller; /Length is left out because it is added when the stream is
// written.
Dict form_dict(const core::Page& page, Dict resources) {
  Dict d;
  d.insert(Name("Type"), Object::name("XObject"));
  d.insert(Name("Subtype"), Object::name("Form"));
  d.insert(Name("FormType"), Object(1));
  // The box goes in unshifted and no /Matrix is set, so the overlay's content keeps its own
  // coordinates. Moving it onto a page is left to the cm in the wrapper streams.
  d.insert(Name("BBox"), Object(rect_array(page.media_box)));
  d.insert(Name("Resources"), Object(std::move(resources)));
  d.insert(Name("Filter"), Object::name("FlateDecode"));
  return d;
}

core::Bytes text_bytes(const std::string& text) { return core::Bytes(core::ByteVec(text.begin(), text.end())); }

// No /Filter is set, so the text is stored exactly as it stands.
core::Stream raw_stream(const std::string& text) { return core::Stream{Dict(), text_bytes(text)}; }

// The page's own content streams in order: a direct array's elements, a
// referenced array's elements, or the reference itself.
Result<std::vector<Object>> own_contents(core::Document& doc, const Dict& page) {
  std::vector<Object> out;
  const Object* c = page.get("Contents");
  if (!c) return out;
  if (const Array* a = c->as_array()) return std::vector<Object>(a->begin(), a->end());
  if (c->as_ref()) {
    // The reference has to be followed to tell an array from a stream. With /Contents 5 0 R, an
    // object 5 holding [6 0 R 7 0 R] gives those two references, while a stream gives 5 0 R
    // itself.
    auto fetched = doc.get(*c->as_ref());
    if (!fetched) {
      // A missing or unreadable object reads as null: the page has no
      // content of its own, as a reader sees it. Only a cycle is an error.
      if (fetched.error().get_if<core::err::CircularReference>()) return fail(core_error(fetched.error()));
      return out;
    }
    // The array is flattened because its elements go into a new /Contents array, whose entries
    // must be streams and not further arrays.
    if (const Array* a = fetched->as_array()) return std::vector<Object>(a->begin(), a->end());
    out.push_back(*c);
  }
  return out;
}

// Where the form is painted on a page: the offset that puts the overlay
// page's lower-left corner on the base page's, so a media box that does not
// start at 0 0 (on either side) still gets the watermark on the page.
struct Offset {
  float x = 0, y = 0;
  // Orders by x, then y, as a key for std::map. Both 0.0 and -0.0 compare equal here, so they find
  // the same wrapper pair.
  bool operator<(const Offset& o) const { return x < o.x || (x == o.x && y < o.y); }
};

// With the overlay's corner at 5 5 and the base page's at 10 20 the offset is 5 15; with the base
// page's at 0 0 it is -5 -5.
Offset offset_between(const core::Page& overlay, const core::Page& base) {
  return Offset{base.media_box.x0 - overlay.media_box.x0, base.media_box.y0 - overlay.media_box.y0};
}

// The wrapper pair with a translation before the form. For an offset of 5 15 the paint text sets
// the matrix 1 0 0 1 5 15 between q and Do, and the closing Q undoes it, so the shift does not
// reach the page's own content.
std::pair<std::string, std::string> wrappers_at(std::string_view name, bool under, Offset at) {
  if (at.x == 0 && at.y == 0) return wrapper_streams(name, under);
  core::Op move{core::OpKind::Concat, std::array<float, 6>{1, 0, 0, 1, at.x, at.y}};
  core::ByteVec cm = serialize_ops(std::span<const core::Op>(&move, 1));
  std::string paint = "q " + std::string(cm.begin(), cm.end());
  // Overwrites the last byte of the serialized operator with a space. This relies on serialize_ops
  // ending in a separator; otherwise a byte of the operator itself would be lost.
  paint.back() = ' ';
  paint += "/" + std::string(name) + " Do Q\n";
  if (under) return {paint + "q\n", "Q\n"};
  return {"q\n", "Q\n" + paint};
}

// The wrapper pair of each offset met, the first made up front so that a
// base and overlay both at 0 0 get exactly the pair of the plain form.
class Wrappers {
 public:
  template <class Put>
  Wrappers(std::string name, bool under, Offset first, Put&& put) : name_(std::move(name)), under_(under) {
    at(first, put);
  }

  template <class Put>
  std::pair<ObjRef, ObjRef> at(Offset o, Put&& put) {
    // Pages with equal offsets share one pair, so a base whose pages have the same corner needs no
    // new streams for each page.
    if (auto it = pairs_.find(o); it != pairs_.end()) return it->second;
    auto [before, after] = wrappers_at(name_, under_, o);
    // The stream before the content is stored first, so it gets the lower object number. The
    // rewrite counts on this order for its objects 1 and 2.
    ObjRef b = put(before);
    ObjRef a = put(after);
    return pairs_.emplace(o, std::pair{b, a}).first->second;
  }

 private:
  std::string name_;
  bool under_;
  std::map<Offset, std::pair<ObjRef, ObjRef>> pairs_;
};

}  // namespace

Result<std::string> free_form_name(core::Document& base, std::span<const core::Page> pages) {
  std::set<std::string, std::less<>> used;
  for (const core::Page& rec : pages) {
    // A page without a reference has no object to replace. Both watermark functions skip such
    // pages too, so names used there cannot clash.
    if (!rec.page_ref) continue;
    auto x = xobjects_of(base, rec);
    if (!x) return fail(std::move(x.error()));
    if (!*x) continue;
    for (const auto& e : **x) {
      if (e.key.view().starts_with(kWatermarkName)) used.insert(e.key.str());
    }
  }
  std::string name(kWatermarkName);
  // Takes the first gap and not the highest number plus one: if the plain name and the one ending
  // in 3 are taken, the result ends in 2.
  for (uint64_t n = 2; used.contains(name); ++n) name = std::string(kWatermarkName) + std::to_string(n);
  return name;
}

std::pair<std::string, std::string> wrapper_streams(std::string_view name, bool under) {
  // The page's own content runs between q and Q, and the form is painted outside that pair. With
  // `under` the first stream is "q /X Do Q", then "q", and the second is "Q"; otherwise the first
  // is "q" and the second "Q", then "q /X Do Q".
  std::string paint = "q /" + std::string(name) + " Do Q\n";
  if (under) return {paint + "q\n", "Q\n"};
  return {"q\n", "Q\n" + paint};
}

// Page records are fetched once, before anything is staged. Errors return before bytes() is
// called, so a failure yields no partial output.
Result<core::ByteVec> watermark_placed(core::Document& base, core::Document& overlay, bool under) {
  auto records = fetch_page_run(base, 0, base.pages().size());
  if (!records) return fail(std::move(records.error()));
  auto name = free_form_name(base, *records);
  if (!name) return fail(std::move(name.error()));
  auto u = update::Update::create(base);
  if (!u) return fail(std::move(u.error()));
  if (const Object* enc = overlay.trailer().get("Encrypt"); enc && !enc->is_null()) {
    return fail(err::EncryptedSource{});
  }
  auto op = overlay_page(overlay);
  if (!op) return fail(std::move(op.error()));
  update::Overlay& ov = u->overlay;
  // The overlay's object numbers mean nothing in the base. The import stages copies in this update
  // and returns a dictionary that refers to them.
  auto resources = ov.import_dict(overlay, op->page.resources);
  if (!resources) return fail(std::move(resources.error()));

  ObjRef form = ov.allocate();
  ov.stage(form, Object(core::Stream{form_dict(op->page, std::move(*resources)),
                                      core::Bytes(deflate(op->content.span()))}));
  auto stage_raw = [&ov](const std::string& text) {
    ObjRef r = ov.allocate();
    ov.stage(r, Object(raw_stream(text)));
    return r;
  };
  // The first offset is the one for a base page at 0 0, hence the negated corner. For an overlay
  // at 0 0 it is -0.0, which still counts as zero in wrappers_at and in the map.
  Wrappers wrappers(*name, under, Offset{-op->page.media_box.x0, -op->page.media_box.y0}, stage_raw);

  for (const core::Page& rec : *records) {
    if (!rec.page_ref) continue;
    auto [before, after] = wrappers.at(offset_between(op->page, rec), stage_raw);
    // Works on copies of the page's dictionary and resources. The new /Resources is stored
    // directly in the page, so a dictionary it shared with other pages stays as it was.
    Dict page = rec.dict;
    Dict res = rec.resources;
    auto x = xobjects_of(base, rec);
    if (!x) return fail(std::move(x.error()));
    Dict xobjects = x->value_or(Dict());
    xobjects.insert(Name(*name), Object(form));
    res.insert(Name("XObject"), Object(std::move(xobjects)));
    page.insert(Name("Resources"), Object(std::move(res)));
    auto own = own_contents(base, rec.dict);
    if (!own) return fail(std::move(own.error()));
    Array contents;
    contents.reserve(own->size() + 2);
    // /Contents 5 0 R becomes [before 5 0 R after]. A page without content still gets both
    // wrappers and so shows the form.
    contents.emplace_back(before);
    for (Object& o : *own) contents.push_back(std::move(o));
    contents.emplace_back(after);
    page.insert(Name("Contents"), Object(std::move(contents)));
    // Staged under the page's existing reference, so links to the page and its place in the page
    // tree still hold. A page object listed twice is rebuilt from its original record, and the
    // last staging wins, so it is not wrapped twice.
    ov.stage(*rec.page_ref, Object(std::move(page)));
  }
  return u->bytes();
}

Result<core::ByteVec> watermark_rewrite_placed(core::Document& base, core::Document& overlay,
                                               const WriteOptions& options, bool under) {
  auto records = fetch_page_run(base, 0, base.pages().size());
  if (!records) return fail(std::move(records.error()));
  auto name = free_form_name(base, *records);
  if (!name) return fail(std::move(name.error()));
  Writer w;
  w.options = options;
  // The overlay page is read first for its box; the wrappers still take
  // objects 1 and 2.
  auto op = overlay_page(overlay);
  if (!op) return fail(std::move(op.error()));
  auto put_raw = [&w](const std::string& text) { return w.put_stream_raw(Dict(), text_bytes(text)); };
  Wrappers wrappers(*name, under, Offset{-op->page.media_box.x0, -op->page.media_box.y0}, put_raw);

  if (auto r = check_not_encrypted(overlay); !r) return fail(std::move(r.error()));
  ObjRef form;
  {
    // Each source document has its own Importer, since the same object number can occur in both.
    // This one is finished and gone before the base's is created.
    Importer imp(w, overlay);
    auto resources = imp.copy_dict(op->page.resources);
    if (!resources) return fail(std::move(resources.error()));
    if (auto r = imp.finish(); !r) return fail(std::move(r.error()));
    // fill is used and not put because fill can turn the form into bytes at once, where put would
    // hold the object until the file is written.
    form = w.reserve();
    Object stream(core::Stream{form_dict(op->page, std::move(*resources)), core::Bytes(deflate(op->content.span()))});
    if (auto r = w.fill(form, std::move(stream)); !r) return fail(std::move(r.error()));
  }

  const Object* root = base.trailer().get("Root");
  if (!root || !(root->as_ref() || root->as_dict())) return fail(err::NoRoot{});
  if (auto r = check_not_encrypted(base); !r) return fail(std::move(r.error()));
  Importer imp(w, base);
  // The catalog takes its number first; copy_catalog below decides its shape.
  if (auto r = root->as_ref()) imp.reference(*r);
  std::optional<ObjRef> info;
  // Writer::info is a reference used in the trailer, so only an indirect /Info is carried over.
  if (const Object* i = base.trailer().get("Info"); i && i->as_ref()) info = imp.reference(*i->as_ref());

  for (const core::Page& rec : *records) {
    if (!rec.page_ref) continue;
    auto [before, after] = wrappers.at(offset_between(op->page, rec), put_raw);
    // Copied without the keys replaced below, so the objects they named
    // are not written unused.
    Dict own = rec.dict;
    own.remove("Resources");
    own.remove("Contents");
    // The page hangs under the rebuilt tree, not its old parent.
    own.remove("Parent");
    auto page = imp.copy_dict(own);
    if (!page) return fail(std::move(page.error()));
    Dict effective = rec.resources;
    // /XObject is left out here because it is resolved and copied separately below. Copying it
    // along would also bring over the dictionary that is about to be replaced.
    effective.remove("XObject");
    auto res = imp.copy_dict(effective);
    if (!res) return fail(std::move(res.error()));
    auto x = xobjects_of(base, rec);
    if (!x) return fail(std::move(x.error()));
    auto xobjects = imp.copy_dict(x->value_or(Dict()));
    if (!xobjects) return fail(std::move(xobjects.error()));
    xobjects->insert(Name(*name), Object(form));
    res->insert(Name("XObject"), Object(std::move(*xobjects)));
    page->insert(Name("Resources"), Object(std::move(*res)));
    // Set explicitly, so a page whose dictionary lacks /Type still gets one.
    page->insert(Name("Type"), Object::name("Page"));
    auto own_streams = own_contents(base, rec.dict);
    if (!own_streams) return fail(std::move(own_streams.error()));
    Array contents;
    contents.reserve(own_streams->size() + 2);
    contents.emplace_back(before);
    // Each element goes through the base's importer, so its references use the new file's numbers;
    // the wrappers already do.
    for (const Object& o : *own_streams) {
      auto c = imp.copy(o);
      if (!c) return fail(std::move(c.error()));
      contents.push_back(std::move(*c));
    }
    contents.emplace_back(after);
    page->insert(Name("Contents"), Object(std::move(contents)));
    // Keyed by the page's reference in the base, not in the new file. The overrides have to be in
    // place before copy_catalog and finish, which run after this loop.
    imp.overrides.insert_or_assign(*rec.page_ref, Object(std::move(*page)));
  }
  auto catalog = copy_catalog(w, base, imp);
  if (!catalog) return fail(std::move(catalog.error()));
  if (auto r = imp.finish(); !r) return fail(std::move(r.error()));
  w.info = info;
  return std::move(w).finish(*catalog);
}

}  // namespace quorvel::write
