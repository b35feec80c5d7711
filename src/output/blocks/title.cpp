/*
 * Promotes the first body line of a page to a heading when its wording and position both suggest a
 * title. The cheap tests on the text come first, then the gap below it, its width and its place
 * above the other blocks; the first failed test leaves the page untouched. Running headers must
 * already have been split off, since leading blocks with those roles are skipped to reach the
 * candidate.
 */
#include "output/blocks/title.h"

#include <algorithm>

#include "output/model/boxes.h"
#include "output/model/floats.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"

namespace quorvel::output {

namespace {

constexpr size_t kMaxTitleWords = 10;

bool title_initial(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && is_uppercase(c)); }

Box line_box(const Line& l) { return {l.x0, l.baseline, l.x1, l.baseline + std::fmax(l.size, 0.0f)}; }

}  // namespace

void promote_page_title(std::vector<Block>& blocks, size_t heading_sizes, uint64_t max_chars, float body,
                        float min_gap) {
  if (std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return std::holds_alternative<Heading>(b); })) {
    return;
  }
  size_t at = 0;
  while (at < blocks.size()) {
    const auto* p = std::get_if<Paragraph>(&blocks[at]);
    if (!p || (p->role != Role::PageHeader && p->role != Role::PageFooter)) break;
    ++at;
  }
  if (at >= blocks.size()) return;
  auto* cand = std::get_if<Paragraph>(&blocks[at]);
  if (!cand || cand->role != Role::Body || cand->lines.empty()) return;
  const Line& title = cand->lines.front();
  if (half_point_key(title.size) != half_point_key(body)) return;

  std::string raw = line_text(title.inlines);
  std::string_view t = trim(raw);
  if (t.empty() || !title_initial(first_char(t))) return;
  if (std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
  if (t.ends_with(',') || t.ends_with(';') || t.ends_with(':')) return;
  if (char_count(t) > max_chars) return;
  size_t words = 0;
  for_each_word(t, [&](std::string_view) { ++words; });
  if (words > kMaxTitleWords) return;

  // The two lines after the title give the pitch it must stand apart by.
  const std::vector<Line>* following = nullptr;
  size_t from = 0;
  // The lines below the title come from its own paragraph if that has more, otherwise from the
  // next block, which must then be body text.
  if (cand->lines.size() >= 2) {
    following = &cand->lines;
    from = 1;
  } else if (at + 1 < blocks.size()) {
    const auto* next = std::get_if<Paragraph>(&blocks[at + 1]);
    if (!next || next->role != Role::Body) return;
    following = &next->lines;
  } else {
    return;
  }
  if (following->size() < from + 2) return;
  const Line& a = (*following)[from];
  const Line& b = (*following)[from + 1];
  const float pitch = a.baseline - b.baseline;
  // With a pitch of 12 and a min_gap of 1.5, the title must stand at least 18 above the next line.
  // Written as negations so that NaN fails the test.
  if (!(pitch > 0.0f) || !(title.baseline - a.baseline >= min_gap * pitch)) return;

  float x0 = kInf, x1 = -kInf;
  for (size_t i = at; i < blocks.size(); ++i) {
    const Box& box = bbox_of(blocks[i]);
    x0 = nan_min(x0, box.x0);
    x1 = nan_max(x1, box.x1);
  }
  // A title fills at most 70% of the width of the content from here on: 350 of 500 passes, 360
  // doesn't.
  if (!(title.x1 - title.x0 <= 0.7f * (x1 - x0))) return;
  const float top = cand->bbox.y1;
  // A later block reaching higher than the candidate, such as one in a second column, means the
  // line isn't at the top.
  for (size_t i = at + 1; i < blocks.size(); ++i) {
    if (!(bbox_of(blocks[i]).y1 <= top)) return;
  }

  Heading h;
  h.level = static_cast<uint8_t>(std::min<size_t>(heading_sizes + 1, 6));
  // Taken now because title refers into cand->lines, which is moved from below.
  h.bbox = line_box(title);
  if (cand->lines.size() == 1) {
    h.lines = std::move(cand->lines);
    blocks[at] = std::move(h);
    return;
  }
  h.lines.push_back(std::move(cand->lines.front()));
  cand->lines.erase(cand->lines.begin());
  // Must come before the insertion, which can invalidate cand.
  cand->bbox = lines_box(cand->lines, 0.0f);
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), std::move(h));
}

}  // namespace quorvel::output
