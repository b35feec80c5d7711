/*
 * Checks read_blocks by printing the Blocks it returns as compact strings and comparing these with
 * expected text. The tree and runs_text printers show inline detail for hand-written cases, while
 * structure prints only the block skeleton, which must equal the one html_structure draws from the
 * HTML that cmark-gfm renders for the same random document. The remaining tests look at limits:
 * links and HTML that are dropped and counted, nesting depth, and the memory the parser may use.
 * Each parse goes through read_blocks, mostly by way of read, which reports a failed parse and
 * goes on with an empty result.
 */
#include "markdown/block.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <cctype>
#include <set>

#include "markdown/commonmark.h"

using namespace quorvel::markdown;
using namespace quorvel::markdown::block;

namespace {

// Style letters follow the quoted text in the fixed order b, i, c, s, and the link comes last, so
// a bold italic run of text b prints as "b"bi. Text is not escaped, and an empty list prints as
// [], which is how a padded table cell shows up.
std::string runs_text(const std::vector<Run>& runs) {
  std::string out = "[";
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    if (i) out += ", ";
    out += "\"" + r.text + "\"";
    if (r.bold) out += "b";
    if (r.italic) out += "i";
    if (r.code) out += "c";
    if (r.strike) out += "s";
    // Tests whether a link is present, not whether it has text, so a link with an empty
    // destination still prints its arrow.
    if (r.link) out += "->" + *r.link;
  }
  return out + "]";
}

// The two overloads call each other, so the list version has to be declared before the
// single-block version that uses it for quotes and list items.
std::string tree(const std::vector<Block>& blocks);

// Picks the branch at compile time from the alternative held in the variant. The returns sit
// inside the branches, so a new kind of block needs its own branch here.
std::string tree(const Block& b) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Heading>) return "h" + std::to_string(v.level) + runs_text(v.runs);
        if constexpr (std::is_same_v<T, Paragraph>) return "p" + runs_text(v.runs);
        if constexpr (std::is_same_v<T, Code>) return "code(\"" + v.text + "\")";
        if constexpr (std::is_same_v<T, Quote>) return "quote{" + tree(v.blocks) + "}";
        if constexpr (std::is_same_v<T, Rule>) return "hr";
        if constexpr (std::is_same_v<T, Image>) return "img(" + v.source + ")";
        if constexpr (std::is_same_v<T, List>) {
          // A present start number is what makes a list ordered: a list beginning at 7 prints as
          // ol7{, one without a number as ul{.
          std::string out = v.start ? "ol" + std::to_string(*v.start) + "{" : "ul{";
          for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ", ";
            const ListItem& it = v.items[i];
            // Three states are told apart: checked, unchecked, and an item that has no task marker
            // at all.
            out += it.task == Task::Checked ? "item[x]{" : it.task == Task::Unchecked ? "item[ ]{" : "item{";
            out += tree(it.blocks) + "}";
          }
          return out + "}";
        }
        if constexpr (std::is_same_v<T, Table>) {
          std::string out = "table(";
          for (size_t i = 0; i < v.alignments.size(); ++i) {
            // Indexed by the numeric value of the alignment, so the order of these letters must
            // match the enumerators: none, left, centre, right. A delimiter row of |:-|:-:| prints
            // as l,c.
            static const char* a[] = {"-", "l", "c", "r"};
            out += (i ? "," : "") + std::string(a[static_cast<int>(v.alignments[i])]);
          }
          auto row = [](const std::vector<Cell>& cells) {
            std::string s;
            for (size_t i = 0; i < cells.size(); ++i) s += (i ? "|" : "") + runs_text(cells[i]);
            return s;
          };
          // The head follows the opening brace and each body row is preceded by a slash, so a
          // table without body rows prints no slash.
          out += "){" + row(v.head);
          for (const auto& r : v.rows) out += " / " + row(r);
          return out + "}";
        }
      },
      b.v);
}

std::string tree(const std::vector<Block>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) out += (i ? " " : "") + tree(blocks[i]);
  return out;
}

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. After a
// failed parse the caller gets empty Blocks, so its own comparison fails too instead of reading a
// missing value.
Blocks read(std::string_view md) {
  auto r = read_blocks(md);
  EXPECT_TRUE(r) << md << ": " << (r ? "" : r.error().display());
  return r ? std::move(*r) : Blocks{};
}

}  // namespace

// Pins the block tree for small inputs. Images leave the text they stand in: one from a paragraph
// follows that paragraph, and a paragraph holding just one image disappears. An image in a heading
// waits until after a directly following paragraph, but comes before a rule.
TEST(MarkdownBlocks, SnippetsToTrees) {
  struct Case {
    std::string md, tree;
  };
  // Soft line breaks become a run holding one space and hard breaks a run holding a newline. Table
  // rows take the width of the head: with two columns, the row | 1 | gains an empty cell and | 2 |
  // 3 | 4 | loses its third.
  const std::vector<Case> cases = {
      {"", ""},
      {"![alt text](a.png)", "img(a.png)"},
      {"  ![alt](a.png)  ", "img(a.png)"},
      {"before ![alt](a.png) after", "p[\"before \", \" after\"] img(a.png)"},
      {"![a](1.png) ![b](2.png)", "p[\" \"] img(1.png) img(2.png)"},
      {"```py\ncode\n\n\n```", "code(\"code\")"},
      {"```\n```", "code(\"\")"},
      {"    x\n    y\n", "code(\"x\ny\")"},
      {"- [x] done\n- [ ] todo\n- plain", "ul{item[x]{p[\"done\"]}, item[ ]{p[\"todo\"]}, item{p[\"plain\"]}}"},
      {"1. [x] one\n2. two", "ol1{item[x]{p[\"one\"]}, item{p[\"two\"]}}"},
      {"a\nb  \nc", "p[\"a\", \" \", \"b\", \"\n\", \"c\"]"},
      {"a\\\nb", "p[\"a\", \"\n\", \"b\"]"},
      {"[a [b](y) c](x)", "p[\"[a \", \"b\"->y, \" c](x)\"]"},
      {"[*e* and `c`](u)", "p[\"e\"i->u, \" and \"->u, \"c\"c->u]"},
      {"**a *b* c**", "p[\"a \"b, \"b\"bi, \" c\"b]"},
      {"~~x~~ ~y~", "p[\"x\"s, \" \", \"y\"s]"},
      {"# Title ![i](h.png)\n\npara", "h1[\"Title \"] p[\"para\"] img(h.png)"},
      {"# T ![i](h.png)\n\n---", "h1[\"T \"] img(h.png) hr"},
      {"# T ![i](h.png)", "h1[\"T \"] img(h.png)"},
      {"## two\n###### six\nSetext\n===", "h2[\"two\"] h6[\"six\"] h1[\"Setext\"]"},
      {"- a\n- b", "ul{item{p[\"a\"]}, item{p[\"b\"]}}"},
      {"- a\n\n- b", "ul{item{p[\"a\"]}, item{p[\"b\"]}}"},
      {"- a\n  - b\n- c", "ul{item{p[\"a\"] ul{item{p[\"b\"]}}}, item{p[\"c\"]}}"},
      {"- a\n  ```\n  b\n  ```", "ul{item{p[\"a\"] code(\"b\")}}"},
      {"- ![i](x.png)", "ul{item{img(x.png)}}"},
      {"7. x\n8. y\n9. z", "ol7{item{p[\"x\"]}, item{p[\"y\"]}, item{p[\"z\"]}}"},
      {"> a\n> > b", "quote{p[\"a\"] quote{p[\"b\"]}}"},
      {"> - a\n>\n> b", "quote{ul{item{p[\"a\"]}} p[\"b\"]}"},
      {"***\n\n* * *", "hr hr"},
      {"| a | b |\n|:-|:-:|\n| 1 |\n| 2 | 3 | 4 |", "table(l,c){[\"a\"]|[\"b\"] / [\"1\"]|[] / [\"2\"]|[\"3\"]}"},
      {"|x|y|z|\n|-|--:|-|\n", "table(-,r,-){[\"x\"]|[\"y\"]|[\"z\"]}"},
      {"| **b** | `c` |\n|---|---|\n| [l](u) | a<br>b |",
       "table(-,-){[\"b\"b]|[\"c\"c] / [\"l\"->u]|[\"a\", \"b\"]}"},
      {"www.example.com", "p[\"www.example.com\"]"},
      {"\"quotes\" -- ...", "p[\"\"quotes\" -- ...\"]"},
      {"&amp; &copy; &#x41;", "p[\"& \xc2\xa9 A\"]"},
  };
  // Only the blocks are compared here; the counters for dropped links and skipped HTML have tests
  // of their own.
  for (const auto& c : cases) EXPECT_EQ(tree(read(c.md).blocks), c.tree) << c.md;
}

TEST(MarkdownBlocks, FootnotesAndAutolinksStayText) {
  // Neither footnotes nor bare web addresses may be given a meaning, so the definition line has to
  // come back as an ordinary second paragraph.
  Blocks b = read("See [^1] at www.example.com.\n\n[^1]: the note");
  std::string text;
  for (const Block& blk : b.blocks) {
    const auto* p = std::get_if<Paragraph>(&blk.v);
    // Fatal, because the pointer is dereferenced in the next loop.
    ASSERT_TRUE(p) << tree(b.blocks);
    for (const block::Run& r : p->runs) {
      EXPECT_FALSE(r.link) << r.text;
      // Joining the runs makes the result independent of where the parser happens to split the
      // text.
      text += r.text;
    }
    // Marks the end of a paragraph, so that two paragraphs cannot pass for one.
    text += "|";
  }
  EXPECT_EQ(text, "See [^1] at www.example.com.|[^1]: the note|");
}

TEST(MarkdownBlocks, OnlyWebAndMailLinksAreKept) {
  struct Case {
    std::string dest;
    bool kept;
  };
  // A colon counts as the end of a scheme only when no slash comes before it, so dir/file:name is
  // a relative path. What stands before such a colon must be http, https or mailto in either case;
  // anything else is refused, even if it is no valid scheme name, as in 1http:x or :nothing.
  const Case cases[] = {
      {"http://example.com/a", true},
      {"HTTPS://example.com", true},
      {"mailto:someone@example.com", true},
      {"page.html", true},
      {"../up/page.html#part", true},
      {"#anchor", true},
      {"?q=1", true},
      {"/root/path:with-colon", true},
      {"dir/file:name", true},
      {"", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"vbscript:x", false},
      {"java\tscript:alert(1)", false},
      {"\x01javascript:x", false},
      {"1http:x", false},
      {":nothing", false},
      {"httpx:x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linkable(c.dest), c.kept) << c.dest;
  }
  // Through the parser: the text stays, unlinked, and the drop is counted.
  Blocks b = read("[ok](https://e.org) [bad](javascript:alert(1)) <file:///etc/passwd> **[in](data:x)**");
  // Fatal, since the first block is accessed by index right after.
  ASSERT_EQ(b.blocks.size(), 1u);
  const auto& runs = std::get<Paragraph>(b.blocks[0].v).runs;
  // The autolink keeps its address as text, and the bold link loses only its destination, not its
  // style.
  EXPECT_EQ(runs_text(runs), "[\"ok\"->https://e.org, \" \", \"bad\", \" \", \"file:///etc/passwd\", \" \", \"in\"b]");
  // The three are the javascript, file and data destinations.
  EXPECT_EQ(b.dropped_links, 3u);
  // An autolink in angle brackets is a link, so dropping it must not count as skipped HTML.
  EXPECT_EQ(b.skipped_html, 0u);
}

TEST(MarkdownBlocks, EveryHtmlNodeCountsOnce) {
  struct Case {
    std::string md;
    uint32_t html;
    std::string tree;
  };
  // An HTML block counts once however many lines or tags it spans, while inline tags count singly.
  // The first case has one div block plus an opening and a closing b tag, which makes 3; the text
  // between the inline tags is kept.
  const std::vector<Case> cases = {
      {"<div>\nx\n</div>\n\na <b>b</b> c", 3, "p[\"a \", \"b\", \" c\"]"},
      {"<!-- a -->\n\n<p>x</p>", 2, ""},
      {"<br/>", 1, ""},
      {"text <span>", 1, "p[\"text \"]"},
      {"plain", 0, "p[\"plain\"]"},
  };
  for (const auto& c : cases) {
    Blocks b = read(c.md);
    EXPECT_EQ(b.skipped_html, c.html) << c.md;
    EXPECT_EQ(tree(b.blocks), c.tree) << c.md;
  }
}

namespace {

// A quote adds one level and a list two, one for the list and one for its item, so a list inside a
// list item puts its text at depth 4.
size_t nesting(const std::vector<Block>& blocks) {
  size_t deepest = 0;
  // Explicit stack: the point is that the tree is shallow, not that this is.
  std::vector<std::pair<const std::vector<Block>*, size_t>> todo = {{&blocks, 0}};
  while (!todo.empty()) {
    // Copies the entry before it is popped. The visiting order is free, because only the maximum
    // is kept.
    auto [list, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    for (const Block& b : *list) {
      if (const auto* q = std::get_if<Quote>(&b.v)) todo.emplace_back(&q->blocks, d + 1);
      if (const auto* l = std::get_if<List>(&b.v)) {
        for (const ListItem& it : l->items) todo.emplace_back(&it.blocks, d + 2);
      }
    }
  }
  return deepest;
}

// Collects paragraph text in document order with no separator. Quotes and lists are entered;
// headings, code, tables and images add nothing.
std::string all_text(const std::vector<Block>& blocks) {
  std::string out;
  // Pre-order walk over (list, next index) pairs.
  std::vector<std::pair<const std::vector<Block>*, size_t>> todo = {{&blocks, 0}};
  while (!todo.empty()) {
    // This is a reference into the stack, so list and i must not be used once something has been
    // pushed, which may move the entries.
    auto& [list, i] = todo.back();
    if (i == list->size()) {
      todo.pop_back();
      continue;
    }
    // The index advances before any child is pushed, so the walk resumes at the next block when
    // the child list is done. The block itself lives in the tree and stays valid while the stack
    // grows.
    const Block& b = (*list)[i++];
    if (const auto* p = std::get_if<Paragraph>(&b.v)) {
      for (const block::Run& r : p->runs) out += r.text;
    } else if (const auto* q = std::get_if<Quote>(&b.v)) {
      todo.emplace_back(&q->blocks, 0);
    } else if (const auto* l = std::get_if<List>(&b.v)) {
      // Pushed in reverse so that the first item ends on top of the stack and is read first.
      for (auto it = l->items.rbegin(); it != l->items.rend(); ++it) todo.emplace_back(&it->blocks, 0);
    }
  }
  return out;
}

}  // namespace

TEST(MarkdownBlocks, DeepNestingFlattensIntoTheLastLevelKept) {
  {
    // Each marker opens another quote, giving 100,000 levels for a single word.
    std::string md(100000, '>');
    md += " deep";
    Blocks b = read(md);
    // Quotes deepen the tree one level at a time, so the limit is met exactly. The list cases
    // below add two levels at a time and check only an upper bound.
    EXPECT_EQ(nesting(b.blocks), kMaxNesting);
    EXPECT_EQ(all_text(b.blocks), "deep");
  }
  {
    std::string md;
    // Each item is indented two spaces more than the one before, which makes it a child of that
    // item, 400 levels deep.
    for (int i = 0; i < 400; ++i) md += std::string(2 * i, ' ') + "- item" + std::to_string(i) + "\n";
    Blocks b = read(md);
    EXPECT_LE(nesting(b.blocks), kMaxNesting);
    // Flattening may move items to another level but must not lose, repeat or reorder their text.
    std::string want;
    for (int i = 0; i < 400; ++i) want += "item" + std::to_string(i);
    EXPECT_EQ(all_text(b.blocks), want);
  }
  {
    // Quotes and lists mixed past the limit, and text after; cmark-gfm reads
    // a task marker only at the start of its line, so this one stays text.
    std::string md;
    for (int i = 0; i < 150; ++i) md += "> ";
    for (int i = 0; i < 150; ++i) md += "- ";
    md += "[x] end\n\nafter";
    Blocks b = read(md);
    EXPECT_LE(nesting(b.blocks), kMaxNesting);
    // The walk adds no separators, so the closing paragraph follows the nested text directly.
    EXPECT_EQ(all_text(b.blocks), "[x] endafter");
  }
}

TEST(MarkdownBlocks, TablesPastTheBudgetStopCleanly) {
  // 1,000 columns and 1,000 one-cell rows: cmark-gfm pads every row to the
  // head's width, about 300 MB of nodes for 7 KB of text.
  std::string md;
  for (int i = 0; i < 1000; ++i) md += "|a";
  md += "|\n";
  for (int i = 0; i < 1000; ++i) md += "|-";
  md += "|\n";
  for (int i = 0; i < 1000; ++i) md += "|x\n";
  auto r = read_blocks(md);
  ASSERT_FALSE(r);
  // Two lines of 1000 * 2 + 2 = 2002 bytes and 1000 rows of 3 bytes.
  EXPECT_EQ(md.size(), 7004u);
  EXPECT_EQ(r.error().display(), "markdown too complex to typeset: the parser needed more than 65 MiB");
  // The same text with room enough parses, and a tight budget fails the same way.
  auto small = read_blocks("# a\n\nb", 1000);
  ASSERT_FALSE(small);
  // The message gives whole MiB, so a budget of 1000 bytes shows as 0.
  EXPECT_EQ(small.error().display(), "markdown too complex to typeset: the parser needed more than 0 MiB");
  auto fine = read_blocks("| a | b |\n|---|---|\n| 1 |\n");
  ASSERT_TRUE(fine);
  // Each parse starts afresh after a refused one.
  EXPECT_EQ(tree(fine->blocks), "table(-,-){[\"a\"]|[\"b\"] / [\"1\"]|[]}");
}

// Guards the other side of the budget: ordinary documents that mix all the common block kinds must
// not come near it.
TEST(MarkdownBlocks, TypicalTextsStayFarBelowTheBudget) {
  std::string md;
  for (int i = 0; i < 2000; ++i) {
    md += "## Section " + std::to_string(i) + "\n\nSome *text* with **bold**, `code` and a [link](http://x/" +
          std::to_string(i) + ").\n\n- one\n- two\n  1. nested\n\n> quoted\n\n| a | b | c |\n|---|:-:|--:|\n| 1 | 2 | 3 |\n\n"
          "```\ncode line\n```\n\n![img](i.png)\n\n---\n\n";
  }
  ASSERT_TRUE(read_blocks(md));
  // Read right after the parse, since the figure belongs to the latest one.
  size_t peak = last_parse_peak();
  // Without this, a peak that was never recorded would pass the next check as zero.
  EXPECT_GT(peak, 0u);
  // The budget leaves at least four times what this text needs.
  EXPECT_LT(peak * 4, parse_budget(md.size())) << peak << " bytes for " << md.size();
  std::printf("parser peak: %zu bytes for %zu bytes of text\n", peak, md.size());
}

namespace {

// Structure as cmark-gfm's own HTML shows it.
std::string html_structure(const std::string& md) {
  // The lookup by name below finds only registered extensions, so this has to run first.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  // The reference parser needs the same syntax as read_blocks. Autolinks and footnotes are left
  // out because read_blocks keeps them as text.
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(p, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(p);
  // The extension list belongs to the parser, which therefore has to outlive the rendering.
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(p));
  // Copies the HTML so that the C buffer can be freed at once.
  std::string h = html;
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(p);
  std::string out;
  size_t rows = 0;
  static const std::set<std::string> kTags = {"h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li",
                                               "blockquote", "table", "tr", "pre", "hr"};
  // Text is escaped in the rendered HTML, so a literal less-than sign from the document cannot
  // look like a tag here.
  for (size_t at = h.find('<'); at != std::string::npos; at = h.find('<', at + 1)) {
    size_t p = at + 1;
    bool close = p < h.size() && h[p] == '/';
    if (close) ++p;
    size_t end = p;
    while (end < h.size() && std::isalnum(static_cast<unsigned char>(h[end]))) ++end;
    std::string name = h.substr(p, end - p);
    // Paragraph tags are ignored, which also hides the difference between tight and loose lists,
    // as the HTML wraps item text in p only for loose ones.
    if (!kTags.count(name)) continue;
    if (name == "tr") {
      if (!close) ++rows;
      continue;
    }
    if (name == "table") {
      // Written at the closing tag because the row count, head included, is known only then.
      if (close) out += "table" + std::to_string(rows) + " ";
      rows = 0;
      continue;
    }
    if (name[0] == 'h' && name != "hr") {
      if (!close) out += name + " ";
      continue;
    }
    if (name == "pre" || name == "hr") {
      if (!close) out += (name == "pre" ? "code " : "hr ");
      continue;
    }
    static const std::map<std::string, std::string> open = {{"ul", "ul("}, {"ol", "ol("}, {"li", "li("},
                                                             {"blockquote", "quote("}};
    // Only ul, ol, li and blockquote get this far, since the other tags were handled above; a new
    // container tag needs an entry in the map too, or at throws.
    out += close ? ") " : open.at(name) + " ";
  }
  return out;
}

// Must produce the very tokens of html_structure, including the space after each one. Paragraphs
// and images are passed over, and so are list start numbers, because the HTML side reads tag names
// only.
void structure(const std::vector<Block>& blocks, std::string& out) {
  for (const Block& b : blocks) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Heading>) out += "h" + std::to_string(v.level) + " ";
          if constexpr (std::is_same_v<T, Code>) out += "code ";
          if constexpr (std::is_same_v<T, Rule>) out += "hr ";
          // The head is stored apart from the rows but is a tr in the HTML, hence the added one.
          if constexpr (std::is_same_v<T, Table>) out += "table" + std::to_string(1 + v.rows.size()) + " ";
          if constexpr (std::is_same_v<T, Quote>) {
            out += "quote( ";
            structure(v.blocks, out);
            out += ") ";
          }
          if constexpr (std::is_same_v<T, List>) {
            out += v.start ? "ol( " : "ul( ";
            for (const ListItem& it : v.items) {
              out += "li( ";
              structure(it.blocks, out);
              out += ") ";
            }
            out += ") ";
          }
        },
        b.v);
  }
}

// The leading w keeps the line from starting with a block marker, so words such as # or > drawn
// later must stay inline text.
std::string inline_text(std::mt19937& rng) {
  static const std::vector<std::string> words = {"alpha", "*em*", "**strong**", "`code`", "[link](u)", "~~del~~",
                                                 "![i](i.png)", "beta", "gamma", "x_y", "1.", "#", "-", ">", "|"};
  std::string out = "w";
  int n = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int i = 0; i < n; ++i) out += " " + words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)];
  return out;
}

// Lines of a random document of block kinds nested up to depth 3.
std::vector<std::string> gen_blocks(std::mt19937& rng, int depth) {
  std::vector<std::string> lines;
  int n = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int i = 0; i < n; ++i) {
    // Kinds 6 to 8 call this function again; at depth 3 the range ends at 5, which stops the
    // recursion.
    int kind = std::uniform_int_distribution<int>(0, depth < 3 ? 8 : 5)(rng);
    switch (kind) {
      case 0:
        lines.push_back(std::string(std::uniform_int_distribution<size_t>(1, 6)(rng), '#') + " " + inline_text(rng));
        break;
      case 1:
        lines.push_back(inline_text(rng));
        if (rng() % 2) lines.push_back(inline_text(rng));
        break;
      case 2:
        // The blank line inside the fence must not end the code block.
        lines.insert(lines.end(), {"```", "code " + std::to_string(rng() % 100), "", "```"});
        break;
      case 3:
        lines.push_back("---");
        break;
      case 4: {
        int cols = std::uniform_int_distribution<int>(1, 4)(rng);
        std::string head = "|", sep = "|", row = "|";
        for (int c = 0; c < cols; ++c) {
          head += " h" + std::to_string(c) + " |";
          sep += (rng() % 2 ? ":-:|" : "---|");
          row += " c |";
        }
        lines.insert(lines.end(), {head, sep});
        // Zero is allowed, so tables with only a head occur as well.
        int rows = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int r = 0; r < rows; ++r) lines.push_back(row);
        break;
      }
      case 5:
        lines.push_back("- [" + std::string(rng() % 2 ? "x" : " ") + "] " + inline_text(rng));
        break;
      case 6:
      case 7: {
        bool ordered = kind == 7;
        int items = std::uniform_int_distribution<int>(1, 3)(rng);
        bool loose = rng() % 2;
        for (int it = 0; it < items; ++it) {
          // Numbers start at 3, so ordered lists do not all begin with the default 1.
          std::string marker = ordered ? std::to_string(it + 3) + ". " : "- ";
          auto inner = gen_blocks(rng, depth + 1);
          // Continuation lines are indented by the marker's width, 2 for a bullet and 3 for a
          // number, which keeps them inside the item.
          std::string pad(marker.size(), ' ');
          for (size_t l = 0; l < inner.size(); ++l) lines.push_back((l == 0 ? marker : pad) + inner[l]);
          if (loose) lines.push_back("");
        }
        break;
      }
      case 8: {
        auto inner = gen_blocks(rng, depth + 1);
        // Blank lines get the prefix too; otherwise the quote would end at the first of them.
        for (const auto& l : inner) lines.push_back("> " + l);
        break;
      }
    }
    // Separates the blocks. Without it, a --- after a paragraph line would turn that line into a
    // level 2 heading.
    lines.push_back("");
  }
  return lines;
}

}  // namespace

TEST(MarkdownBlocks, StructureAgreesWithCmarkGfmHtml) {
  // The fixed seed makes a failing document come up again on the next run with the same standard
  // library.
  std::mt19937 rng(51);
  std::map<std::string, size_t> seen;
  for (int doc = 0; doc < 400; ++doc) {
    std::string md;
    for (const auto& l : gen_blocks(rng, 0)) md += l + "\n";
    std::string ours;
    structure(read(md).blocks, ours);
    ASSERT_EQ(ours, html_structure(md)) << md;
    // Counts documents that contain the token, not occurrences.
    for (const char* k : {"li(", "quote(", "table", "code", "h3", "hr"}) seen[k] += ours.find(k) != std::string::npos;
  }
  // The generated documents exercise every kind compared.
  for (const auto& [k, n] : seen) EXPECT_GT(n, 20u) << k;
}

namespace {

// The second argument is a length in bytes, not a count. Whole units are added until it is
// reached, so 200,000 bytes of an 11-byte unit give 18,182 copies and 200,002 bytes. The unit must
// not be empty, or the loop would not end.
std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

}  // namespace

TEST(MarkdownBlocks, HostilePatternsParseOrStopCleanly) {
  // The pathological inputs of cmark's own suite and its advisories, 200 KB
  // each. Left out: "![[]()", "<?" and "<![CDATA[" repeated, a deep quote
  // before "a*" repeated, and a table head of a hundred thousand columns,
  // which this cmark-gfm takes quadratic time over.
  const size_t n = 200000;
  const std::vector<std::string> texts = {
      repeat("*a **a ", n / 2) + "b" + repeat(" a** a*", n / 2),
      repeat("a_ ", n), repeat("_a ", n), repeat("a]", n), repeat("[a", n), repeat("*a_ ", n),
      "a**b" + repeat("c* ", n), repeat("[ a_", n), repeat("[ (](", n), std::string(n, '[') + "a" + std::string(n, ']'),
      repeat("> ", n) + "a", std::string(n, '>') + "a", repeat("- ", n) + "a", repeat("[a](<b", n), repeat("[a](b", n),
      "</" + repeat("<!--", n), "a" + repeat("<!A", n), repeat("aaa\rbbb\n-\v\n", n), repeat("|x\n", n),
      "|a|b|c|\n|-|-|-|\n" + repeat("|x\n", n), repeat("\\", n), repeat("[*a](", n), repeat("[a](b \"", n),
      repeat("&amp;&#x41;", n), std::string(n, '*') + "a" + std::string(n, '*'), repeat("- [x] a\n", n),
      std::string(n, '\0'), repeat("\xff\xfe", n),
  };
  for (const auto& md : texts) {
    auto r = read_blocks(md);
    if (!r) {
      // Both a finished parse and a stop at the budget are fine; any other error fails the test,
      // and so would a crash.
      EXPECT_TRUE(r.error().display().starts_with("markdown too complex to typeset")) << md.substr(0, 20);
    }
  }
}
