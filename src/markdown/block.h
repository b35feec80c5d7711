// The document model the typesetter lays out, and the builder that makes it
// from the CommonMark parser's events: block structure, inline runs with
// their bold, italic, code, strike-through and link state, and image
// destinations. Raw HTML is counted, never kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::markdown::block {

struct Run {
  std::string text;
  std::optional<std::string> link;  // the innermost open link's destination
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool strike = false;
  bool operator==(const Run&) const = default;
};

enum class Task : uint8_t { None, Unchecked, Checked };
enum class Alignment : uint8_t { None, Left, Center, Right };

struct Block;
using Cell = std::vector<Run>;

struct ListItem {
  std::vector<Block> blocks;
  Task task = Task::None;
};

struct Heading {
  uint8_t level = 1;
  std::vector<Run> runs;
};
struct Paragraph {
  std::vector<Run> runs;
};
struct Code {
  std::string text;  // without trailing line feeds
};
struct Quote {
  std::vector<Block> blocks;
};
struct List {
  std::optional<uint64_t> start;  // present for an ordered list
  std::vector<ListItem> items;
};
struct Table {
  std::vector<Alignment> alignments;
  std::vector<Cell> head;
  std::vector<std::vector<Cell>> rows;
};
struct Rule {};
struct Image {
  std::string source;  // the destination as the parser gives it
};

struct Block {
  std::variant<Heading, Paragraph, Code, Quote, List, Table, Rule, Image> v;
};

// Whether a link destination may become a link: a relative reference, or
// an absolute one with the scheme http, https or mailto. Other schemes
// (javascript:, data:, file: and the like) act on the reader's machine.
bool linkable(std::string_view destination);

// Quotes, lists and list items nest at most this deep; deeper ones add their
// content to the innermost level kept, so the tree and everything that walks
// it stay shallow.
inline constexpr size_t kMaxNesting = 256;

class Builder {
 public:
  Builder();

  void start_paragraph();
  void end_paragraph();
  void start_heading(uint8_t level);
  void end_heading();
  void start_quote();
  void end_quote();
  void start_code();
  void end_code();
  void start_list(std::optional<uint64_t> start);
  void end_list();
  void start_item();
  void end_item();
  void start_table(std::vector<Alignment> alignments);
  void end_table();
  void start_table_head();
  void end_table_head();
  void end_table_row();
  void start_table_cell();
  void end_table_cell();
  void start_emphasis() { ++emphasis_; }
  void end_emphasis() { down(emphasis_); }
  void start_strong() { ++strong_; }
  void end_strong() { down(strong_); }
  void start_strike() { ++strike_; }
  void end_strike() { down(strike_); }
  // A destination that is not linkable still marks its text as unlinked.
  void start_link(std::string_view destination);
  void end_link();
  void start_image(std::string_view destination);
  void end_image() { down(image_depth_); }

  void text(std::string_view text);
  void inline_code(std::string_view text);
  void html() { ++skipped_html_; }
  void soft_break();
  void hard_break();
  void thematic_break();
  void task_marker(bool checked);

  // Text the parser gave outside a paragraph becomes one; pending images follow.
  void flush_loose_runs();
  // Flushes and hands out the document's blocks.
  std::vector<Block> finish();
  uint32_t skipped_html() const { return skipped_html_; }
  uint32_t dropped_links() const { return dropped_links_; }

 private:
  enum class Context : uint8_t { None, Paragraph, Heading, TableCell, Code };
  struct ListContext {
    std::optional<uint64_t> start;
    std::vector<ListItem> items;
    Task task = Task::None;
  };
  struct TableContext {
    std::vector<Alignment> alignments;
    std::vector<Cell> head;
    std::vector<std::vector<Cell>> rows;
    std::vector<Cell> row;
    bool in_head = false;
  };

  static void down(uint32_t& counter) {
    if (counter > 0) --counter;
  }
  void run(std::string_view text, bool code);
  void push_block(Block b);
  std::vector<Block> pop_segment();
  void enter(Context c);
  // A container past the nesting limit (and everything inside it) is kept flat.
  bool open_level(size_t levels);

  std::vector<std::vector<Block>> segments_;
  std::vector<Run> runs_;
  Context context_ = Context::None;
  uint8_t heading_level_ = 0;
  std::string code_;
  uint32_t strong_ = 0, emphasis_ = 0, strike_ = 0, image_depth_ = 0;
  std::vector<std::optional<std::string>> links_;  // none: a dropped link
  std::vector<std::string> pending_images_;
  std::vector<ListContext> lists_;
  std::vector<TableContext> tables_;
  uint32_t skipped_html_ = 0;
  uint32_t dropped_links_ = 0;
  size_t depth_ = 0;     // open quotes, lists and items kept
  size_t flattened_ = 0; // open ones past the limit
};

}  // namespace quorvel::markdown::block
