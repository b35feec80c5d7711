/*
 * Turns the upright spans and rulings of one group into blocks. Grids are found first, since they
 * guide both the cutting into segments and the building of blocks. Pagination artifacts are set
 * aside before segmentation so that they cannot mix with body text, and return at the end as a
 * header before and a footer after the body blocks. Heading demotion runs in between, on the
 * complete block sequence, because it depends on which headings are neighbours and which comes
 * first.
 */
#include "output/drivers/upright.h"

#include "output/lines/assemble.h"
#include "output/model/boxes.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"
#include "output/segments/flows.h"
#include "output/segments/segment_blocks.h"
#include "output/tables/grids.h"
#include "output/tables/open_grids.h"

namespace quorvel::output {

namespace {

// Four or more headings in a row of one level and size are a list of bold
// entries, not headings.
constexpr size_t kHeadingRun = 4;

// The block must hold a heading, or the access throws. The paragraph is built in full, taking the
// lines, before the assignment destroys the heading they came from.
void demote(Block& b) {
  auto& h = std::get<Heading>(b);
  b = Paragraph{Role::Body, h.bbox, std::move(h.lines)};
}

int32_t first_line_key(const Heading& h) { return h.lines.empty() ? 0 : half_point_key(h.lines.front().size); }

// Any other block, or a heading of another level or size, ends a run, and scanning resumes at the
// block that ended it. Three alike headings, a paragraph and two more therefore all stay headings.
void demote_heading_runs(std::vector<Block>& blocks) {
  for (size_t i = 0; i < blocks.size();) {
    const auto* h = std::get_if<Heading>(&blocks[i]);
    if (!h) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < blocks.size()) {
      const auto* n = std::get_if<Heading>(&blocks[j]);
      if (!n || n->level != h->level || first_line_key(*n) != first_line_key(*h)) break;
      ++j;
    }
    if (j - i >= kHeadingRun) {
      for (size_t k = i; k < j; ++k) demote(blocks[k]);
    }
    i = j;
  }
}

// Only the first heading decides, and it stays a heading itself. Its lines are joined with spaces,
// so "Table of" above "Contents" matches; case is folded for ASCII letters only.
void demote_contents_headings(std::vector<Block>& blocks) {
  size_t first = blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (std::holds_alternative<Heading>(blocks[i])) {
      first = i;
      break;
    }
  }
  if (first == blocks.size()) return;
  std::string text;
  const auto& h = std::get<Heading>(blocks[first]);
  for (size_t k = 0; k < h.lines.size(); ++k) {
    if (k) text += ' ';
    append_line_text(text, h.lines[k].inlines);
  }
  std::string t(trim(text));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (t != "contents" && t != "table of contents" && t != "index") return;
  for (size_t i = first + 1; i < blocks.size(); ++i) {
    if (std::holds_alternative<Heading>(blocks[i])) demote(blocks[i]);
  }
}

void push_pagination(std::span<const text::TextSpan> all, std::span<const text::TextSpan> pagination,
                     text::ReadingOrder order, const LayoutOptions& o, std::vector<Block>& blocks) {
  float lo = kInf, hi = -kInf;
  for (const auto& s : all) {
    lo = nan_min(lo, s.y);
    hi = nan_max(hi, s.y);
  }
  // The dividing height comes from the baselines of all spans, body included. Baselines from 40 to
  // 760 give 400: a line at 750 is a header, one at 40 a footer. A line exactly on it goes to the
  // footer, as when the page has a single baseline.
  const float mid = (lo + hi) * 0.5f;
  std::vector<Line> header, footer;
  for (auto& seg : segments(pagination, order, o)) {
    std::vector<Group> groups = seg.lines ? std::move(*seg.lines) : line_groups(seg.spans, o.line_overlap);
    for (const auto& g : groups) {
      Line l = assembled(g).line();
      (l.baseline > mid ? header : footer).push_back(std::move(l));
    }
  }
  if (!header.empty()) {
    Box box = lines_box(header, 0.0f);
    blocks.insert(blocks.begin(), Paragraph{Role::PageHeader, box, std::move(header)});
  }
  if (!footer.empty()) {
    Box box = lines_box(footer, 0.0f);
    blocks.push_back(Paragraph{Role::PageFooter, box, std::move(footer)});
  }
}

}  // namespace

std::vector<Segment> segments(std::span<const text::TextSpan> spans, text::ReadingOrder order,
                              const LayoutOptions& o) {
  switch (order) {
    case text::ReadingOrder::StructureTree: {
      if (spans.empty()) return {};
      auto refs = span_refs(spans);
      // The spans are grouped into lines in the order given and handed on with the single segment,
      // so later steps need not group them again.
      auto lines = sequential_groups(refs, o.line_overlap);
      return {Segment{std::move(refs), std::move(lines)}};
    }
    case text::ReadingOrder::Geometric: {
      auto out = gutter_split(span_refs(spans), o.line_overlap);
      std::erase_if(out, [](const Segment& s) { return s.spans.empty(); });
      return out;
    }
    default:
      return segments_with_grids(spans, {}, o);
  }
}

std::vector<Block> upright_page_layout(std::span<const text::TextSpan> spans, std::span<const text::Ruling> rulings,
                                       const SizeStats& stats, text::ReadingOrder order, const LayoutOptions& o) {
  const float tol = rule_tolerance(rulings, spans);
  std::vector<RuledGrid> ruled = rulings.empty() ? std::vector<RuledGrid>{} : ruled_grids(rulings, tol);
  std::vector<RuledGrid> open = open_ruled_grids(rulings, ruled, spans);
  // Two lists are kept: one with stacked grids merged, which also guides segmentation, and one
  // with the grids as found. Merging and the open-grid search both read the ruled grids, so they
  // must come before these are moved away.
  std::vector<RuledGrid> stacked = merge_stacked_grids(ruled, spans, tol);
  stacked.insert(stacked.end(), open.begin(), open.end());
  sort_grid_order(stacked);
  std::vector<RuledGrid> all = std::move(ruled);
  all.insert(all.end(), open.begin(), open.end());
  sort_grid_order(all);

  auto is_pagination = [](const text::TextSpan& s) {
    return s.artifact && s.artifact->kind == text::ArtifactKind::Pagination;
  };
  std::vector<text::TextSpan> pagination, body_copies;
  for (const auto& s : spans) {
    if (is_pagination(s)) pagination.push_back(s.clone());
  }
  // Without pagination the body is the caller's own spans, uncopied. Otherwise it views the
  // copies, which must stay unchanged while segments are in use.
  std::span<const text::TextSpan> body = spans;
  if (!pagination.empty()) {
    for (const auto& s : spans) {
      if (!is_pagination(s)) body_copies.push_back(s.clone());
    }
    body = body_copies;
  }

  std::vector<Segment> segs =
      order == text::ReadingOrder::Content ? segments_with_grids(body, stacked, o) : segments(body, order, o);
  std::vector<Block> blocks;
  for (auto& seg : segs) push_segment_blocks(std::move(seg), all, stacked, stats, order, o, tol, blocks);
  // Runs go first: a "Contents" title inside a demoted run is no longer a heading when the next
  // step looks for the first one.
  demote_heading_runs(blocks);
  demote_contents_headings(blocks);
  if (!pagination.empty()) push_pagination(spans, pagination, order, o, blocks);
  return blocks;
}

}  // namespace quorvel::output
