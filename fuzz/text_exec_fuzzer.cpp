// The text extraction executor over arbitrary content on one fixed page
// with simple and composite fonts, an ExtGState, Separation, Indexed and
// Lab spaces and a property list; every span must keep its invariants.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>

#include "output/fill_spaces.h"
#include "text/extract/executor.h"

using namespace quorvel;

namespace {

// An in-memory object table. Lookup uses the object number alone, ignoring the generation, and an
// absent number gives a null object instead of an error.
class Objects final : public core::ObjectSource {
 public:
  std::map<uint32_t, core::Object> objects;
  core::Result<core::Object> get(core::ObjRef r) override {
    auto it = objects.find(r.num);
    return it == objects.end() ? core::Object() : it->second;
  }
  // Follows references until a direct value turns up. A chain of 31 references still succeeds; one
  // of 32 uses up the loop and is reported as circular, so a loop in the table cannot hang the
  // run.
  core::Result<core::Object> resolve(const core::Object& o) override {
    core::Object cur = o;
    for (int hop = 0; hop < 32; ++hop) {
      auto r = cur.as_ref();
      if (!r) return cur;
      // The result is dereferenced unchecked because get() above has no failing path; one that
      // could fail would need a test here.
      cur = *get(*r);
    }
    return core::fail(core::Error(core::err::CircularReference{0}));
  }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override { return s.data; }
};

core::Object name(std::string_view s) { return core::Object::name(s); }
core::Object dict(std::initializer_list<std::pair<std::string_view, core::Object>> items) {
  core::Dict d;
  for (auto& [k, v] : items) d.insert(core::Name(k), v);
  return core::Object(std::move(d));
}
core::Object array(std::initializer_list<core::Object> items) { return core::Object(core::Array(items)); }
core::Object stream(std::string_view data, core::Dict d = {}) {
  core::Stream s;
  s.dict = std::move(d);
  s.data = core::Bytes::copy_of(core::as_bytes(data));
  return core::Object(std::move(s));
}

// The fixture behind the one page. The numbers used as keys in src.objects must match the
// references in resources and in oc, since nothing else ties them together.
struct Page {
  Objects src;
  core::Dict resources;
  core::oc::OcState oc;
  Page() {
    src.objects[1] = dict({{"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}});
    // The W array gives CID 1 a width of 500 and CID 2 a width of 600.
    src.objects[2] = dict({{"Subtype", name("Type0")},
                           {"Encoding", name("90ms-RKSJ-H")},
                           {"DescendantFonts", array({dict({{"W", array({1, array({500, 600})})},
                                                            {"CIDSystemInfo", dict({{"Ordering", core::Object::string("Japan1")}})}})})}});
    // One range spans all two-byte codes: 0000 maps to U+0041 and 0001 to U+0042, while codes near
    // FFFF push the sum past 16 bits.
    src.objects[3] = dict({{"Subtype", name("Type0")}, {"Encoding", name("Identity-V")},
                           {"ToUnicode", stream("beginbfrange <0000> <FFFF> <0041> endbfrange")}});
    // An encoding name that matches no predefined CMap, with no descendant font either.
    src.objects[4] = dict({{"Subtype", name("Type0")}, {"Encoding", name("NoSuch-H")}});
    // The form's own resources name the form itself, so /Self Do recurses until the executor stops
    // it. They hold no Font entry, so F1 is not found there. The dictionary is copied within this
    // statement, because as_dict() points into a temporary.
    core::Dict form_dict = *dict({{"Subtype", name("Form")}, {"Resources", dict({{"XObject", dict({{"Self", core::Object(core::ObjRef{5, 0})}})}})}}).as_dict();
    src.objects[5] = stream("/F1 5 Tf (s) Tj /Self Do", form_dict);
    // Shows text without selecting a font itself, then opens a long run of arrays that are never
    // closed.
    src.objects[6] = stream("x", *dict({{"Subtype", name("Image")}, {"Width", 4}, {"Height", 2}}).as_dict());
    src.objects[7] = stream("(bad) Tj [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
                            *dict({{"Subtype", name("Form")}}).as_dict());
    // A form without Resources, so F2 and Im can only come from the page's. Its Matrix doubles and
    // shifts by 10, taking (1, 1) to (12, 12).
    src.objects[8] = stream("/F2 7 Tf <82A0> Tj /Im Do BI /W 1 /H 1 ID x EI",
                            *dict({{"Subtype", name("Form")}, {"Matrix", array({2, 0, 0, 2, 10, 10})}}).as_dict());
    src.objects[9] = dict({{"Type", name("OCG")}, {"Name", core::Object::string("off")}});
    // Marks the group hidden; the page's /Off property refers to the same object 9.
    oc.off.insert(core::ObjRef{9, 0});
    // Interpolates linearly from white: a tint of 0.5 gives 0.5, 0.75, 1.
    core::Object tint = dict({{"FunctionType", 2}, {"Domain", array({0, 1})}, {"C0", array({1, 1, 1})},
                              {"C1", array({0, 0.5, 1})}, {"N", 1}});
    // The Indexed lookup holds two RGB entries, red and green, and needs its explicit length of 6
    // because the bytes include zeros.
    resources = *dict({{"Font", dict({{"F1", core::Object(core::ObjRef{1, 0})}, {"F2", core::Object(core::ObjRef{2, 0})},
                                      {"V", core::Object(core::ObjRef{3, 0})}, {"Bad", core::Object(core::ObjRef{4, 0})}})},
                       {"ExtGState", dict({{"G0", dict({{"LW", 3}})}})},
                       {"XObject", dict({{"Self", core::Object(core::ObjRef{5, 0})}, {"Im", core::Object(core::ObjRef{6, 0})},
                                         {"Bad", core::Object(core::ObjRef{7, 0})}, {"Fm", core::Object(core::ObjRef{8, 0})}})},
                       {"ColorSpace", dict({{"Sep", array({name("Separation"), name("S"), name("DeviceRGB"), tint})},
                                            {"Ix", array({name("Indexed"), name("DeviceRGB"), 1,
                                                          core::Object::string(std::string_view("\xFF\x00\x00\x00\xFF\x00", 6))})},
                                            {"Lab", array({name("Lab"), dict({{"WhitePoint", array({0.95, 1, 1.09})}})})}})},
                       {"Properties", dict({{"P0", dict({{"MCID", 3}, {"ActualText", core::Object::string("x")}})},
                                            {"Off", core::Object(core::ObjRef{9, 0})},
                                            {"Hdr", dict({{"Type", name("Pagination")}, {"Subtype", name("Header")}})}})}})
                     .as_dict();
  }
};

bool finite_or_none(float v) { return std::isfinite(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and shared by later inputs, so a run that altered it would affect the
  // next one.
  static Page page;
  text::extract::Executor::Options options;
  options.fill_spaces = &output::RenderFillSpaces::instance();
  // Options come from the length, which leaves every input byte as content. A size of 9 records
  // markers and applies the optional-content state; a size of 10 does neither.
  options.marker = size % 2 ? text::extract::Marker::Recorded : text::extract::Marker::Ignored;
  if (size % 3 == 0) options.oc_state = &page.oc;
  text::extract::Executor ex(page.src, {}, options);
  ex.run(text::extract::Frame::make(core::Bytes::copy_of({data, size}),
                                    {std::make_shared<const core::Dict>(page.resources)}, {}, 0, {}, 3));
  for (const text::TextSpan& s : ex.spans) {
    if (s.text.empty() || !finite_or_none(s.x) || !finite_or_none(s.y) || !std::isfinite(s.size)) __builtin_trap();
    if (s.rotation != 0 && s.rotation != 90 && s.rotation != 180 && s.rotation != 270) __builtin_trap();
    if (!s.glyph_x.empty()) {
      size_t chars = 0;
      // Counts UTF-8 characters by skipping continuation bytes: C3 A9 counts once. A non-empty
      // glyph_x must hold one position per character, not per byte.
      for (unsigned char c : s.text) chars += (c & 0xC0) != 0x80;
      if (s.glyph_x.size() != chars) __builtin_trap();
    }
    // The executor must leave these fields at their unset values.
    if (s.page != 0 || s.underline || s.strikethrough || s.highlight || s.structure) __builtin_trap();
  }
  // When markers are recorded, span_ids runs parallel to spans, one entry for each.
  if (options.marker == text::extract::Marker::Recorded && ex.span_ids.size() != ex.spans.size()) __builtin_trap();
  // The self-drawing form makes this limit reachable with little input.
  if (ex.xobjects_invoked() > text::extract::kMaxXObjects) __builtin_trap();
  return 0;
}
