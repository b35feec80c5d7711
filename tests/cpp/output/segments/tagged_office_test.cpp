// Tagged LibreOffice exports in structure-tree order: headings, numbered
// and bulleted lists, a quotation, a caption and a table with spanned cells
// come back as the source has them, read with cmark-gfm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle.h"
#include "output/cmark_tree.h"
#include "output/lib.h"
#include "output/office_fixture.h"
#include "text/lib.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {

// Holds four lists in the order decimal, roman, alpha and bullets, which the edit script relies on
// when it hands out its numbering styles one by one. The table is three columns wide although its
// first two rows have two cells each: Wide head takes two columns, and Tall reaches down into the
// second row.
const char* kHtml = R"(<html><body>
<h1>First level heading</h1>
<p>An opening paragraph of plain words.</p>
<h2>Second level heading</h2>
<ol><li>Decimal one</li><li>Decimal two</li><li>Decimal three</li></ol>
<p>Roman steps follow.</p>
<ol type="i"><li>Roman one</li><li>Roman two</li><li>Roman three</li></ol>
<h3>Third level heading</h3>
<ol type="a"><li>Alpha one</li><li>Alpha two</li></ol>
<p>Bullets follow.</p>
<ul><li>Bullet one</li><li>Bullet two</li></ul>
<blockquote>A quoted sentence stands apart from the text.</blockquote>
<table border="1"><caption>Table caption text</caption>
<tr><td colspan="2">Wide head</td><td rowspan="2">Tall</td></tr>
<tr><td>Left</td><td>Right</td></tr>
<tr><td>One</td><td>Two</td><td>Three</td></tr>
</table>
<p>Closing words here.</p>
</body></html>
)";

// LibreOffice writes no Lbl, no "ListNumbering", no Caption and puts the
// quotation's text straight into the BlockQuote: the edit adds them.
const char* kEdit = R"(import sys

import pikepdf
from pikepdf import Array, Dictionary, Name

pdf = pikepdf.open(sys.argv[1], allow_overwriting_input=True)
root = pdf.Root.StructTreeRoot
page = pdf.pages[0].obj
parents = pikepdf.NumberTree(root.ParentTree)[int(page.StructParents)]
doc = root.K[0]


def element(s, parent, kids):
    return pdf.make_indirect(Dictionary(Type=Name.StructElem, S=Name(s), P=parent, Pg=page, K=Array(kids)))


# Numbering of each list, and its item labels as Lbl elements.
styles = iter(["/Decimal", "/LowerRoman", "/LowerAlpha", "/Disc"])
for lst in [e for e in doc.K if e.S == "/L"]:
    lst.A = Dictionary(O=Name.List, ListNumbering=Name(next(styles)))
    for li in lst.K:
        body = li.K[0]
        para = body.K[0]
        label, rest = para.K[0], list(para.K)[1:]
        lbl = element("/Lbl", li, [label])
        parents[int(label)] = lbl
        para.K = Array(rest)
        li.K = Array([lbl, body])
# The quotation's text as a paragraph inside it.
for bq in [e for e in doc.K if e.S == "/BlockQuote"]:
    p = element("/P", bq, list(bq.K))
    for m in p.K:
        parents[int(m)] = p
    bq.K = Array([p])
# The centred line before the table is its caption.
kids = list(doc.K)
t = next(i for i, e in enumerate(kids) if e.S == "/Table")
cap = kids[t - 1]
cap.S = Name.Caption
cap.P = kids[t]
kids[t].K = Array([cap] + list(kids[t].K))
doc.K = Array(kids[: t - 1] + kids[t:])
pdf.save(sys.argv[1])
)";

// Each export is made once per process, and only when asked for (ctest runs
// every test in a process of its own).
std::optional<core::Document> exported(bool edited) {
  static std::optional<core::ByteVec> plain, edit;
  // Kept apart from the optionals because an empty optional can mean either not tried yet or tried
  // and failed; the flags stop a failed export from being run again.
  static bool made_plain = false, made_edit = false;
  auto& pdf = edited ? edit : plain;
  if (bool& made = edited ? made_edit : made_plain; !made) {
    pdf = edited ? tagged_office_pdf(kHtml, kEdit) : tagged_office_pdf(kHtml);
    made = true;
  }
  if (!pdf) return std::nullopt;
  // The cached bytes are not moved out, because another call may load from them again.
  return load_pdf(*pdf);
}

// The edit script changes no heading, so both tests compare with this one list.
const std::vector<cmark::HeadingNode> kHeadings = {
    {1, "First level heading"}, {2, "Second level heading"}, {3, "Third level heading"}};
// Compared as a whole string, so line breaks and attribute order count too. The second row lists
// only two cells, since its third column is filled by Tall from above.
const char* kTable =
    "<table>\n<tr><td colspan=\"2\">Wide head</td><td rowspan=\"2\">Tall</td></tr>\n"
    "<tr><td>Left</td><td>Right</td></tr>\n<tr><td>One</td><td>Two</td><td>Three</td></tr>\n</table>\n";

cmark::Tree structure_markdown(core::Document& doc) {
  auto md = extract_markdown_opts(doc, text::ReadingOrder::StructureTree, false);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
  // failure an empty text is parsed, and the caller's comparisons fail as well.
  EXPECT_TRUE(md);
  return cmark::parse(md ? *md : "");
}

}  // namespace

TEST(TaggedOffice, AsExported) {
  if (!have_tool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  auto doc = exported(false);
  ASSERT_TRUE(doc);
  auto t = structure_markdown(*doc);
  EXPECT_EQ(t.headings, kHeadings);
  // Fatal, as the indexing below would run past the end of a shorter vector. Only the decimal and
  // the bulleted list are compared item by item here; the roman and alpha ones are compared after
  // the edit has given them numbering.
  ASSERT_EQ(t.lists.size(), 4u);
  EXPECT_EQ(t.lists[0], (cmark::ListNode{true, 1, true, {"Decimal one", "Decimal two", "Decimal three"}}));
  EXPECT_EQ(t.lists[3], (cmark::ListNode{false, 0, true, {"Bullet one", "Bullet two"}}));
  // The table's spans come from the TD attributes, not from the geometry.
  EXPECT_EQ(t.html_blocks, std::vector<std::string>{kTable});
}

TEST(TaggedOffice, LabelsNumberingCaptionAndQuote) {
  if (!have_tool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  if (!test::python_has("pikepdf")) GTEST_SKIP() << "pikepdf is not installed in " << QUORVEL_VENV_PYTHON;
  auto doc = exported(true);
  ASSERT_TRUE(doc);
  auto t = structure_markdown(*doc);
  // The blocks follow the source order. The paragraph between block_quote and html_block is the
  // caption, which the edit has moved into the Table element.
  EXPECT_EQ(t.blocks, (std::vector<std::string>{"heading", "paragraph", "heading", "list", "paragraph", "list", "heading",
                                                "list", "paragraph", "list", "block_quote", "paragraph", "html_block",
                                                "paragraph"}));
  EXPECT_EQ(t.headings, kHeadings);
  ASSERT_EQ(t.lists.size(), 4u);
  EXPECT_EQ(t.lists[0], (cmark::ListNode{true, 1, true, {"Decimal one", "Decimal two", "Decimal three"}}));
  // Roman and alpha lists are expected with the same leading values as the decimal one, so these
  // nodes do not show the kind of numbering.
  EXPECT_EQ(t.lists[1], (cmark::ListNode{true, 1, true, {"Roman one", "Roman two", "Roman three"}}));
  EXPECT_EQ(t.lists[2], (cmark::ListNode{true, 1, true, {"Alpha one", "Alpha two"}}));
  EXPECT_EQ(t.lists[3], (cmark::ListNode{false, 0, true, {"Bullet one", "Bullet two"}}));
  EXPECT_EQ(t.quotes, std::vector<std::string>{"A quoted sentence stands apart from the text."});
  // The caption before its table.
  ASSERT_EQ(t.paragraphs.size(), 5u);
  // Index 3 comes after the opening paragraph and the lines that lead in the roman and the
  // bulleted list; the quotation's text is not counted among the paragraphs.
  EXPECT_EQ(t.paragraphs[3], "Table caption text");
  EXPECT_EQ(t.html_blocks, std::vector<std::string>{kTable});

  // The numbers the markers read, in the layout itself.
  auto pages = extract_layout_opts(*doc, text::ReadingOrder::StructureTree, false, LayoutOptions{});
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  std::vector<std::vector<uint32_t>> numbers;
  for (const Block& b : (*pages)[0].blocks) {
    if (const auto* l = std::get_if<List>(&b)) {
      auto& n = numbers.emplace_back();
      // Bullets are recorded as 0, so a list that lost its numbering shows up as zeros instead of
      // being left out.
      for (const ListItem& i : l->items) n.push_back(i.marker.is_ordered() ? i.marker.number : 0);
    }
  }
  // The roman items must come out as 1 to 3 and the alpha items as 1 and 2.
  EXPECT_EQ(numbers, (std::vector<std::vector<uint32_t>>{{1, 2, 3}, {1, 2, 3}, {1, 2}, {0, 0}}));
}
