/*
 * Tallies what a render left out and words it for people. Callers give record() a kind, a reason
 * and a count; equal pairs merge into one entry, and past the entry limit only a total is kept.
 * warnings() later turns the tallies into lines, taking the noun from the kind table and the
 * explanation from display(). skip_reason_for() converts a core error into a reason that record()
 * accepts.
 */
#include "render/report.h"

#include <fmt/format.h>

#include <array>

#include "core/numeric.h"
#include "render/render.h"

namespace quorvel::render {

namespace {

struct Words {
  std::string_view one, many;
};

// Indexed by the numeric value of ContentKind, so the rows must stay in the enum's order.
constexpr std::array<Words, 12> kWords = {{
    {"content stream", "content streams"},
    {"image", "images"},
    {"form XObject", "form XObjects"},
    {"XObject", "XObjects"},
    {"shading", "shadings"},
    {"pattern", "patterns"},
    {"mask", "masks"},
    {"blend mode", "blend modes"},
    {"annotation", "annotations"},
    {"glyph", "glyphs"},
    {"text clip", "text clips"},
    {"knockout group", "knockout groups"},
}};

}  // namespace

std::string_view content_kind_word(ContentKind kind, bool plural) {
  const auto i = static_cast<std::size_t>(kind);
  // A kind past the table gets a generic noun instead of an out-of-bounds read.
  if (i >= kWords.size()) return plural ? "items" : "item";
  return plural ? kWords[i].many : kWords[i].one;
}

std::string SkipReason::display() const {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, UnsupportedFilter>) {
          return "unsupported filter /" + r.name;
        } else if constexpr (std::is_same_v<T, Other>) {
          return r.message;
        } else if constexpr (std::is_same_v<T, Malformed>) {
          return "the data could not be interpreted";
        } else if constexpr (std::is_same_v<T, Truncated>) {
          return "sample data ended early; the rest painted blank";
        } else if constexpr (std::is_same_v<T, MissingResource>) {
          return "the resource is missing";
        } else if constexpr (std::is_same_v<T, Unsupported>) {
          return "not supported yet";
        } else if constexpr (std::is_same_v<T, NestingLimit>) {
          // The last branch takes whatever alternative is left and needs its `code` and `font`; a
          // new alternative without them fails to compile until it has its own branch.
          return "a nesting limit stopped the render here";
        } else {
          return "no glyph for code " + std::to_string(r.code) + " in /" + r.font;
        }
      },
      v_);
}

void RenderReport::record(ContentKind kind, SkipReason reason) { record(kind, std::move(reason), 1); }

void RenderReport::record(ContentKind kind, SkipReason reason, std::uint64_t count) {
  // A zero count would otherwise use up an entry and print as "0 images skipped".
  if (count == 0) return;
  for (SkippedContent& entry : skipped) {
    if (entry.kind == kind && entry.reason == reason) {
      entry.count = core::saturating_add<std::uint64_t>(entry.count, count);
      return;
    }
  }
  // The limit is on distinct pairs: once full, known pairs still grow above, while new ones add
  // only their count to `dropped`.
  if (skipped.size() < kMaxEntries) {
    skipped.push_back(SkippedContent{kind, std::move(reason), count});
    return;
  }
  dropped = core::saturating_add<std::uint64_t>(dropped, count);
}

std::vector<std::string> RenderReport::warnings() const {
  std::vector<std::string> lines;
  // Two extra places: the cut line and the closing line about drops.
  lines.reserve(skipped.size() + 2);
  if (cut) {
    lines.push_back(fmt::format("page cut to {} x {} pixels from the {:.0f} x {:.0f} asked for: a side is at most {}",
                                cut->width, cut->height, cut->requested_width, cut->requested_height,
                                kMaxCanvasSide));
  }
  for (const SkippedContent& entry : skipped) {
    std::string line = std::to_string(entry.count);
    line += ' ';
    // Three images with a missing resource give "3 images skipped: the resource is missing".
    line += content_kind_word(entry.kind, entry.count != 1);
    line += " skipped: ";
    line += entry.reason.display();
    lines.push_back(std::move(line));
  }
  if (dropped != 0) lines.push_back(std::to_string(dropped) + " further drops not described (report limit reached)");
  return lines;
}

namespace executor {

SkipReason skip_reason_for(const core::Error& error) {
  if (const auto* f = error.get_if<core::err::UnsupportedFilter>()) return SkipReason::UnsupportedFilter{f->name};
  return SkipReason::Other{error.display()};
}

}  // namespace executor

}  // namespace quorvel::render
