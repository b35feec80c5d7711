#include "markdown/commonmark.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fmt/format.h>

// Exported by the extensions library but not declared by its public headers:
// the node types the table and strikethrough extensions register.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace quorvel::markdown {
namespace {

// Every block the parser holds, linked so that an abandoned parse can be
// freed without the parser's help.
struct alignas(alignof(std::max_align_t)) Header {
  Header* prev;
  Header* next;
  size_t size;
};

struct Arena {
  Header ring{&ring, &ring, 0};
  size_t used = 0;
  size_t peak = 0;
  size_t budget = 0;
  bool exhausted = false;  // the system refused, not the budget
  std::jmp_buf* escape = nullptr;

  explicit Arena(size_t b) : budget(b) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Header* h = ring.next; h != &ring;) {
      Header* next = h->next;
      std::free(h);
      h = next;
    }
  }
  void link(Header* h) {
    h->prev = &ring;
    h->next = ring.next;
    ring.next->prev = h;
    ring.next = h;
  }
  static void unlink(Header* h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
  }
};

// cmark_mem passes no context: the arena of the parse running on this thread.
thread_local Arena* t_arena = nullptr;
thread_local size_t t_last_peak = 0;

// cmark-gfm uses what its allocator returns unchecked, so a refusal leaves
// through the C frames back to the guard; nothing between has a destructor.
[[noreturn]] void refuse(Arena* a) { std::longjmp(*a->escape, 1); }

Header* header_of(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }

void* arena_calloc(size_t count, size_t size) {
  Arena* a = t_arena;
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > a->budget - a->used) refuse(a);
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
  if (!h) {
    a->exhausted = true;
    refuse(a);
  }
  std::memset(h + 1, 0, bytes);
  h->size = bytes;
  a->link(h);
  a->used += bytes;
  if (a->used > a->peak) a->peak = a->used;
  return h + 1;
}

void* arena_realloc(void* p, size_t size) {
  if (!p) return arena_calloc(1, size);
  Arena* a = t_arena;
  Header* old = header_of(p);
  size_t rest = a->used - old->size;
  if (size > a->budget - rest) refuse(a);
  Arena::unlink(old);
  auto* h = static_cast<Header*>(std::realloc(old, sizeof(Header) + size));
  if (!h) {
    a->link(old);
    a->exhausted = true;
    refuse(a);
  }
  h->size = size;
  a->link(h);
  a->used = rest + size;
  if (a->used > a->peak) a->peak = a->used;
  return h + 1;
}

void arena_free(void* p) {
  if (!p) return;
  Arena* a = t_arena;
  Header* h = header_of(p);
  Arena::unlink(h);
  a->used -= h->size;
  std::free(h);
}

cmark_mem g_mem = {arena_calloc, arena_realloc, arena_free};

struct Extensions {
  cmark_syntax_extension* table;
  cmark_syntax_extension* strikethrough;
  cmark_syntax_extension* tasklist;
};

const Extensions& extensions() {
  static std::once_flag once;
  static Extensions ext{};
  std::call_once(once, [] {
    cmark_gfm_core_extensions_ensure_registered();
    ext = {cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
           cmark_find_syntax_extension("tasklist")};
  });
  return ext;
}

bool is_tight_paragraph(cmark_node* n) {
  cmark_node* item = cmark_node_parent(n);
  cmark_node* list = item ? cmark_node_parent(item) : nullptr;
  return list && cmark_node_get_type(list) == CMARK_NODE_LIST && cmark_node_get_list_tight(list);
}

std::string_view literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

std::string_view url(cmark_node* n) {
  const char* s = cmark_node_get_url(n);
  return s ? std::string_view(s) : std::string_view();
}

std::vector<block::Alignment> alignments(cmark_node* table) {
  uint16_t n = cmark_gfm_extensions_get_table_columns(table);
  const uint8_t* a = cmark_gfm_extensions_get_table_alignments(table);
  std::vector<block::Alignment> out;
  out.reserve(n);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t c = a ? a[i] : 0;
    out.push_back(c == 'l'   ? block::Alignment::Left
                  : c == 'c' ? block::Alignment::Center
                  : c == 'r' ? block::Alignment::Right
                             : block::Alignment::None);
  }
  return out;
}

// One node event to the builder. Each cmark call that may allocate (and so
// leave by longjmp) finishes before any builder value is made.
void feed(block::Builder& b, cmark_node* n, bool enter) {
  cmark_node_type t = cmark_node_get_type(n);
  switch (t) {
    case CMARK_NODE_BLOCK_QUOTE:
      enter ? b.start_quote() : b.end_quote();
      return;
    case CMARK_NODE_LIST:
      if (enter) {
        std::optional<uint64_t> start;
        if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST) {
          start = static_cast<uint64_t>(std::max(cmark_node_get_list_start(n), 0));
        }
        b.start_list(start);
      } else {
        b.end_list();
      }
      return;
    case CMARK_NODE_ITEM:
      if (!enter) {
        b.end_item();
        return;
      }
      b.start_item();
      if (std::strcmp(cmark_node_get_type_string(n), "tasklist") == 0) {
        b.task_marker(cmark_gfm_extensions_get_tasklist_item_checked(n));
      }
      return;
    case CMARK_NODE_CODE_BLOCK: {
      std::string_view text = literal(n);
      b.start_code();
      b.text(text);
      b.end_code();
      return;
    }
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE:
      b.html();
      return;
    case CMARK_NODE_PARAGRAPH:
      if (is_tight_paragraph(n)) return;
      enter ? b.start_paragraph() : b.end_paragraph();
      return;
    case CMARK_NODE_HEADING:
      if (enter) {
        b.start_heading(static_cast<uint8_t>(cmark_node_get_heading_level(n)));
      } else {
        b.end_heading();
      }
      return;
    case CMARK_NODE_THEMATIC_BREAK:
      b.thematic_break();
      return;
    case CMARK_NODE_TEXT: {
      std::string_view text = literal(n);
      b.text(text);
      return;
    }
    case CMARK_NODE_SOFTBREAK:
      b.soft_break();
      return;
    case CMARK_NODE_LINEBREAK:
      b.hard_break();
      return;
    case CMARK_NODE_CODE: {
      std::string_view text = literal(n);
      b.inline_code(text);
      return;
    }
    case CMARK_NODE_EMPH:
      enter ? b.start_emphasis() : b.end_emphasis();
      return;
    case CMARK_NODE_STRONG:
      enter ? b.start_strong() : b.end_strong();
      return;
    case CMARK_NODE_LINK:
      if (enter) {
        std::string_view dest = url(n);
        b.start_link(dest);
      } else {
        b.end_link();
      }
      return;
    case CMARK_NODE_IMAGE:
      if (enter) {
        std::string_view dest = url(n);
        b.start_image(dest);
      } else {
        b.end_image();
      }
      return;
    default:
      break;
  }
  // The extensions' node types are numbered when they register.
  if (t == CMARK_NODE_TABLE) {
    if (enter) {
      b.start_table(alignments(n));
    } else {
      b.end_table();
    }
  } else if (t == CMARK_NODE_TABLE_ROW) {
    bool head = cmark_gfm_extensions_get_table_row_is_header(n) != 0;
    if (head) {
      enter ? b.start_table_head() : b.end_table_head();
    } else if (!enter) {
      b.end_table_row();
    }
  } else if (t == CMARK_NODE_TABLE_CELL) {
    enter ? b.start_table_cell() : b.end_table_cell();
  } else if (t == CMARK_NODE_STRIKETHROUGH) {
    enter ? b.start_strike() : b.end_strike();
  }
}

// Parses and walks under the arena's guard. Only trivially destructible
// values live in this frame, so leaving it by longjmp skips no destructor.
[[gnu::noinline]] bool parse_guarded(const char* text, size_t len, block::Builder* b, Arena* arena) {
  std::jmp_buf env;
  arena->escape = &env;
  t_arena = arena;
  if (setjmp(env) != 0) {
    t_arena = nullptr;
    return false;
  }
  const Extensions& ext = extensions();
  cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &g_mem);
  cmark_parser_attach_syntax_extension(parser, ext.table);
  cmark_parser_attach_syntax_extension(parser, ext.strikethrough);
  cmark_parser_attach_syntax_extension(parser, ext.tasklist);
  cmark_parser_feed(parser, text, len);
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_iter* it = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (n == doc) continue;
    // The builder has copied what it needs of a finished sibling, and the
    // iterator never returns to it: freed now, the tree and the blocks are
    // not held in full at the same time.
    if (ev == CMARK_EVENT_ENTER) {
      if (cmark_node* done = cmark_node_previous(n)) cmark_node_free(done);
    }
    feed(*b, n, ev == CMARK_EVENT_ENTER);
  }
  cmark_iter_free(it);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  t_arena = nullptr;
  return true;
}

write::Error too_complex(size_t budget) {
  return write::Error::other(
      fmt::format("markdown too complex to typeset: the parser needed more than {} MiB", budget >> 20));
}

}  // namespace

size_t parse_budget(size_t text_bytes) {
  // Prose needs about 20 bytes of parser memory per input byte; a text that
  // is one node every byte or two (a megabyte of ">" or "[a") about 220.
  constexpr size_t kBase = size_t{64} << 20;
  constexpr size_t kPerByte = 256;
  return kBase + std::min(text_bytes, kMaxMarkdownBytes) * kPerByte;
}

write::Result<Blocks> read_blocks(std::string_view markdown) {
  return read_blocks(markdown, parse_budget(markdown.size()));
}

write::Result<Blocks> read_blocks(std::string_view markdown, size_t budget) {
  if (markdown.size() > kMaxMarkdownBytes) {
    return write::fail(write::Error::other(fmt::format("markdown too large to typeset: {} bytes, at most {}",
                                                       markdown.size(), kMaxMarkdownBytes)));
  }
  Arena arena(budget);
  block::Builder builder;
  bool ok = parse_guarded(markdown.data(), markdown.size(), &builder, &arena);
  t_last_peak = arena.peak;
  // Memory the system could not give is the caller's out-of-memory, as
  // anywhere else; only the budget makes a text too complex.
  if (!ok && arena.exhausted) throw std::bad_alloc();
  if (!ok) return write::fail(too_complex(budget));
  Blocks out;
  out.skipped_html = builder.skipped_html();
  out.dropped_links = builder.dropped_links();
  out.blocks = builder.finish();
  return out;
}

size_t last_parse_peak() { return t_last_peak; }

}  // namespace quorvel::markdown
