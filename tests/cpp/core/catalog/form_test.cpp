/*
 * Checks reading of interactive forms: the form dictionary, the field tree flattened into a list,
 * button and choice state, default appearance strings, and signature dictionaries. Most tests
 * write object 1 as the catalog, which the trailer leads to, and then read the form through it.
 * Fields come out depth first, with inherited values already filled in, so later checks pick them
 * by list position.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/catalog/form.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;
using test::trailer;

// Rewrites object 1 on each call, so one source can be read again with another form while its
// field objects stay in place.
std::vector<FormField> fields_of(MemSource& src, std::string_view acroform) {
  src.put_text(1, "<< /AcroForm " + std::string(acroform) + " >>");
  return form_fields_with(src, trailer());
}

// Keeps list order, so comparing the result also checks the order of traversal.
std::vector<std::string> names(const std::vector<FormField>& fs) {
  std::vector<std::string> out;
  for (const FormField& f : fs) out.push_back(f.name);
  return out;
}

TEST(Form, InteractiveFormEntries) {
  MemSource src;
  // The list is itself reached by reference. Its direct dictionary has no object number to record
  // and is left out of the result.
  src.put_text(2, "[10 0 R << /T (direct) >> 11 0 R]");
  // /SigFlags 3 is 1 + 2: the low bit gives signatures_exist and the next one append_only.
  src.put_text(1, "<< /AcroForm << /Fields 2 0 R /NeedAppearances true /SigFlags 3 /CO [11 0 R] /DR << /Font << >> >> "
                  "/DA (/Helv 0 Tf 0 g) /Q 2 /XFA [(a) 5 0 R] >> >>");
  auto f = interactive_form_with(src, trailer());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fields, (std::vector<ObjRef>{{10, 0}, {11, 0}}));
  EXPECT_TRUE(f->need_appearances && f->signatures_exist && f->append_only && f->xfa);
  EXPECT_EQ(f->calculation_order.size(), 1u);
  EXPECT_EQ(f->default_appearance, "/Helv 0 Tf 0 g");
  EXPECT_EQ(f->quadding, Quadding::Right);
  EXPECT_TRUE(f->default_resources);
  // The number 1 is not a boolean, /Q 3 is past the last alignment (2, right) and a string is no
  // XFA form. Such entries read as unset and the form itself is still returned.
  src.put_text(1, "<< /AcroForm << /NeedAppearances 1 /SigFlags 2.0 /Q 3 /XFA (x) >> >>");
  f = interactive_form_with(src, trailer());
  EXPECT_FALSE(f->need_appearances || f->signatures_exist || f->xfa || f->quadding);
  src.put_text(1, "<< >>");
  EXPECT_FALSE(interactive_form_with(src, trailer()));
  EXPECT_TRUE(form_fields_with(src, trailer()).empty());
}

TEST(Form, InheritanceDepthFirstAndNames) {
  MemSource src;
  src.put_text(10, "<< /T (a) /FT /Tx /Ff 4 /V (v) /DA (/F1 9 Tf) /MaxLen 5 /Opt [(x)] /Kids [12 0 R 13 0 R] >>");
  // /Zz is no known type and 4294967296 is 2^32, one more than 32 bits hold. Both count as absent,
  // so b takes Text and 4 from its parent.
  src.put_text(12, "<< /T (b) /FT /Zz /Ff 4294967296 /Kids [14 0 R] >>");
  // An empty /T still adds its separator, which turns a.b into "a.b." with a trailing dot.
  src.put_text(14, "<< /T () /Q 1 /Opt 5 >>");
  src.put_text(13, "<< /Kids [15 0 R] >>");  // no /T: its parent's name
  // This one dictionary is both a field and its own widget, so it must show up in c.widgets under
  // its own reference.
  src.put_text(15, "<< /T (c) /FT /Btn /Ff 2 /Subtype /Widget >>");
  src.put_text(11, "<< /T (root2) /FT /Zz >>");
  auto fs = fields_of(src, "<< /Fields [10 0 R 11 0 R] /DA (/Helv 0 Tf) /Q 2 >>");
  // The visiting order is objects 10, 12, 14, 13, 15, 11: a parent comes before its kids, and a
  // whole subtree before the next root.
  EXPECT_EQ(names(fs), (std::vector<std::string>{"a", "a.b", "a.b.", "a", "a.c", "root2"}));
  const FormField &a = fs[0], &b = fs[1], &bb = fs[2], &c = fs[4], &root2 = fs[5];
  EXPECT_EQ(a.quadding, Quadding::Right);  // the form's /Q
  EXPECT_EQ(b.field_type, FieldType::Text);
  EXPECT_EQ(b.flags, 4u);
  EXPECT_EQ(b.default_appearance, "/F1 9 Tf");
  EXPECT_EQ(b.max_len, 5u);
  EXPECT_EQ(b.options.size(), 1u);
  EXPECT_EQ(*b.value, Object::string("v"));
  EXPECT_EQ(b.parent, (ObjRef{10, 0}));
  EXPECT_EQ(bb.quadding, Quadding::Centered);
  EXPECT_TRUE(bb.options.empty());  // /Opt 5: empty, not inherited
  EXPECT_EQ(c.field_type, FieldType::Button);
  EXPECT_EQ(c.flags, 2u);
  ASSERT_EQ(c.widgets.size(), 1u);
  EXPECT_EQ(c.widgets[0].ref, (ObjRef{15, 0}));
  // With no ancestor to inherit from, an unknown /FT leaves the type unset.
  EXPECT_FALSE(root2.field_type);
  EXPECT_EQ(root2.default_appearance, "/Helv 0 Tf");
  // Only direct kids are listed; the grandchildren 14 and 15 belong to their own parents.
  EXPECT_EQ(a.kids, (std::vector<ObjRef>{{12, 0}, {13, 0}}));
}

TEST(Form, CyclesSharedKidsAndDepth) {
  MemSource src;
  // Object 10 names itself as a kid and names object 12 twice.
  src.put_text(10, "<< /T (A) /Kids [10 0 R 12 0 R 12 0 R] >>");
  src.put_text(11, "<< /T (B) /Kids [12 0 R] >>");
  src.put_text(12, "<< /T (K) /Kids [10 0 R] >>");  // back to an ancestor
  auto fs = fields_of(src, "<< /Fields [10 0 R 11 0 R 10 0 R] >>");
  // Object 12 becomes a field once, under A, which reaches it first. B then gets no kid from it,
  // and the second 10 in /Fields adds nothing.
  EXPECT_EQ(names(fs), (std::vector<std::string>{"A", "A.K", "B"}));
  // The self reference is dropped, but a repeat within one /Kids list is kept.
  EXPECT_EQ(fs[0].kids, (std::vector<ObjRef>{{12, 0}, {12, 0}}));
  EXPECT_TRUE(fs[1].kids.empty());
  EXPECT_TRUE(fs[2].kids.empty());

  MemSource deep;
  // Builds a chain of 100 nested fields, each also naming the shared widget 500.
  for (uint32_t i = 0; i < 100; ++i)
    deep.put_text(100 + i, "<< /T (f) /Kids [" + std::to_string(101 + i) + " 0 R 500 0 R] >>");
  deep.put_text(500, "<< /Subtype /Widget >>");
  auto chain = fields_of(deep, "<< /Fields [100 0 R] >>");
  // Depths 0 to 64 give 65 fields; the other 35 are cut off.
  ASSERT_EQ(chain.size(), 65u);
  // The field at the depth limit is kept, but its /Kids are not taken up, so it has neither kids
  // nor widgets.
  EXPECT_TRUE(chain.back().kids.empty() && chain.back().widgets.empty());
  EXPECT_EQ(chain[63].widgets.size(), 1u);
}

TEST(Form, ValuesOptionsAndSharedStreams) {
  MemSource src;
  src.put(20, test::stream("<< >>", "streamed"));
  src.put_text(21, "(ref string)");
  // Ten text fields use object 20 for both /V and /RV, twenty uses in all, to show whether the
  // decoded text is shared.
  for (int i = 0; i < 10; ++i) src.put_text(30 + i, "<< /T (t" + std::to_string(i) + ") /FT /Tx /V 20 0 R /RV 20 0 R >>");
  // Of the five options, 7 is no string and [(x)] is no pair, so three remain. In /I the negative
  // and the real number are dropped, leaving 1 and 3.
  src.put_text(40, "<< /T (ch) /FT /Ch /V 20 0 R /Opt [(A) [(a) (B)] 7 [(x)] 21 0 R] /TI 2 /I [1 -1 2.0 3] >>");
  src.put_text(41, "<< /T (list) /FT /Ch /V [(A) 21 0 R (B)] >>");
  auto fs = fields_of(src, "<< /Fields [30 0 R 31 0 R 32 0 R 33 0 R 34 0 R 35 0 R 36 0 R 37 0 R 38 0 R 39 0 R 40 0 R 41 0 R] >>");
  ASSERT_EQ(fs.size(), 12u);
  EXPECT_EQ(fs[9].text(), "streamed");
  EXPECT_EQ(fs[9].rich_text, "streamed");
  EXPECT_EQ(src.decodes(), 1u);  // one decode for all /V and /RV uses of object 20
  const FormField& ch = fs[10];
  EXPECT_TRUE(ch.value->as_stream());  // a choice field keeps its stream
  ASSERT_EQ(ch.options.size(), 3u);
  EXPECT_EQ(ch.options[1], (ChoiceOption{"a", "B"}));
  // A plain string serves as both halves of the option, also when it is reached by reference.
  EXPECT_EQ(ch.options[2], (ChoiceOption{"ref string", "ref string"}));
  EXPECT_EQ(ch.top_index, 2u);
  EXPECT_EQ(ch.selected_indices, (std::vector<uint32_t>{1, 3}));
  // The value is a stream, which selects nothing by text, and the indices in /I are not used in
  // its place.
  EXPECT_TRUE(ch.selected().empty());
  EXPECT_EQ(fs[11].selected(), (std::vector<std::string>{"A", "B"}));
}

TEST(Form, ButtonViewsAndWidgets) {
  MemSource src;
  // /TP 9 is no valid caption position and reads as 0, while the 4 in object 53 is kept.
  src.put_text(50, "<< /Subtype /Widget /AS /Yes /AP << /N << /Yes 60 0 R /Off 61 0 R >> >> /MK << /CA (c) /I 7 0 R /TP 9 >> >>");
  src.put_text(51, "<< /Subtype /Widget /AP << /N << /No 60 0 R /Off 61 0 R >> >> >>");
  // Here /N is a single stream instead of a dictionary of states, so there is no state name to
  // report.
  src.put_text(52, "<< /Subtype /Widget /AP << /N 60 0 R >> >>");
  // Numbers stand where appearances belong, and two names compete beside Off. The widget ends up
  // with no on state.
  src.put_text(53, "<< /Subtype /Widget /AP << /N << /On 1 /Yes 2 /Off 3 >> >> /MK << /TP 4 >> >>");
  src.put(60, test::stream("<< >>", ""));
  struct Case {
    std::string_view entries;
    std::optional<std::string_view> kind;
    std::optional<std::string> state;
    std::optional<bool> checked;
    // Indices into the field's widgets whose on state matches its value.
    std::vector<uint32_t> on;
  };
  // 32768 is the radio bit; 98304 is 65536 + 32768, and the push-button bit wins. Only names count
  // as state, so the string (Yes) gives none. The comparison with Off respects case: /off counts
  // as checked although no widget has that state. A radio field has no checked answer, and its /No
  // picks widget 1.
  const Case cases[] = {
      {"/V /Yes", "check-box", "Yes", true, {0}},
      {"", "check-box", "Off", false, {}},
      {"/V (Yes)", "check-box", std::nullopt, false, {}},
      {"/V /Off", "check-box", "Off", false, {}},
      {"/V /off", "check-box", "off", true, {}},
      {"/V /No /Ff 32768", "radio-buttons", "No", std::nullopt, {1}},
      {"/V /Yes /Ff 98304", "push-button", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    src.put_text(70, "<< /T (b) /FT /Btn " + std::string(c.entries) + " /Kids [50 0 R 51 0 R 52 0 R 53 0 R] >>");
    auto fs = fields_of(src, "<< /Fields [70 0 R] >>");
    ASSERT_EQ(fs.size(), 1u);
    const FormField& f = fs[0];
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(f.button_kind(), c.kind);
    EXPECT_EQ(f.state(), c.state);
    EXPECT_EQ(f.checked(), c.checked);
    EXPECT_EQ(f.on_widgets(), c.on);
  }
  // Object 70 still holds the push-button of the last case; its widgets are read the same way
  // whatever the button kind.
  auto fs = fields_of(src, "<< /Fields [70 0 R] >>");
  const auto& w = fs[0].widgets;
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].appearance_state, "Yes");
  EXPECT_EQ(w[0].on_state, "Yes");
  EXPECT_EQ(w[0].characteristics->caption, "c");
  EXPECT_EQ(w[0].characteristics->icon, (ObjRef{7, 0}));
  EXPECT_EQ(w[0].characteristics->caption_position, 0);
  EXPECT_FALSE(w[2].on_state || w[3].on_state || w[1].characteristics);
  EXPECT_EQ(w[3].characteristics->caption_position, 4);
}

TEST(Form, DefaultAppearanceParse) {
  struct Case {
    std::string_view text;
    DefaultAppearance want;
  };
  // The operand count tells the colour space: 1 gray, 3 RGB, 4 CMYK. The last colour operator
  // wins, so 0.5 g gives way to 1 0 0 rg, and font and colour may come in either order. An unknown
  // operator is skipped.
  const Case cases[] = {
      {"/Helv 12 Tf 0 g", {"Helv", 12.0f, std::vector<float>{0}}},
      {"0.5 g /F1 9 Tf 1 0 0 rg", {"F1", 9.0f, std::vector<float>{1, 0, 0}}},
      {"0 0 1 rg", {std::nullopt, std::nullopt, std::vector<float>{0, 0, 1}}},
      {"0 0 0 1 k /F2 0 Tf", {"F2", 0.0f, std::vector<float>{0, 0, 0, 1}}},
      {"", {}},
      {"/Helv 12 Tf bogus 0 g", {"Helv", 12.0f, std::vector<float>{0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultAppearance::parse(c.text), c.want) << c.text;
  // Operands nested past the parser's limit fail the whole parse.
  EXPECT_EQ(DefaultAppearance::parse("/Helv 12 Tf " + std::string(200, '[') + " 0 g"), DefaultAppearance{});
}

TEST(Signature, FromDictAndPerms) {
  auto sig = [](std::string_view d) { return Signature::from_dict(*parse(d).as_dict()); };
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(sig("<< /ByteRange [0 100 200 50] >>").byte_range, (Pairs{{0, 100}, {200, 50}}));
  // Reading stops at the first bad pair, so the valid pair 300 20 after -5 10 is not picked up.
  EXPECT_EQ(sig("<< /ByteRange [0 100 -5 10 300 20] >>").byte_range, (Pairs{{0, 100}}));
  // The 200 has no partner and is dropped.
  EXPECT_EQ(sig("<< /ByteRange [0 100 200] >>").byte_range, (Pairs{{0, 100}}));
  EXPECT_TRUE(sig("<< /ByteRange [0.0 100] >>").byte_range.empty());
  // from_dict is given no object source, so indirect values cannot be followed and read as absent.
  EXPECT_TRUE(sig("<< /ByteRange 5 0 R /Contents 6 0 R >>").byte_range.empty());
  auto s = sig("<< /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Contents <3082> /Name (J) "
               "/M (D:20190927205452+09'00') /Reason 4 0 R >>");
  EXPECT_EQ(s.filter, "Adobe.PPKLite");
  EXPECT_EQ(s.contents, (ByteVec{0x30, 0x82}));
  // The date stays as raw text and is not parsed.
  EXPECT_EQ(s.signing_time, "D:20190927205452+09'00'");
  EXPECT_FALSE(s.reason);
  EXPECT_TRUE(sig("<< >>").contents.empty());

  MemSource src;
  // The signature sits in a stream's dictionary, which is accepted like a plain one.
  src.put(5, test::stream("<< /Type /Sig /Name (streamed) >>", ""));
  src.put_text(1, "<< /Perms << /DocMDP 5 0 R >> >>");
  auto p = permission_handlers_with(src, trailer());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->doc_mdp->name, "streamed");
  EXPECT_FALSE(p->usage_rights);
  // An empty /Perms still gives a result with nothing in it, unlike a catalog without the key.
  src.put_text(1, "<< /Perms << >> >>");
  p = permission_handlers_with(src, trailer());
  EXPECT_TRUE(p && !p->doc_mdp && !p->usage_rights);
  src.put_text(1, "<< >>");
  EXPECT_FALSE(permission_handlers_with(src, trailer()));
}

}  // namespace
}  // namespace quorvel::core
