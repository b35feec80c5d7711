// _quorvel_test_hooks: the binding layer's shared helpers that no public
// method reaches yet, exposed to tests/py only (never installed).
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <random>

#include "aio/document/state.h"
#include "common/stored_table.h"
#include "core/document.h"
#include "core/numeric.h"
#include "output/fill_spaces.h"
#include "py/aio/call.h"
#include "py/errors.h"
#include "py/options.h"
#include "py/records/repr.h"
#include "text/lib.h"
#include "write/pdf.h"
#include "write/writer.h"
#include "write/xmp.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using namespace quorvel;

core::Dict dict_of(std::initializer_list<std::pair<const char*, core::Object>> entries) {
  core::Dict d;
  for (const auto& [k, v] : entries) d.insert(core::Name(k), v);
  return d;
}

// A small document through the writer in the given mode: one page with a
// Helvetica text, an /Info with strings, `extra` plain objects listed under
// the catalogue's /Extra, optionally an XMP packet with a title, optionally
// AES-256 with a seeded random source (permissions as eight flags).
nb::bytes writer_sample(bool xref_stream, bool compress, bool object_streams, size_t extra,
                        std::optional<std::string> user, std::optional<std::string> owner,
                        std::optional<std::vector<bool>> perms, uint64_t seed, std::optional<std::string> xmp_title) {
  using core::Object;
  write::Writer w;
  w.options = write::WriteOptions{xref_stream, compress, object_streams, 1, 7};
  // Page and page tree refer to each other: the page names its /Parent, the tree lists it in
  // /Kids. Reserving the tree's number first lets the page be stored, and fill supplies the tree
  // once the page's reference exists.
  core::ObjRef pages = w.reserve();
  std::string text = "BT /F1 24 Tf 72 720 Td (Hello from the writer) Tj ET\n";
  core::ObjRef content = w.put_stream(core::Dict(), core::ByteVec(text.begin(), text.end()));
  core::ObjRef font = w.put(Object(dict_of({{"Type", Object::name("Font")},
                                            {"Subtype", Object::name("Type1")},
                                            {"BaseFont", Object::name("Helvetica")},
                                            {"Encoding", Object::name("WinAnsiEncoding")}})));
  core::Dict fonts = dict_of({{"F1", Object(font)}});
  core::ObjRef page = w.put(Object(dict_of({{"Type", Object::name("Page")},
                                            {"Parent", Object(pages)},
                                            {"MediaBox", Object(core::Array{Object(0), Object(0), Object(612),
                                                                            Object(792)})},
                                            {"Resources", Object(dict_of({{"Font", Object(fonts)}}))},
                                            {"Contents", Object(content)}})));
  (void)w.fill(pages, Object(dict_of({{"Type", Object::name("Pages")},
                                      {"Kids", Object(core::Array{Object(page)})},
                                      {"Count", Object(1)}})));
  core::Array extras;
  // One integer, one string and one real per object, so different value types pass through the
  // writer; i = 3 gives N 3, S "text 3" and R 0.75.
  for (size_t i = 0; i < extra; ++i) {
    extras.push_back(Object(w.put(Object(dict_of({{"N", Object(static_cast<int64_t>(i))},
                                                  {"S", Object::string("text " + std::to_string(i))},
                                                  {"R", Object(0.25 * static_cast<double>(i))}})))));
  }
  // The parentheses in the title are also the delimiters of a PDF literal string, so the sample
  // shows how the writer handles them inside one.
  w.info = w.put(Object(dict_of({{"Title", Object::string("Sample (writer)")}, {"Producer", Object::string("hooks")}})));
  core::Dict catalog = dict_of({{"Type", Object::name("Catalog")}, {"Pages", Object(pages)}});
  if (extra) catalog.insert(core::Name("Extra"), Object(std::move(extras)));
  // The packet has to go into the catalogue before the catalogue is moved into the writer below.
  if (xmp_title) {
    write::pdf::Metadata meta;
    meta.title = *xmp_title;
    std::string packet = write::xmp::packet(meta);
    catalog.insert(core::Name("Metadata"),
                   Object(w.put_stream_raw(dict_of({{"Type", Object::name("Metadata")},
                                                    {"Subtype", Object::name("XML")}}),
                                           core::Bytes(core::ByteVec(packet.begin(), packet.end())))));
  }
  core::ObjRef root = w.put(Object(std::move(catalog)));
  // One password is enough to switch encryption on; the one left out is passed as an empty string.
  // Encryption is set before finish, which consumes the writer.
  if (user || owner) {
    core::Permissions p;
    // A list of any other length than eight is passed over without an error, and the default
    // permissions stay.
    if (perms && perms->size() == 8) {
      // Position in the Python list selects the field, from print at 0 to print_hires at 7, so
      // this order is part of the hook's interface.
      bool* flags[] = {&p.print, &p.modify, &p.copy, &p.annotate, &p.fill_forms,
                       &p.accessibility, &p.assemble, &p.print_hires};
      for (size_t i = 0; i < 8; ++i) *flags[i] = (*perms)[i];
    }
    // The seed makes the generated bytes repeatable from run to run. The generator sits behind a
    // shared_ptr so that copies of the callback advance one state; with a generator held by value,
    // a copy would repeat bytes already given out.
    auto rng = std::make_shared<std::mt19937_64>(seed);
    w.encryption = core::Encryptor::aes256_with_rng(
        core::as_bytes(user.value_or("")), core::as_bytes(owner.value_or("")), p,
        [rng](std::span<uint8_t> b) {
          for (auto& c : b) c = static_cast<uint8_t>((*rng)());
        });
  }
  auto bytes = std::move(w).finish(root);
  if (!bytes) throw std::runtime_error(bytes.error().display());
  return nb::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// None stands for black, given as gray level 0 and not as an RGB triple; otherwise the first three
// tuple items are red, green and blue.
write::canvas::Color color_of(nb::handle h) {
  if (h.is_none()) return write::canvas::Color::gray(0);
  auto t = nb::cast<nb::tuple>(h);
  return write::canvas::Color::rgb(nb::cast<float>(t[0]), nb::cast<float>(t[1]), nb::cast<float>(t[2]));
}

std::optional<float> opt_float(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  return nb::cast<float>(h);
}

// Copies the contents into a buffer of its own, so the result does not depend on the Python object
// staying alive. The length comes from size(), which keeps zero bytes inside the data.
core::Bytes bytes_of(nb::handle h) {
  auto b = nb::cast<nb::bytes>(h);
  const auto* p = reinterpret_cast<const uint8_t*>(b.c_str());
  return core::Bytes(core::ByteVec(p, p + b.size()));
}

// A filled rectangle drawn through the Draw interface.
class RectDraw final : public write::canvas::Draw {
 public:
  RectDraw(std::array<float, 4> r, std::array<float, 3> c) : r_(r), c_(c) {}
  // The colour is set before the rectangle because PDF allows no colour operator between building
  // a path and painting it. The fill then paints the path and ends it.
  write::Result<void> draw(write::canvas::Canvas& canvas) override {
    canvas.ops.push_back(core::Op{core::OpKind::SetFillRGB, c_});
    canvas.ops.push_back(core::Op{core::OpKind::Rect, r_});
    canvas.ops.push_back(core::Op{core::OpKind::Fill, std::monostate{}});
    return {};
  }

 private:
  // Holds x, y, width and height, unlike the corner pairs that paragraphs and links use.
  std::array<float, 4> r_;
  std::array<float, 3> c_;
};

// A write document from plain Python values, assembled and finished with
// the producers' options. pages: list of (size text, rotation, items); an
// item is ("text", value, x, y, font, size, rgb|None), ("para", text,
// (x0, y0, x1, y1), font, size, leading|None, align, rgb|None),
// ("image", bytes, x, y, w|None, h|None) or ("link", rect, url|None,
// page|None) or ("rect", x, y, w, h, rgb) drawn by a Draw. outline: nested (title, page, children) tuples.
nb::bytes compose(nb::list pages, std::optional<nb::dict> metadata, std::optional<nb::list> outline,
                  std::optional<nb::list> attachments, std::optional<nb::list> labels,
                  std::optional<nb::tuple> viewer) {
  namespace wp = write::pdf;
  wp::Pdf pdf;
  for (nb::handle ph : pages) {
    auto pt = nb::cast<nb::tuple>(ph);
    wp::Page page;
    auto size = wp::PageSize::parse(nb::cast<std::string>(pt[0]));
    if (!size) throw std::invalid_argument("bad size");
    page.size = *size;
    page.rotation = nb::cast<int32_t>(pt[1]);
    for (nb::handle ih : nb::cast<nb::list>(pt[2])) {
      auto it = nb::cast<nb::tuple>(ih);
      // The first item decides how the rest of the tuple is read. A kind that matches no branch
      // adds nothing to the page and raises nothing.
      std::string kind = nb::cast<std::string>(it[0]);
      if (kind == "text") {
        write::element::Text t;
        t.text = nb::cast<std::string>(it[1]);
        t.x = nb::cast<float>(it[2]);
        t.y = nb::cast<float>(it[3]);
        // The integer is taken as the enumerator's value with no range check, so the caller must
        // pass a valid font number.
        t.font = static_cast<write::font::Standard14>(nb::cast<int>(it[4]));
        t.size = nb::cast<float>(it[5]);
        t.color = color_of(it[6]);
        page.contents.push_back(wp::Content{std::move(t)});
      } else if (kind == "para") {
        write::element::Paragraph p;
        p.text = nb::cast<std::string>(it[1]);
        auto r = nb::cast<nb::tuple>(it[2]);
        p.x0 = nb::cast<float>(r[0]);
        p.y0 = nb::cast<float>(r[1]);
        p.x1 = nb::cast<float>(r[2]);
        p.y1 = nb::cast<float>(r[3]);
        p.font = static_cast<write::font::Standard14>(nb::cast<int>(it[3]));
        p.size = nb::cast<float>(it[4]);
        p.leading = opt_float(it[5]);
        p.align = static_cast<write::element::Align>(nb::cast<int>(it[6]));
        p.color = color_of(it[7]);
        page.contents.push_back(wp::Content{std::move(p)});
      } else if (kind == "image") {
        auto img = write::ImageData::decode(bytes_of(it[1]));
        if (!img) throw std::runtime_error(img.error().display());
        // Members are initialised by position: width and height come first, then the decoded
        // image, then x and y, whereas the Python tuple has x and y before width and height.
        write::element::Image e{opt_float(it[4]), opt_float(it[5]), std::move(*img), nb::cast<float>(it[2]),
                                nb::cast<float>(it[3])};
        page.contents.push_back(wp::Content{std::move(e)});
      } else if (kind == "rect") {
        auto rgb = nb::cast<nb::tuple>(it[5]);
        page.contents.push_back(wp::Content{std::make_unique<RectDraw>(
            std::array<float, 4>{nb::cast<float>(it[1]), nb::cast<float>(it[2]), nb::cast<float>(it[3]),
                                 nb::cast<float>(it[4])},
            std::array<float, 3>{nb::cast<float>(rgb[0]), nb::cast<float>(rgb[1]), nb::cast<float>(rgb[2])})});
      } else if (kind == "link") {
        auto r = nb::cast<nb::tuple>(it[1]);
        wp::LinkAnnotation l;
        for (int k = 0; k < 4; ++k) l.rect[k] = nb::cast<float>(r[k]);
        // A url takes precedence: the page number is read only when url is None, and must then be
        // an integer. The assigned type, string or integer, selects the kind of target.
        if (!it[2].is_none()) {
          l.target.v = nb::cast<std::string>(it[2]);
        } else {
          l.target.v = nb::cast<uint64_t>(it[3]);
        }
        page.contents.push_back(wp::Content{std::move(l)});
      }
    }
    pdf.pages.push_back(std::move(page));
  }
  if (metadata) {
    wp::Metadata m;
    // Pairs each dictionary key with the address of its field in m, so m may be moved only after
    // the loop. An absent key leaves its field unset, and the dates have no key here.
    std::pair<const char*, std::optional<std::string>*> fields[] = {
        {"title", &m.title}, {"author", &m.author}, {"subject", &m.subject},
        {"keywords", &m.keywords}, {"creator", &m.creator}, {"producer", &m.producer}};
    for (auto& [k, v] : fields) {
      if (metadata->contains(k)) *v = nb::cast<std::string>((*metadata)[k]);
    }
    pdf.metadata = std::move(m);
  }
  if (outline) {
    pdf.outline = wp::Outline{};
    // Iterative, as deep trees are part of the point.
    std::vector<std::pair<nb::list, std::vector<wp::Bookmark>*>> stack{{*outline, &pdf.outline->bookmarks}};
    while (!stack.empty()) {
      // Copies the pair out before pop_back destroys the original.
      auto [list, into] = stack.back();
      stack.pop_back();
      // Required, not just faster: the loop stores pointers to the children vectors of bookmarks
      // inside this vector. With room for the whole list reserved, appending the third of three
      // bookmarks does not reallocate, so the pointers to the first two stay valid until the stack
      // reaches them.
      into->reserve(nb::len(list));
      for (nb::handle bh : list) {
        auto bt = nb::cast<nb::tuple>(bh);
        into->emplace_back(nb::cast<std::string>(bt[0]), nb::cast<uint64_t>(bt[1]));
        // Lists are worked off last in, first out, but each fills its own vector from front to
        // back, so bookmark order is kept.
        stack.emplace_back(nb::cast<nb::list>(bt[2]), &into->back().children);
      }
    }
  }
  if (attachments) {
    for (nb::handle ah : *attachments) {
      auto at = nb::cast<nb::tuple>(ah);
      wp::Attachment a;
      a.name = nb::cast<std::string>(at[0]);
      a.data = bytes_of(at[1]);
      if (!at[2].is_none()) a.mime = nb::cast<std::string>(at[2]);
      if (!at[3].is_none()) a.description = nb::cast<std::string>(at[3]);
      pdf.attachments.push_back(std::move(a));
    }
  }
  if (labels) {
    for (nb::handle lh : *labels) {
      // The tuple holds first page, style, prefix and start number; None for style or prefix
      // leaves that field at its default.
      auto lt = nb::cast<nb::tuple>(lh);
      core::PageLabel l;
      l.first_page = nb::cast<uint64_t>(lt[0]);
      if (!lt[1].is_none()) l.style = static_cast<core::LabelStyle>(nb::cast<int>(lt[1]));
      if (!lt[2].is_none()) l.prefix = nb::cast<std::string>(lt[2]);
      l.start_at = nb::cast<uint32_t>(lt[3]);
      pdf.page_labels.push_back(std::move(l));
    }
  }
  if (viewer) {
    wp::Viewer v;
    v.layout = nb::cast<uint8_t>((*viewer)[0]);
    v.mode = nb::cast<uint8_t>((*viewer)[1]);
    if (!(*viewer)[2].is_none()) v.open_to = nb::cast<uint64_t>((*viewer)[2]);
    pdf.viewer = v;
  }
  // Gives the filled writer and the reference of its root object; finish then turns the two into
  // the file's bytes. Either step can fail, and both raise RuntimeError with the error's text.
  auto assembled = wp::Pdf::assemble(std::move(pdf));
  if (!assembled) throw std::runtime_error(assembled.error().display());
  auto bytes = std::move(assembled->first).finish(assembled->second);
  if (!bytes) throw std::runtime_error(bytes.error().display());
  return nb::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// One page's extraction as the layout analysis receives it, for oracle
// checks of what the module does not expose: the rulings, and per span its
// text with the standard types of its structure path and innermost element.
quorvel::text::SpansAndRulingsResult extract_page(nb::bytes data, size_t index, quorvel::text::ReadingOrder order) {
  using namespace quorvel;
  auto doc = core::Document::load_with_password(core::ByteVec(data.c_str(), data.c_str() + data.size()), "");
  if (!doc) throw nb::value_error("unreadable document");
  if (index >= doc->pages().size()) throw nb::index_error("page index out of range");
  auto r = text::extract_spans_and_rulings_reporting(*doc, doc->pages()[index], index, order,
                                                     &output::RenderFillSpaces::instance());
  if (!r) throw nb::value_error("extraction failed");
  return std::move(*r);
}

// Whether the synchronous and the asynchronous open read the same table:
// false when only one opens, when the synchronous reader repaired it (a
// rebuilt or looped chain) or when an entry's offset holds another object,
// which the synchronous reader then looks for elsewhere.
bool same_table(nb::bytes data, const std::string& password) {
  // Both readers get the same bytes and the same password, so a difference comes from the readers
  // themselves.
  const auto* p = static_cast<const uint8_t*>(data.data());
  core::Bytes bytes(core::ByteVec(p, p + data.size()));
  auto sync = core::Document::load_with_password(bytes, password);
  auto async = aio::AsyncDocument::from_bytes_with_password(bytes, password);
  // A table the synchronous reader rebuilt or had to correct would not show what the file stores,
  // so the comparison is made only for Stored.
  if (!sync || !async || test::table_kind(*sync) != test::TableKind::Stored) return false;
  const core::XrefEntries& a = sync->xref().entries;
  const core::XrefEntries& b = async->inner().xref;
  // Equal sizes make the one-way loop below sufficient: with entries 1 and 2 in a and 1, 2 and 3
  // in b, the loop alone would find no difference.
  if (a.size() != b.size()) return false;
  for (auto [num, e] : a)
    if (b.find(num) != e) return false;
  return true;
}

// How the synchronous reader came by the file's table, told from the file
// alone ("stored", "rebuilt", "moved"); None when it does not open the file.
std::optional<std::string> table_kind(nb::bytes data, const std::string& password) {
  const auto* p = static_cast<const uint8_t*>(data.data());
  core::Bytes bytes(core::ByteVec(p, p + data.size()));
  auto sync = core::Document::load_with_password(bytes, password);
  if (!sync) return std::nullopt;
  return test::table_kind_name(test::table_kind(*sync));
}

}  // namespace

NB_MODULE(_quorvel_test_hooks, m) {
  m.def("same_table", &same_table, "data"_a, "password"_a = "");
  m.def("table_kind", &table_kind, "data"_a, "password"_a = "");
  // The async error's PdfError text for each variant: ("parse", core text),
  // ("io", text), ("http", status or None, message), ("truncated", offset,
  // wanted, got).
  m.def("aio_error_text", [](const std::string& kind, nb::args rest) -> std::string {
    // Called on the spot. The declared return type lets branches that yield different structs
    // convert to one aio::Error.
    auto error = [&]() -> aio::Error {
      if (kind == "parse") return core::Error(core::err::Other{nb::cast<std::string>(rest[0])});
      if (kind == "io") return aio::err::Io{nb::cast<std::string>(rest[0])};
      if (kind == "http") {
        return aio::err::Http{nb::cast<std::optional<uint16_t>>(rest[0]), nb::cast<std::string>(rest[1])};
      }
      if (kind == "truncated") {
        return aio::err::Truncated{nb::cast<uint64_t>(rest[0]), nb::cast<uint64_t>(rest[1]),
                                   nb::cast<uint64_t>(rest[2])};
      }
      // Any kind not matched above ends here, not just a cancelled one.
      return aio::err::Cancelled{};
    }();
    return py::aio_err(error).what();
  });
  // A call whose body meets an internal fault (or, with `pdf`, fails with
  // that PdfError text): what the future raises.
  m.def("spawn_failing", [](const std::string& text, bool pdf) {
    // text and pdf are captured by value because the body can run after this call has returned.
    // The return type is spelled out since both paths throw and there is no return statement to
    // deduce Deliver from.
    return py::spawn_future([text, pdf](const aio::StopFlag&) -> py::Deliver {
      if (pdf) throw py::DeferredPdfError(text);
      throw core::InternalFault(text);
    });
  });
  m.def(
      "page_size_from_str",
      [](const std::string& text) -> nb::tuple {
        try {
          auto [w, h] = py::page_size_from_str(text).points();
          return nb::make_tuple(w, h);
        } catch (const py::DeferredPdfError& e) {
          // The hooks module has no PdfError of its own: the text is what is tested.
          throw nb::value_error(e.what());
        }
      },
      "text"_a);
  m.def("compose", &compose, "pages"_a, "metadata"_a = nb::none(), "outline"_a = nb::none(),
        "attachments"_a = nb::none(), "labels"_a = nb::none(), "viewer"_a = nb::none());
  using namespace quorvel;
  m.def("writer_sample", &writer_sample, "xref_stream"_a, "compress"_a, "object_streams"_a, "extra"_a = 0,
        "user"_a = nb::none(), "owner"_a = nb::none(), "perms"_a = nb::none(), "seed"_a = 0,
        "xmp_title"_a = nb::none());
  // The record reprs' writer: text, and floats stored at 32 or 64 bits.
  m.def("repr_text", [](const std::string& text) {
    std::string out;
    py::write_repr(out, text);
    return out;
  });
  // The value arrives as a double and is narrowed first, so the repr is that of the stored 32-bit
  // float; repr_f64 passes it on unchanged.
  m.def("repr_f32", [](double v) {
    std::string out;
    py::write_repr(out, core::narrow_f32(v));
    return out;
  });
  m.def("repr_f64", [](double v) {
    std::string out;
    py::write_repr(out, v);
    return out;
  });
  m.def("message_text", [](const std::string& text) { return py::message_quoted(text); });
  m.def("png_compression_from_str",
        [](const std::string& text) { return static_cast<int>(py::png_compression_from_str(text)); }, "text"_a);
  m.def(
      "image_format_from_str",
      [](const std::string& format, const std::string& compression, int64_t quality) -> nb::tuple {
        render::ImageFormat f = py::image_format_from_str(format, compression, quality);
        // The tuple's shape depends on the format: PNG adds its level, JPEG its quality, the other
        // two give the name alone.
        return std::visit(
            [](const auto& v) -> nb::tuple {
              using T = std::decay_t<decltype(v)>;
              // if constexpr is needed because the visitor is compiled for each alternative, and
              // level, for one, need not exist in the others. The last branch takes whatever is
              // not named before it.
              if constexpr (std::is_same_v<T, render::ImageFormat::Png>) {
                return nb::make_tuple("png", static_cast<int>(v.level));
              } else if constexpr (std::is_same_v<T, render::ImageFormat::Jpeg>) {
                return nb::make_tuple("jpeg", static_cast<int>(v.quality));
              } else if constexpr (std::is_same_v<T, render::ImageFormat::Ppm>) {
                return nb::make_tuple("ppm");
              } else {
                return nb::make_tuple("bmp");
              }
            },
            f.value);
      },
      "format"_a, "compression"_a, "quality"_a);
  m.def(
      "resolve_render_options",
      [](std::optional<std::string> fonts, std::optional<std::string> font_dir, float scale) -> nb::tuple {
        render::RenderOptions o = py::resolve_render_options(fonts, font_dir, scale);
        const std::string* dir = o.font_source.directory();
        // A null directory pointer becomes None. The str is wrapped in nb::object so that both
        // arms of the conditional share a type.
        return nb::make_tuple(static_cast<int>(o.fonts_mode), dir ? nb::object(nb::str(dir->c_str())) : nb::none());
      },
      "fonts"_a.none(), "font_dir"_a.none(), "scale"_a);
  m.def(
      "page_rulings",
      [](nb::bytes data, size_t index) {
        std::vector<std::tuple<float, float, float, float, float>> out;
        // rulings is a data member of the returned temporary, so the range-for keeps the whole
        // result alive for the loop. Through an accessor returning a reference that would hold
        // only from C++23 on.
        for (const text::Ruling& r : extract_page(data, index, text::ReadingOrder::Content).rulings) {
          out.emplace_back(r.x0, r.y0, r.x1, r.y1, r.thickness);
        }
        return out;
      },
      "data"_a, "index"_a);
  m.def(
      "structure_spans",
      [](nb::bytes data, size_t index) {
        // (text, innermost standard type or None, path types root first); None without a structure record.
        nb::list out;
        // Asks for structure order, but the result may have been read in another; the second item
        // of the returned tuple says which was used.
        auto r = extract_page(data, index, text::ReadingOrder::StructureTree);
        for (const text::TextSpan& s : r.spans) {
          // An untagged span stays in the list with None twice, so positions match r.spans.
          if (!s.structure) {
            out.append(nb::make_tuple(s.text, nb::none(), nb::none()));
            continue;
          }
          nb::list path;
          for (const auto& e : s.structure->path) path.append(std::string(e.standard_type.name()));
          // kNone means that the element has no standard type, which Python sees as None and not
          // as a name; path entries get no such mapping.
          nb::object inner = s.structure->standard_type.value == core::structure::StandardType::kNone
                                 ? nb::none()
                                 : nb::object(nb::str(std::string(s.structure->standard_type.name()).c_str()));
          out.append(nb::make_tuple(s.text, inner, path));
        }
        return nb::make_tuple(out, r.report.order == text::ReadingOrder::StructureTree ? "structure-tree" : "content");
      },
      "data"_a, "index"_a);
}
