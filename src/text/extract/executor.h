// Executor: interprets one page's content for text extraction. It follows
// the forms the page draws on a frame stack of its own (no recursion), keeps
// only the state text needs, and fills four output lists (spans, rulings,
// bands, image placements) and a report. It draws nothing and never fails.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/content.h"
#include "core/oc.h"
#include "core/source.h"
#include "core/structure.h"
#include "text/decorations/band.h"
#include "text/extract/fill_space.h"
#include "text/extract/font_cache.h"
#include "text/extract/report.h"
#include "text/extract/state.h"
#include "text/placed_image.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::text::extract {

// Whether marked-content identifiers are kept per span (structure-tree order).
enum class Marker : uint8_t { Ignored, Recorded };

// Each "Do" runs from a frame at depth 15 at most, and at most 4096 of them
// run per page: together they bound self-invoking and repeated forms.
inline constexpr uint64_t kMaxDoDepth = 15;
inline constexpr uint64_t kMaxXObjects = 4096;
inline constexpr size_t kMaxResCache = 4096;

class Executor {
 public:
  struct Options {
    std::shared_ptr<const Font> fallback_font;
    FontCache* font_cache = nullptr;
    const core::oc::OcState* oc_state = nullptr;
    const FillSpaces* fill_spaces = nullptr;
    Marker marker = Marker::Ignored;
  };

  Executor(core::ObjectSource& source, ExtractReport report, Options options);
  virtual ~Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Interprets the frame and every form it enters, to the end.
  void run(Frame first);

  // Outputs, read by the creator after run.
  std::vector<TextSpan> spans;
  std::vector<Ruling> rulings;
  std::vector<decorations::Band> bands;
  std::vector<PlacedImage> images;
  ExtractReport report;
  std::vector<std::optional<core::structure::MarkedContentId>> span_ids;  // Recorded only, parallel to spans

  // The lengths of the four outputs and of the held small boxes now, in
  // the order of a frame's rollback.
  std::array<uint64_t, 5> output_lengths() const;

  // The first resolved value of `name` in `category` along the chain; `ref`,
  // when given, is set to the entry's reference when it is one.
  std::optional<core::Object> find_res(const ResourceChain& chain, std::string_view category, std::string_view name,
                                       std::optional<core::ObjRef>* ref = nullptr);
  // A text string of a marked-content property list (a name under
  // /Properties, or an inline dictionary).
  std::optional<std::string> marked_text_string(const ResourceChain& chain, const core::Object& operand,
                                                std::string_view key);
  // The font a Tf name selects in this frame; never fails.
  std::shared_ptr<const Font> load_font(Frame& frame, std::string_view name);
  // Puts the frame that "Do" made on the stack above the current one, which
  // resumes after the Do once the form has ended.
  void enter_form(Frame form);
  // A form's /Matrix when it is six finite numbers.
  std::optional<core::Matrix> form_matrix(const core::Dict& form);
  // One placement of an image drawn under the state's CTM.
  void place_image(const core::Dict& image, const GState& gstate, bool inline_image);
  // /Width or /Height as a pixel count; 0 when unusable.
  uint32_t image_dimension(const core::Dict& image, std::string_view key);

  core::ObjectSource& source() { return source_; }
  const Font& fallback_font() const { return *options_.fallback_font; }
  bool recorded() const { return options_.marker == Marker::Recorded; }
  uint64_t xobjects_invoked() const { return xobjects_invoked_; }
  size_t res_cache_size() const { return res_cache_.size(); }

 protected:
  // One string operand shown; span emission.
  virtual void show(Frame& frame, const core::ByteVec& bytes) { emit(frame, bytes); }

 private:
  void dispatch(Frame& frame, const core::Op& op);
  void fail_frame(const Frame& frame);
  void ext_gstate_line_width(Frame& frame, std::string_view name);
  void set_fill_space(Frame& frame, std::string_view name);
  void set_fill_components(Frame& frame, const std::vector<float>& components);
  std::shared_ptr<const FillSpace> fill_space_for(const ResourceChain& chain, std::string_view name);
  void text_op(Frame& frame, const core::Op& op);
  void show_adjusted(Frame& frame, const std::vector<core::TextItem>& items);
  std::shared_ptr<const Font> font_from_entry(const core::Object& entry);
  // The shared cache's font, or null with `claim` holding the reference
  // for this run to load.
  std::shared_ptr<const Font> cached_font(Frame& frame, core::ObjRef ref, FontCache::Claim& claim);
  // Loads the frame's listed fonts that no run holds or is loading.
  void load_listed_fonts(Frame& frame);

  // Span emission; text marks, XObjects, marked content and paths.
  void emit(Frame& frame, const core::ByteVec& bytes);
  void do_xobject(Frame& frame, const core::Name& name);
  void inline_image(Frame& frame, const core::ImageParams& image);
  void begin_marked(Frame& frame, const core::Name& tag, const core::Object* props);
  void end_marked(Frame& frame);
  void path_op(Frame& frame, const core::Op& op);
  // Paints the frame's path for extraction: rulings and bands.
  void commit_rulings(Frame& frame, bool stroke, bool fill);
  // Adds the rulings of every held small stroked box that shares a corner
  // with another: a lone frame is a glyph-sized mark, boxes meeting at
  // their corners are the cells of a table.
  void settle_small_boxes();

  // A small stroked box held back: its device points (the fifth repeating
  // the first when the path closed itself), bounds and line width.
  struct SmallBox {
    std::array<core::Point, 5> points{};
    uint8_t count = 0;
    bool closed = false;
    float thickness = 0.0f;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  };
  std::vector<SmallBox> small_boxes_;

  core::ObjectSource& source_;
  Options options_;
  std::vector<Frame> stack_;
  std::optional<Frame> entering_;
  std::vector<float> glyph_scratch_;
  std::unordered_map<core::ObjRef, std::shared_ptr<const Font>, core::ObjRefHash> fonts_by_ref_;
  bool listed_fonts_loaded_ = false;
  struct ResKey {
    uintptr_t dict;
    uint8_t code;
    bool operator==(const ResKey&) const = default;
  };
  struct ResKeyHash {
    size_t operator()(const ResKey& k) const;
  };
  struct ResEntry {
    std::shared_ptr<const core::Dict> holder;  // keeps the identity taken
    std::shared_ptr<const core::Dict> sub;     // null: the category is absent or unusable
  };
  std::unordered_map<ResKey, ResEntry, ResKeyHash> res_cache_;
  std::unordered_map<core::ObjRef, std::shared_ptr<const FillSpace>, core::ObjRefHash> fill_spaces_by_ref_;
  uint64_t xobjects_invoked_ = 0;
};

// Every edge of the quadrilateral runs within 0.5 of an axis.
bool axis_aligned_edges(const core::Point (&p)[4]);

// Reverses the characters between a span's leading and trailing white
// space, with their glyph_x entries; returns how many were reversed.
size_t reversed_chars(TextSpan& span);

// The colour of a component list by its count: one gray, three RGB, four
// CMYK, each component clamped to 0..1 (a non-finite one counts as 0).
std::optional<Rgb> components_color(std::span<const float> components);
// One component clamped the same way.
float clamp_unit(float v);

}  // namespace quorvel::text::extract
