/*
 * Turns a stream of start, end and text events into a tree of blocks. Text collects as runs
 * carrying the style and link state of the moment, and an end event moves those runs into a block
 * on the innermost open segment. A quote or item opens a segment of its own, and closing it wraps
 * that segment's blocks and hands them to the enclosing container. Start and end events must
 * therefore pair up in nesting order, and finish comes last because it gives away the root segment
 * too.
 */
#include "markdown/block.h"

#include <unicode/uchar.h>

#include "core/utf8.h"

namespace quorvel::markdown::block {
namespace {

// Empty text counts as blank.
bool blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(core::next_code_point(text, i)))) return false;
  }
  return true;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only `a` is lowered, so `b` must be given in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool linkable(std::string_view d) {
  // RFC 3986: a colon before any slash, question mark or number sign ends
  // a scheme. Whatever precedes it, valid scheme or not (readers strip
  // blanks and control characters from it), must be an allowed one.
  size_t stop = d.find_first_of(":/?#");
  if (stop == std::string_view::npos || d[stop] != ':') return true;
  std::string_view scheme = d.substr(0, stop);
  if (scheme.empty() || !ascii_alpha(scheme[0])) return false;
  return ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https") || ascii_iequals(scheme, "mailto");
}

Builder::Builder() { segments_.emplace_back(); }

void Builder::push_block(Block b) {
  if (!segments_.empty()) segments_.back().push_back(std::move(b));
}

std::vector<Block> Builder::pop_segment() {
  if (segments_.empty()) return {};
  std::vector<Block> out = std::move(segments_.back());
  segments_.pop_back();
  return out;
}

void Builder::enter(Context c) {
  context_ = c;
  code_.clear();
}

// `levels` is the room asked for, but only one level is taken. At depth 254 a list fits (254 + 2 =
// 256) and leaves 255, so its items fit as well; at depth 255 a list is flattened though a quote
// would still fit. Once one container is flattened, all those inside it are too, so end events can
// count `flattened_` down before they touch `depth_`.
bool Builder::open_level(size_t levels) {
  if (flattened_ == 0 && depth_ + levels <= kMaxNesting) {
    ++depth_;
    return true;
  }
  ++flattened_;
  return false;
}

void Builder::run(std::string_view text, bool code) {
  Run r;
  r.text = std::string(text);
  // The innermost entry decides even when it is empty, so text in a dropped link does not take the
  // destination of a link around it.
  if (!links_.empty()) r.link = links_.back();
  r.bold = strong_ > 0;
  r.italic = emphasis_ > 0;
  r.code = code;
  r.strike = strike_ > 0;
  runs_.push_back(std::move(r));
}

void Builder::flush_loose_runs() {
  if (!runs_.empty()) push_block(Block{Paragraph{std::move(runs_)}});
  // A moved-from vector has no guaranteed content, so it is cleared before new runs are added.
  runs_.clear();
  for (auto& src : pending_images_) push_block(Block{Image{std::move(src)}});
  pending_images_.clear();
}

void Builder::start_paragraph() {
  context_ = Context::Paragraph;
  code_.clear();
}

void Builder::end_paragraph() {
  std::vector<Run> runs = std::move(runs_);
  runs_.clear();
  context_ = Context::None;
  bool all_blank = true;
  for (const Run& r : runs) {
    if (!blank(r.text)) {
      all_blank = false;
      break;
    }
  }
  // A paragraph holding one image and nothing but blanks becomes the image itself, and the blanks
  // are dropped. Otherwise the runs form a paragraph and the images follow it in order.
  if (all_blank && pending_images_.size() == 1) {
    push_block(Block{Image{std::move(pending_images_[0])}});
    pending_images_.clear();
    return;
  }
  if (!runs.empty()) push_block(Block{Paragraph{std::move(runs)}});
  for (auto& src : pending_images_) push_block(Block{Image{std::move(src)}});
  pending_images_.clear();
}

void Builder::start_heading(uint8_t level) {
  flush_loose_runs();
  enter(Context::Heading);
  heading_level_ = level;
}

void Builder::end_heading() {
  if (context_ != Context::Heading) return;
  push_block(Block{Heading{heading_level_, std::move(runs_)}});
  runs_.clear();
  context_ = Context::None;
}

void Builder::start_quote() {
  flush_loose_runs();
  if (open_level(1)) segments_.emplace_back();
}

void Builder::end_quote() {
  if (flattened_ > 0) {
    --flattened_;
    return;
  }
  if (depth_ > 0) --depth_;
  // The segment is popped before push_block runs, so the quote lands in the container around it
  // and not in itself.
  push_block(Block{Quote{pop_segment()}});
}

void Builder::start_code() {
  flush_loose_runs();
  enter(Context::Code);
}

void Builder::end_code() {
  if (context_ != Context::Code) return;
  while (!code_.empty() && code_.back() == '\n') code_.pop_back();
  push_block(Block{Code{std::move(code_)}});
  code_.clear();
  context_ = Context::None;
}

// A list takes two levels, its own and its items', so it is kept only when
// its items can be kept too.
void Builder::start_list(std::optional<uint64_t> start) {
  // Text of an enclosing item that came before this list has to be stored first, or it would end
  // up inside the list's first item.
  flush_loose_runs();
  if (open_level(2)) lists_.push_back(ListContext{start, {}, Task::None});
}

void Builder::end_list() {
  if (flattened_ > 0) {
    --flattened_;
    return;
  }
  if (depth_ > 0) --depth_;
  if (lists_.empty()) return;
  ListContext list = std::move(lists_.back());
  lists_.pop_back();
  // A list has no segment of its own: its items gather in its ListContext, and the finished list
  // goes to the segment that was open around it.
  push_block(Block{List{list.start, std::move(list.items)}});
}

void Builder::start_item() {
  flush_loose_runs();
  if (open_level(1)) segments_.emplace_back();
}

void Builder::end_item() {
  // Must precede the pop, so that item text given without a paragraph still lands in this item.
  // For a flattened item it joins the innermost segment kept.
  flush_loose_runs();
  if (flattened_ > 0) {
    --flattened_;
    return;
  }
  if (depth_ > 0) --depth_;
  std::vector<Block> blocks = pop_segment();
  if (lists_.empty()) return;
  ListContext& list = lists_.back();
  list.items.push_back(ListItem{std::move(blocks), list.task});
  // Reset so that the next item of the list does not inherit this one's marker.
  list.task = Task::None;
}

void Builder::start_table(std::vector<Alignment> alignments) {
  // Runs left over here would otherwise become part of the first cell.
  flush_loose_runs();
  tables_.push_back(TableContext{std::move(alignments), {}, {}, {}, false});
}

void Builder::end_table() {
  if (tables_.empty()) return;
  TableContext t = std::move(tables_.back());
  tables_.pop_back();
  push_block(Block{Table{std::move(t.alignments), std::move(t.head), std::move(t.rows)}});
}

void Builder::start_table_head() {
  if (!tables_.empty()) tables_.back().in_head = true;
}

void Builder::end_table_head() {
  if (tables_.empty()) return;
  TableContext& t = tables_.back();
  // Head cells gather in `row` like those of a body row and are moved out here.
  t.head = std::move(t.row);
  t.row.clear();
  t.in_head = false;
}

void Builder::end_table_row() {
  if (tables_.empty()) return;
  TableContext& t = tables_.back();
  // While the head is open its cells stay in `row` for end_table_head, and no body row is made.
  if (t.in_head) return;
  t.rows.push_back(std::move(t.row));
  t.row.clear();
}

void Builder::start_table_cell() { enter(Context::TableCell); }

void Builder::end_table_cell() {
  Cell cell = std::move(runs_);
  runs_.clear();
  if (!tables_.empty()) tables_.back().row.push_back(std::move(cell));
  context_ = Context::None;
}

void Builder::start_link(std::string_view destination) {
  if (linkable(destination)) {
    links_.emplace_back(destination);
  } else {
    // An entry is pushed even for a refused destination, so that end_link removes the right one.
    links_.emplace_back(std::nullopt);
    ++dropped_links_;
  }
}

void Builder::end_link() {
  if (!links_.empty()) links_.pop_back();
}

void Builder::start_image(std::string_view destination) {
  ++image_depth_;
  // Images are kept apart from the runs and come out as blocks of their own after the text around
  // them.
  pending_images_.emplace_back(destination);
}

void Builder::text(std::string_view text) {
  // Text inside an image, its description, is left out.
  if (image_depth_ > 0) return;
  if (context_ == Context::Code) {
    code_.append(text);
    return;
  }
  run(text, false);
}

void Builder::inline_code(std::string_view text) {
  if (image_depth_ > 0) return;
  run(text, true);
}

void Builder::soft_break() {
  if (image_depth_ > 0) return;
  if (context_ == Context::Code) {
    code_.push_back(' ');
    return;
  }
  run(" ", false);
}

void Builder::hard_break() {
  if (image_depth_ > 0) return;
  if (context_ == Context::Code) {
    code_.push_back('\n');
    return;
  }
  run("\n", false);
}

void Builder::thematic_break() {
  flush_loose_runs();
  push_block(Block{Rule{}});
}

void Builder::task_marker(bool checked) {
  // A flattened item has no ListItem of its own, and its marker would otherwise change the kept
  // item around it.
  if (flattened_ > 0 || lists_.empty()) return;
  lists_.back().task = checked ? Task::Checked : Task::Unchecked;
}

std::vector<Block> Builder::finish() {
  flush_loose_runs();
  if (segments_.empty()) return {};
  // Containers the events left open give their blocks to the root.
  while (segments_.size() > 1) {
    std::vector<Block> inner = pop_segment();
    // Inner blocks go after those the enclosing segment already has, which keeps document order.
    for (auto& b : inner) push_block(std::move(b));
  }
  return pop_segment();
}

}  // namespace quorvel::markdown::block
