// The state of the extraction executor's content streams: the graphics
// state it keeps (only what text extraction needs), the open marked-content
// sequences, the path under construction and the frame of one content
// stream with its resource chain and text matrices.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"
#include "core/content.h"
#include "core/geom.h"
#include "core/object.h"
#include "text/extract/fill_space.h"
#include "text/font.h"
#include "text/span.h"

namespace quorvel::text::extract {

// All six entries finite: operators ignore a matrix that is not.
inline bool finite(const core::Matrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

// Resource dictionaries, innermost first. Shared handles: a dictionary's
// address is its identity for the resource category cache.
using ResourceChain = std::vector<std::shared_ptr<const core::Dict>>;

struct GState {
  std::string font_resource;   // the name the last Tf gave
  std::optional<Rgb> fill = Rgb{0.0f, 0.0f, 0.0f};  // none for a pattern or an unconvertible colour
  std::shared_ptr<const FillSpace> fill_space;      // set only for spaces that convert their components
  core::Matrix ctm;
  std::shared_ptr<const Font> font;
  float char_spacing = 0.0f;
  float word_spacing = 0.0f;
  float horizontal_scaling = 1.0f;  // the Tz operand / 100
  float leading = 0.0f;
  float rise = 0.0f;
  float font_size = 0.0f;
  int32_t render_mode = 0;
  float line_width = 1.0f;
};

// One open marked-content sequence.
struct Mark {
  struct ActualText {
    std::string text;
    std::optional<size_t> span;  // pending until the first span takes it
  };
  std::optional<ActualText> actual_text;
  std::optional<std::string> alt, lang, expansion;
  std::optional<Artifact> artifact;
  std::optional<uint32_t> mcid;
  bool hidden = false;
  bool reversed_chars = false;
};

// One subpath, in user space as the operators gave it.
struct Subpath {
  std::vector<core::Point> points;  // never empty
  bool closed = false;
  bool curved = false;
};

// A hash of names with a seed of its own per map, so that names chosen to
// collide in one run do not collide in another.
struct SeededStringHash {
  uint64_t seed = 0;
  size_t operator()(const std::string& s) const;
};
uint64_t fresh_hash_seed();

// One content stream being interpreted: the page's, or a form's.
struct Frame {
  ResourceChain resources;
  GState gstate;
  std::vector<GState> gstate_stack;
  std::vector<Subpath> subpaths;
  std::vector<Mark> marks;
  std::optional<uint32_t> struct_parents;
  core::Bytes content;
  std::unordered_map<std::string, std::shared_ptr<const Font>, SeededStringHash> fonts_by_name;
  // The lengths of spans, rulings, bands, images and held small boxes when
  // the frame was made: what a failure of this stream takes them back to.
  std::array<uint64_t, 5> rollback{};
  uint64_t depth = 0;  // 0 for the page, one more per form
  // The forms this frame runs in, outermost first, its own last: a form met
  // again on its own chain is not run again.
  std::vector<core::ObjRef> open_forms;
  core::Matrix text_matrix;
  core::Matrix line_matrix;
  // The operation reader, kept while a form the frame drew runs, so the
  // frame resumes right after its Do.
  std::unique_ptr<core::ContentOps> reader;

  static Frame make(core::Bytes content, ResourceChain resources, GState gstate, uint64_t depth,
                    std::array<uint64_t, 5> rollback, std::optional<uint32_t> struct_parents);
  bool hidden() const;

  // Path construction, in user space as the operators give it.
  void move_to(float x, float y);
  void segment_to(bool curved, float x, float y);  // without a current point: nothing
  void rect_subpath(float x, float y, float w, float h);
  void close_subpath();
};

}  // namespace quorvel::text::extract
