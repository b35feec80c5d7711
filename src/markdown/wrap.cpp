/*
 * Breaks styled runs into lines greedily and places the resulting fragments. The input is read as
 * alternating stretches of white space and ink; ink gathers in a pending word, which may cross
 * several runs, and white space waits beside it. Both are settled only when the word ends, because
 * only then is it known whether they fit on the open line. Waiting spaces are written just before
 * a following word on the same line, so spaces at a wrap, at a line's start or at its end vanish.
 */
#include "markdown/wrap.h"

#include <unicode/uchar.h>

#include "core/utf8.h"

namespace quorvel::markdown::wrap {
namespace {

// Text tied to the index of its source run, so the style can be looked up when the piece is
// finally placed.
struct Piece {
  size_t run;
  std::string text;
};

void add_to(std::vector<Piece>& pieces, size_t run, std::string_view text) {
  if (!pieces.empty() && pieces.back().run == run) {
    pieces.back().text.append(text);
  } else {
    pieces.push_back(Piece{run, std::string(text)});
  }
}

class Wrapper {
 public:
  Wrapper(std::span<const StyledRun> runs, float width, float empty_size)
      : runs_(runs), width_(width), empty_size_(empty_size) {}

  write::Result<std::vector<LineBox>> run() {
    for (size_t r = 0; r < runs_.size(); ++r) {
      std::string_view text = runs_[r].text;
      size_t i = 0;
      while (i < text.size()) {
        size_t start = i;
        char32_t c = core::next_code_point(text, i);
        // A word ends here even without a space. The line is closed whether or not it holds
        // anything, which is how two line feeds in a row give an empty line.
        if (c == '\n') {
          if (auto ok = flush_word(); !ok) return std::unexpected(ok.error());
          finish_line();
          continue;
        }
        bool space = u_isUWhiteSpace(static_cast<UChar32>(c));
        // The maximal run of characters of the same class.
        size_t end = i;
        while (end < text.size()) {
          size_t next = end;
          char32_t d = core::next_code_point(text, next);
          if (d == '\n' || static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(d))) != space) break;
          end = next;
        }
        i = end;
        std::string_view piece = text.substr(start, end - start);
        auto w = measure(r, piece);
        if (!w) return std::unexpected(w.error());
        if (space) {
          if (auto ok = flush_word(); !ok) return std::unexpected(ok.error());
          space_width_ += *w;
          spaces_.push_back(Piece{r, std::string(piece)});
        } else {
          word_width_ += *w;
          add_to(word_, r, piece);
        }
      }
    }
    if (auto ok = flush_word(); !ok) return std::unexpected(ok.error());
    // Text ending in a line feed leaves nothing open here, so "a\n" gives one line, not two.
    if (!line_.empty()) finish_line();
    return std::move(lines_);
  }

 private:
  write::Result<float> measure(size_t run, std::string_view text) const {
    return write::font::text_width(runs_[run].font, text, runs_[run].size);
  }

  void finish_line() {
    LineBox box;
    box.width = line_width_;
    box.size = empty_size_;
    if (!line_.empty()) {
      box.size = line_.front().size;
      for (const Frag& f : line_) box.size = std::max(box.size, f.size);
    }
    box.frags = std::move(line_);
    line_.clear();
    lines_.push_back(std::move(box));
    line_width_ = 0.0f;
  }

  write::Result<void> flush_word() {
    if (word_.empty()) return {};
    // With a width of 100, a line at 60 and a space of 5, a word of 35 still fits exactly, while
    // one of 36 closes the line first.
    if (!line_.empty() && (line_width_ + space_width_) + word_width_ > width_) finish_line();
    if (word_width_ > width_) {
      if (auto ok = break_word(); !ok) return ok;
    }
    // On an empty line the waiting spaces are dropped, not placed. They are cleared below in
    // either case, so they can't reappear before a later word.
    if (!line_.empty()) {
      for (const Piece& p : spaces_) {
        if (auto ok = append_frag(p.run, p.text); !ok) return ok;
      }
    }
    spaces_.clear();
    space_width_ = 0.0f;
    for (const Piece& p : word_) {
      if (auto ok = append_frag(p.run, p.text); !ok) return ok;
    }
    word_.clear();
    word_width_ = 0.0f;
    return {};
  }

  // Cuts the pending word into chunks as wide as the line allows; the last
  // chunk stays pending and opens the next line.
  write::Result<void> break_word() {
    std::vector<Piece> pieces = std::move(word_);
    word_.clear();
    std::vector<Piece> chunk;
    float chunk_width = 0.0f;
    for (const Piece& p : pieces) {
      std::string_view text = p.text;
      size_t i = 0;
      while (i < text.size()) {
        size_t start = i;
        core::next_code_point(text, i);
        std::string_view ch = text.substr(start, i - start);
        auto cw = measure(p.run, ch);
        if (!cw) return std::unexpected(cw.error());
        // A chunk takes at least one character even if that alone is too wide, so the loop moves
        // on at any width. At width 10 with characters 4 wide, five characters give lines of two
        // and two, and one stays pending.
        if (!chunk.empty() && chunk_width + *cw > width_) {
          spaces_.clear();
          space_width_ = 0.0f;
          for (const Piece& c : chunk) {
            if (auto ok = append_frag(c.run, c.text); !ok) return ok;
          }
          finish_line();
          chunk.clear();
          chunk_width = 0.0f;
        }
        add_to(chunk, p.run, ch);
        chunk_width += *cw;
      }
    }
    // The remainder becomes the pending word again, so flush_word places it and following text can
    // share its line.
    word_ = std::move(chunk);
    word_width_ = chunk_width;
    return {};
  }

  write::Result<void> append_frag(size_t run, std::string_view text) {
    auto w = measure(run, text);
    if (!w) return std::unexpected(w.error());
    push_frag(run, text, line_width_, *w);
    return {};
  }

  void push_frag(size_t run, std::string_view text, float x, float width) {
    const StyledRun& r = runs_[run];
    if (!line_.empty()) {
      Frag& last = line_.back();
      // Only a match in every style field allows merging. The fragment keeps its x and grows by
      // the added width, so a link or colour change still starts a fragment of its own.
      if (last.font == r.font && last.size == r.size && style::same_color(last.color, r.color) &&
          style::same_color(last.background, r.background) && last.decoration == r.decoration &&
          last.link == r.link) {
        last.text.append(text);
        last.width += width;
        line_width_ += width;
        return;
      }
    }
    Frag f;
    // Assigns just the StyledRun part of the fragment: the style comes from the run, the text from
    // the piece. Position and width follow separately.
    static_cast<StyledRun&>(f) = StyledRun{std::string(text), r.link, r.color, r.background, r.size, r.decoration, r.font};
    f.x = x;
    f.width = width;
    line_.push_back(std::move(f));
    line_width_ += width;
  }

  std::span<const StyledRun> runs_;
  float width_;
  float empty_size_;
  std::vector<LineBox> lines_;
  std::vector<Frag> line_;
  std::vector<Piece> word_;
  std::vector<Piece> spaces_;
  float line_width_ = 0.0f;
  float word_width_ = 0.0f;
  float space_width_ = 0.0f;
};

}  // namespace

write::Result<std::vector<LineBox>> wrap(std::span<const StyledRun> runs, float width, float empty_size) {
  return Wrapper(runs, width, empty_size).run();
}

}  // namespace quorvel::markdown::wrap
