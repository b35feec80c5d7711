/*
 * Turns action dictionaries into Action values and checks the kind, its entries and the /Next
 * chain, which becomes a tree of children. Numbered objects go into an in-memory source. Single
 * actions are then read from text through read(), and /AA dictionaries through triggered_actions,
 * where the trigger table passed in decides which keys count and in what order they come out.
 * Chains longer than the limits check that reading stops there.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/catalog/action.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;
using test::trailer;

// The text may be a reference such as 10 0 R or a direct dictionary. Each call makes its own
// ReadContext, so what one read has visited does not affect the next.
std::optional<Action> read(MemSource& src, std::string_view text) {
  ReadContext cx(src, trailer());
  return action_with(cx, parse(text));
}

// Kinds with their chains: GoTo(URI Named[JavaScript]).
std::string shape(const Action& a) {
  std::string out(action_kind_name(a.kind));
  // A leaf prints without parentheses and ends the recursion, so a whole tree can be compared as
  // one string.
  if (a.next.empty()) return out;
  out += '(';
  for (size_t i = 0; i < a.next.size(); ++i) out += (i ? " " : "") + shape(a.next[i]);
  return out + ')';
}

TEST(Action, NextTreeInArrayOrderRepeatsAndCyclesReadOnce) {
  MemSource src;
  src.put_text(1, "<< /Dests << /chapter1 [9 0 R /Fit] >> >>");
  src.put_text(10, "<< /S /GoTo /D (chapter1) /Next [11 0 R 12 0 R 13 0 R 11 0 R] >>");
  src.put_text(11, "<< /S /URI /URI (http://a) >>");
  src.put_text(12, "<< /S /Named /Next 14 0 R >>");
  src.put_text(13, "<< /Next 15 0 R >>");  // no /S: skipped with its chain
  src.put_text(14, "<< /S /JavaScript /JS (app.alert(1)) /Next 10 0 R >>");
  src.put_text(15, "<< /S /URI >>");
  // The second 11 in the array is dropped as already read. Object 12 leads to 14, whose /Next goes
  // back to 10, so the JavaScript action ends up without children.
  auto a = read(src, "10 0 R");
  ASSERT_TRUE(a);
  EXPECT_EQ(shape(*a), "GoTo(URI Named(JavaScript))");
  EXPECT_EQ(a->ref, (ObjRef{10, 0}));
  auto& go = std::get<action::GoTo>(a->kind);
  // The name is looked up in the /Dests of object 1, and the name itself is kept beside the
  // destination found.
  EXPECT_EQ(go.destination->page_ref()->num, 9u);
  EXPECT_EQ(go.named_destination, test::bytes_of("chapter1"));
  EXPECT_EQ(std::get<action::Named>(a->next[1].kind).name, "");
  EXPECT_EQ(std::get<action::JavaScript>(a->next[1].next[0].kind).script, "app.alert(1)");
  EXPECT_EQ(std::get<action::Uri>(a->next[0].kind).uri, "http://a");
  EXPECT_FALSE(read(src, "13 0 R"));
  // /S has to be a name; the string (GoTo) makes no action.
  EXPECT_FALSE(read(src, "<< /S (GoTo) >>"));
}

TEST(Action, AtMostTwoHundredFiftySixNodes) {
  MemSource src;
  // The 300 actions form a single line, each pointing to the next number, so they exceed the limit
  // without any repeat that could end the chain earlier.
  for (uint32_t i = 0; i < 300; ++i)
    src.put_text(100 + i, "<< /S /Named /N /N" + std::to_string(i) + " /Next " + std::to_string(101 + i) + " 0 R >>");
  auto a = read(src, "100 0 R");
  size_t n = 0;
  // No action here has more than one child, so following next[0] reaches every node.
  for (const Action* at = &*a; at; at = at->next.empty() ? nullptr : &at->next[0]) ++n;
  EXPECT_EQ(n, kMaxActions);
}

TEST(Action, KindsAndTheirEntries) {
  MemSource src;
  src.put_text(1, "<< >>");
  auto remote = read(src, "<< /S /GoToR /D /chapter1 /F (other.pdf) /NewWindow true >>");
  auto& r = std::get<action::GoToR>(remote->kind);
  // A name in a remote go-to is kept as bytes and gives no destination, while an explicit array is
  // parsed and may hold a page number, as with 5 below.
  EXPECT_FALSE(r.destination);
  EXPECT_EQ(r.named_destination, test::bytes_of("chapter1"));
  EXPECT_EQ(r.file->file, test::bytes_of("other.pdf"));
  EXPECT_EQ(r.new_window, true);
  auto remote_page = read(src, "<< /S /GoToR /D [5 /FitH 10] >>");
  EXPECT_EQ(std::get<uint32_t>(std::get<action::GoToR>(remote_page->kind).destination->page), 5u);

  // The four backslashes in the C++ literal are two in the PDF text, which its string syntax reads
  // as one.
  auto launch = read(src, "<< /S /Launch /F (run.exe) /Win << /F (c:\\\\a.exe) /P (-x) >> >>");
  auto& l = std::get<action::Launch>(launch->kind);
  // Without /O the operation falls back to "open". /F is required: the /Win dictionary below that
  // has only /O gives no windows record.
  EXPECT_EQ(l.windows->operation, "open");
  EXPECT_EQ(l.windows->parameters, test::bytes_of("-x"));
  EXPECT_FALSE(l.new_window);
  for (std::string_view no_file : {"<< /S /Launch /Win << /O (print) >> >>"})
    EXPECT_FALSE(std::get<action::Launch>(read(src, no_file)->kind).windows);
  // /O counts only as a string. The name /print is ignored and leaves "open", while (print) is
  // taken.
  EXPECT_EQ(std::get<action::Launch>(read(src, "<< /S /Launch /Win << /F (a) /O /print >> >>")->kind).windows->operation,
            "open");
  EXPECT_EQ(std::get<action::Launch>(read(src, "<< /S /Launch /Win << /F (a) /O (print) >> >>")->kind).windows->operation,
            "print");

  auto uri = std::get<action::Uri>(read(src, "<< /S /URI /IsMap true >>")->kind);
  EXPECT_EQ(uri.uri, "");
  EXPECT_TRUE(uri.is_map);
  auto other = read(src, "<< /S /SubmitForm /F (x) /Next 99 0 R >>");
  auto& o = std::get<action::Other>(other->kind);
  EXPECT_EQ(o.name, "SubmitForm");
  // The three entries are /S, /F and /Next, so a kind without a type of its own keeps its whole
  // dictionary.
  EXPECT_EQ(o.entries.size(), 3u);
  // Kind names are case-sensitive: /goto is not /GoTo and comes back under its own spelling.
  EXPECT_EQ(action_kind_name(read(src, "<< /S /goto >>")->kind), "goto");
}

TEST(Action, EmbeddedTargetChain) {
  MemSource src;
  src.put_text(1, "<< >>");
  std::string chain = "<< /R /C /N (end) >>";
  // Each round wraps the chain in one more outer step, so 39 rounds around the innermost one make
  // 40 steps, of which kMaxTargetSteps are kept.
  for (int i = 0; i < 39; ++i) chain = "<< /R /C /N (n) /P 2 /A (note) /T " + chain + " >>";
  auto a = read(src, "<< /S /GoToE /T " + chain + " >>");
  auto& steps = std::get<action::GoToE>(a->kind).target;
  ASSERT_EQ(steps.size(), kMaxTargetSteps);
  EXPECT_EQ(std::get<uint32_t>(steps[0].page), 2u);
  EXPECT_EQ(std::get<std::string>(steps[0].annotation), "note");
  auto target = [&](std::string_view t) {
    return std::get<action::GoToE>(read(src, "<< /S /GoToE /T " + std::string(t) + " >>")->kind).target;
  };
  // The step with the unknown relation /X is left out and the path keeps one step, whereas a step
  // without any /R empties the path.
  EXPECT_EQ(target("<< /R /P /P -1 /A 3 /T << /R /X >> >>").size(), 1u);
  EXPECT_TRUE(target("<< /P 1 /T << /R /C >> >>").empty());
  EXPECT_TRUE(target("<< /R /C /T << /P 1 >> >>").empty());  // a later step without /R spoils the whole path
  // /P and /A each take a number or a string, and the variant records which. A negative page
  // number fits neither and leaves monostate.
  auto t = target("<< /R /P /P (dest) /A 3 >>");
  EXPECT_EQ(std::get<ByteVec>(t[0].page), test::bytes_of("dest"));
  EXPECT_EQ(std::get<uint32_t>(t[0].annotation), 3u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(target("<< /R /P /P -1 >>")[0].page));
}

TEST(Action, TriggerTablesAndSharedScriptStreams) {
  MemSource src;
  src.put(20, test::stream("<< >>", "shared();"));
  src.put_text(21, "<< /S /JavaScript /JS 20 0 R >>");
  // /O is not an annotation trigger and is left out. The results follow the trigger table, not the
  // dictionary, so /C comes last although it is written first.
  Dict annot = *parse("<< /AA << /C 21 0 R /E << /S /JavaScript /JS 20 0 R >> /O 21 0 R /U 21 0 R >> >>").as_dict();
  ReadContext cx(src, trailer());
  auto list = triggered_actions(cx, annot, kAnnotationTriggers);
  std::vector<std::string> names;
  for (auto& t : list) names.emplace_back(trigger_name(t.trigger));
  EXPECT_EQ(names, (std::vector<std::string>{"cursor-enter", "mouse-up", "calculate"}));
  for (auto& t : list) EXPECT_EQ(std::get<action::JavaScript>(t.action.kind).script, "shared();");
  EXPECT_EQ(src.decodes(), 1u);  // one decode per stream and call
  // The same dictionary read as a page's gives other meanings: /O is open and /C is now close
  // instead of calculate, while /E and /U are ignored.
  auto page = triggered_actions(cx, annot, kPageTriggers);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(trigger_name(page[0].trigger), "open");
  EXPECT_EQ(trigger_name(page[1].trigger), "close");
  Dict catalog = *parse("<< /AA << /O 21 0 R /WP 21 0 R >> >>").as_dict();
  auto doc = triggered_actions(cx, catalog, kDocumentTriggers);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(trigger_name(doc[0].trigger), "will-print");
}

}  // namespace
}  // namespace quorvel::core
