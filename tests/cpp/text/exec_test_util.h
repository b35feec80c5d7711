// Helpers of the executor tests: an executor whose text showing is
// observed (state snapshots, and a dummy span per string until emission
// does more), frames over content given as text, and small fonts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/mem_source.h"
#include "font_test_util.h"
#include "text/extract/executor.h"

namespace quorvel::test {

struct Shown {
  std::string text;  // the string's bytes
  text::extract::GState gstate;
  core::Matrix text_matrix;
  core::Matrix line_matrix;
  uint64_t depth = 0;
  size_t marks = 0;
};

class Probe : public text::extract::Executor {
 public:
  using Executor::Executor;
  std::vector<Shown> shown;
  // Called for each string before it is recorded; may enter a form.
  std::function<void(Probe&, text::extract::Frame&, const std::string&)> on_show;

 protected:
  void show(text::extract::Frame& frame, const core::ByteVec& bytes) override {
    std::string s(bytes.begin(), bytes.end());
    shown.push_back({s, frame.gstate, frame.text_matrix, frame.line_matrix, frame.depth, frame.marks.size()});
    text::TextSpan span;
    span.text = s;
    spans.push_back(std::move(span));
    if (on_show) on_show(*this, frame, s);
  }
};

inline std::shared_ptr<const core::Dict> shared_dict(core::Dict d) {
  return std::make_shared<const core::Dict>(std::move(d));
}

inline text::extract::Frame frame_of(std::string_view content, core::Dict resources = {}, uint64_t depth = 0,
                                     std::array<uint64_t, 5> rollback = {}) {
  return text::extract::Frame::make(core::Bytes::copy_of(core::as_bytes(content)), {shared_dict(std::move(resources))},
                                    text::extract::GState{}, depth, rollback, std::nullopt);
}

inline std::vector<Shown> run_probe(MemSource& src, std::string_view content, core::Dict resources = {},
                                    text::extract::Executor::Options options = {},
                                    text::extract::ExtractReport* report = nullptr) {
  Probe p(src, {}, std::move(options));
  p.run(frame_of(content, std::move(resources)));
  if (report) *report = p.report;
  return p.shown;
}

// What a real executor produced from content given as text.
struct Executed {
  std::vector<text::TextSpan> spans;
  std::vector<std::optional<core::structure::MarkedContentId>> ids;
  text::extract::ExtractReport report;
};

inline Executed execute(std::string_view content, core::Dict resources = {},
                        text::extract::Marker marker = text::extract::Marker::Ignored,
                        std::optional<uint32_t> struct_parents = std::nullopt) {
  MemSource src;
  text::extract::Executor::Options o;
  o.marker = marker;
  text::extract::Executor ex(src, {}, o);
  ex.run(text::extract::Frame::make(core::Bytes::copy_of(core::as_bytes(content)), {shared_dict(std::move(resources))},
                                    {}, 0, {}, struct_parents));
  return {std::move(ex.spans), std::move(ex.span_ids), std::move(ex.report)};
}

}  // namespace quorvel::test
