/*
 * Reads a page's /Annots array into Annotation records and compares their fields. Shared objects
 * go into an in-memory source, and the annotation dictionaries are passed as text to read_annots()
 * or, for a single one, to one(). In most cases a malformed entry leaves its own field empty or at
 * its default while the annotation stays in the list. Some entries count only for certain
 * subtypes, so a few checks give the same key to a subtype that ignores it.
 */
#include <gtest/gtest.h>

#include "core/catalog/annotation.h"
#include "core/document.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;
using test::trailer;

std::vector<Annotation> read_annots(MemSource& src, std::string_view annots) {
  // Only the page dictionary is filled in, and the context is new for each call, so decode counts
  // can be compared from one call to the next.
  PageRec page;
  page.dict = *parse("<< /Annots " + std::string(annots) + " >>").as_dict();
  ReadContext cx(src, trailer());
  return annotations_with(cx, page);
}

Annotation one(MemSource& src, std::string_view dict) {
  auto list = read_annots(src, "[" + std::string(dict) + "]");
  // ASSERT_EQ cannot be used in a function that returns a value. The check therefore reports the
  // failure and goes on, and the next line must handle an empty list.
  EXPECT_EQ(list.size(), 1u) << dict;
  return list.empty() ? Annotation{} : list[0];
}

TEST(Annotations, ListingKeepsOrderAndSkipsUnusable) {
  MemSource src;
  src.put_text(1, "<< /Dests << /chapter1 [9 0 R /Fit] >> >>");
  src.put_text(5, "<< /Subtype /Text >>");
  src.put_text(6, "(not a dictionary)");
  src.put_text(7, "/Link");
  src.put_text(8, "[5 0 R]");
  // Three of the six entries remain: object 5 twice and the direct link. An /Subtype given by
  // reference is not followed, although object 7 holds /Link, and object 6 and the empty
  // dictionary are skipped as well.
  auto list = read_annots(src, "[5 0 R << /Subtype /Link /Rect [0 0 10 10] >> 6 0 R << /Subtype 7 0 R >> << >> 5 0 R]");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ref, (ObjRef{5, 0}));
  EXPECT_FALSE(list[1].ref);
  EXPECT_EQ(list[0], list[2]);
  // /Annots itself may be a reference to an array, but a dictionary in its place gives an empty
  // list.
  EXPECT_EQ(read_annots(src, "8 0 R").size(), 1u);
  EXPECT_TRUE(read_annots(src, "<< /Subtype /Text >>").empty());
}

TEST(Annotations, CommonEntries) {
  MemSource src;
  src.put_text(1, "<< /Dests << /chapter1 [9 0 R /Fit] >> >>");
  auto a = one(src, "<< /Subtype /Link /Rect [100 200 50 20] /F 4 /M (D:20240101120000Z) /AP << /N 7 0 R >> /AS /On "
                    "/C [1 0 0] /StructParent 3 /OC 8 0 R /P 3 0 R /NM (n) /Dest (chapter1) /Open true /Parent << >> >>");
  // The corners are put in order: [100 200 50 20] becomes left 50, bottom 20, right 100, top 200.
  EXPECT_EQ(a.rect, (Rect{50, 20, 100, 200}));
  EXPECT_EQ(a.flags, 4u);
  EXPECT_EQ(a.modified, "D:20240101120000Z");
  EXPECT_EQ(a.modified_date->to_iso8601(), "2024-01-01T12:00:00Z");
  EXPECT_TRUE(a.has_appearance);
  EXPECT_EQ(a.appearance_state, "On");
  EXPECT_EQ(a.color, (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(a.struct_parent, 3);
  EXPECT_EQ(a.optional_content, (ObjRef{8, 0}));
  EXPECT_EQ(a.page_ref, (ObjRef{3, 0}));
  EXPECT_EQ(a.destination->page_ref()->num, 9u);
  EXPECT_EQ(a.open, true);
  EXPECT_FALSE(a.parent || a.markup || a.border);
  // Flags must be an integer from 0 to 2^32 - 1. A negative number, 2^32 itself and the real 4.0
  // all read as 0.
  for (std::string_view f : {"/F -1", "/F 4294967296", "/F 4.0"})
    EXPECT_EQ(one(src, "<< /Subtype /Text " + std::string(f) + " >>").flags, 0u) << f;
  // Each entry fails by itself: three numbers are no rectangle, /AP without /N is no appearance,
  // and /Dest is ignored on a text annotation. The unreadable date still keeps its text in
  // modified.
  auto text = one(src, "<< /Subtype /Text /Rect [0 0 10] /M (yesterday) /AP << /D 7 0 R >> /C [] /Dest (chapter1) >>");
  EXPECT_FALSE(text.rect || text.modified_date || text.has_appearance || text.destination);
  EXPECT_EQ(text.modified, "yesterday");
  // An empty /C array is an empty colour, distinct from no colour, which is what one non-number
  // among the components gives.
  EXPECT_EQ(text.color, std::vector<float>{});
  EXPECT_FALSE(one(src, "<< /Subtype /Text /C [1 /Red 0] >>").color);
}

TEST(Annotations, BorderTable) {
  MemSource src;
  struct Case {
    std::string_view border;
    std::optional<Border> want;
  };
  // Three numbers are required and the dash array is optional. An empty dash array is kept as
  // empty, while a fourth element that is not an array, such as 5, rejects the whole border.
  const Case cases[] = {
      {"[0 0 1]", Border{0, 0, 1, std::nullopt}},
      {"[0 0 2 [3 2]]", Border{0, 0, 2, std::vector<float>{3, 2}}},
      {"[0 0 2 []]", Border{0, 0, 2, std::vector<float>{}}},
      {"[0 0 2 5]", std::nullopt},
      {"[0 0]", std::nullopt},
      {"[0 (x) 1]", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(one(src, "<< /Subtype /Square /Border " + std::string(c.border) + " >>").border, c.want) << c.border;
}

TEST(Annotations, MarkupAndState) {
  MemSource src;
  src.put(30, test::stream("<< >>", "<body>rich</body>"));
  auto h = one(src, "<< /Subtype /Highlight /T (Lucas) /RT /Group /IT /HighlightNote /Popup 4 0 R /IRT << >> "
                    "/CreationDate (D:20230102) /RC 30 0 R /Subj (s) >>");
  ASSERT_TRUE(h.markup);
  EXPECT_EQ(h.markup->opacity, 1.0f);
  EXPECT_EQ(h.markup->title, "Lucas");
  EXPECT_EQ(h.markup->reply_type, ReplyType::Group);
  EXPECT_EQ(h.markup->intent, "HighlightNote");
  EXPECT_EQ(h.markup->popup, (ObjRef{4, 0}));
  // /IRT must be a reference; the direct dictionary given here leaves the field empty.
  EXPECT_FALSE(h.markup->in_reply_to);
  EXPECT_EQ(h.markup->rich_contents, "<body>rich</body>");
  // A date without a time reads as midnight UTC.
  EXPECT_EQ(h.markup->created->to_iso8601(), "2023-01-02T00:00:00Z");
  // Only /Group changes the reply type. Unknown values and a missing /RT both mean Reply.
  for (std::string_view rt : {"/RT /R", "/RT /Other", ""})
    EXPECT_EQ(one(src, "<< /Subtype /Ink " + std::string(rt) + " >>").markup->reply_type, ReplyType::Reply);
  // Opacity is passed on as written, so values outside 0 to 1 are not clamped.
  EXPECT_EQ(one(src, "<< /Subtype /Square /CA 2.5 >>").markup->opacity, 2.5f);
  EXPECT_EQ(one(src, "<< /Subtype /Square /CA -1 >>").markup->opacity, -1.0f);
  EXPECT_FALSE(one(src, "<< /Subtype /Link /CA 0.5 >>").markup);

  struct State {
    std::string_view entries;
    std::optional<AnnotationState> want;
  };
  // A known model without a /State supplies its own default, None for Review and Unmarked for
  // Marked. A /State without a model stands alone, and an unknown model without a /State gives no
  // state.
  const State states[] = {
      {"/StateModel (Review)", AnnotationState{"None", "Review"}},
      {"/StateModel (Marked)", AnnotationState{"Unmarked", "Marked"}},
      {"/State (Accepted)", AnnotationState{"Accepted", std::nullopt}},
      // Names, as several writers store them.
      {"/State /Rejected /StateModel /Review", AnnotationState{"Rejected", "Review"}},
      {"/StateModel /Marked", AnnotationState{"Unmarked", "Marked"}},
      {"/StateModel (Other)", std::nullopt},
      {"", std::nullopt},
  };
  for (const State& s : states)
    EXPECT_EQ(one(src, "<< /Subtype /Text " + std::string(s.entries) + " >>").state, s.want) << s.entries;
}

TEST(Annotations, SubtypeGatedEntriesAndActions) {
  MemSource src;
  src.put(40, test::stream("<< >>", "<p>same</p>"));
  src.put_text(41, "<< /S /JavaScript /JS 40 0 R >>");
  auto f = one(src, "<< /Subtype /FileAttachment /FS (report.pdf) >>");
  EXPECT_EQ(f.file->file, test::bytes_of("report.pdf"));
  EXPECT_FALSE(one(src, "<< /Subtype /Stamp /FS (report.pdf) >>").file);
  auto w = one(src, "<< /Subtype /Widget /A << /S /URI /URI (u) >> /AA << /U 41 0 R /E 41 0 R >> >>");
  ASSERT_TRUE(w.action);
  ASSERT_EQ(w.additional_actions.size(), 2u);
  // Trigger 0 is /E and 3 is /U. Both run object 41, so only these numbers show that the order is
  // not the dictionary's.
  EXPECT_EQ(w.additional_actions[0].trigger, 0);
  EXPECT_EQ(w.additional_actions[1].trigger, 3);
  // Rich text and scripts shared by many annotations decode once per call.
  const size_t before = src.decodes();
  std::string many = "[";
  for (int i = 0; i < 20; ++i) many += "<< /Subtype /Text /RC 40 0 R /AA << /E 41 0 R >> >> ";
  auto list = read_annots(src, many + "]");
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[19].markup->rich_contents, "<p>same</p>");
  EXPECT_EQ(std::get<action::JavaScript>(list[19].additional_actions[0].action.kind).script, "<p>same</p>");
  // The widget read above has already decoded stream 40, hence the difference. The 20 annotations
  // use the stream 40 times, as rich text and as script, yet add a single decode.
  EXPECT_EQ(src.decodes() - before, 1u);
}

}  // namespace
}  // namespace quorvel::core
