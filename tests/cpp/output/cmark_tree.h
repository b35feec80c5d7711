// Reads Markdown back with cmark-gfm (tables, strikethrough) into what the
// layout tests compare: the top-level block kinds in order, headings with
// levels, lists with their start numbers and item texts, table grids,
// emphasis, strong and code texts, HTML blocks and paragraph texts.
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::output::cmark {

// Defaulted equality compares level and text together, so a test can match a whole vector of
// headings at once.
struct HeadingNode {
  int level = 0;
  std::string text;
  bool operator==(const HeadingNode&) const = default;
};

struct ListNode {
  bool ordered = false;
  // The library reports 0 here for a bullet list, so the number carries meaning only when ordered
  // is true.
  int start = 0;
  bool tight = false;
  std::vector<std::string> items;  // each item's text, paragraphs joined by "\n"
  bool operator==(const ListNode&) const = default;
};

struct Tree {
  std::vector<std::string> blocks;  // top-level node kinds: "heading", "paragraph", ...
  std::vector<HeadingNode> headings;
  std::vector<ListNode> lists;
  std::vector<std::vector<std::vector<std::string>>> tables;  // rows of cell texts, header first
  std::vector<std::string> paragraphs;                        // top-level and quoted
  std::vector<std::string> strong, emph, code, html_blocks;
  std::vector<std::string> quotes;  // the text of each block quote
};

// Flattens a node's subtree depth first: markup nodes add only their children's text, and soft and
// hard breaks both become one newline. A quote holding the paragraphs "a" and "b" gives "a\nb". A
// code block keeps its content as a literal and has no children, so inside a quote or an item it
// adds nothing.
inline std::string text_of(cmark_node* n) {
  std::string out;
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        out += cmark_node_get_literal(c);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += '\n';
        break;
      default:
        // The newline separates a paragraph from text already gathered. The first paragraph gets
        // none in front, and an empty one gets none either.
        if (!out.empty() && cmark_node_first_child(c) && cmark_node_get_type(c) == CMARK_NODE_PARAGRAPH) out += '\n';
        out += text_of(c);
    }
  }
  return out;
}

// Walks the whole tree, blocks included, so emphasis inside lists, quotes and tables is found too.
// Each outer node is recorded before its inner ones.
inline void collect_inlines(cmark_node* n, Tree& t) {
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_STRONG:
        t.strong.push_back(text_of(c));
        break;
      case CMARK_NODE_EMPH:
        t.emph.push_back(text_of(c));
        break;
      case CMARK_NODE_CODE:
        t.code.push_back(cmark_node_get_literal(c));
        break;
      default:
        break;
    }
    // Descends even into a node just recorded: strong text holding a code span adds to both strong
    // and code.
    collect_inlines(c, t);
  }
}

inline Tree parse(const std::string& md) {
  // Must come before the lookups below, which find an extension by name only once it is
  // registered. Repeated calls do no harm.
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                     cmark_parser_free);
  for (const char* name : {"table", "strikethrough"}) {
    // Attached before any text is fed, because the parser recognises table rows while it reads
    // blocks.
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser.get(), md.data(), md.size());
  // The caller owns the finished tree. Everything put into Tree is a copied string or number, so
  // the result outlives the nodes freed on return.
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), cmark_node_free);
  Tree t;
  collect_inlines(doc.get(), t);
  for (cmark_node* b = cmark_node_first_child(doc.get()); b; b = cmark_node_next(b)) {
    std::string kind = cmark_node_get_type_string(b);
    t.blocks.push_back(kind);
    switch (cmark_node_get_type(b)) {
      case CMARK_NODE_HEADING:
        t.headings.push_back({cmark_node_get_heading_level(b), text_of(b)});
        break;
      case CMARK_NODE_PARAGRAPH:
        t.paragraphs.push_back(text_of(b));
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        // This loop does not descend, so a quote's paragraphs arrive here as one string rather
        // than as entries of paragraphs.
        t.quotes.push_back(text_of(b));
        break;
      case CMARK_NODE_HTML_BLOCK:
        t.html_blocks.push_back(cmark_node_get_literal(b));
        break;
      case CMARK_NODE_LIST: {
        ListNode l;
        l.ordered = cmark_node_get_list_type(b) == CMARK_ORDERED_LIST;
        l.start = cmark_node_get_list_start(b);
        l.tight = cmark_node_get_list_tight(b) != 0;
        for (cmark_node* i = cmark_node_first_child(b); i; i = cmark_node_next(i)) l.items.push_back(text_of(i));
        t.lists.push_back(std::move(l));
        break;
      }
      default:
        // The table's node type is assigned when the extension registers, so it cannot be a case
        // label and is recognised by its type name.
        if (kind == "table") {
          std::vector<std::vector<std::string>> grid;
          for (cmark_node* r = cmark_node_first_child(b); r; r = cmark_node_next(r)) {
            std::vector<std::string> row;
            for (cmark_node* c = cmark_node_first_child(r); c; c = cmark_node_next(c)) row.push_back(text_of(c));
            grid.push_back(std::move(row));
          }
          t.tables.push_back(std::move(grid));
        }
    }
  }
  return t;
}

}  // namespace quorvel::output::cmark
