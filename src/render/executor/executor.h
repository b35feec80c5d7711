// The content-stream executor: one per page render. It owns the canvas, the
// report and every per-render cache, and runs content as a stack of frames
// (the page, then each form, group, soft mask, pattern cell and Type 3 glyph
// that content opens), never by recursion.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/content.h"
#include "core/document.h"
#include "core/geom.h"
#include "core/hash.h"
#include "core/object.h"
#include "core/oc.h"
#include "core/source.h"
#include "render/color/color.h"
#include "render/color/shading.h"
#include "render/executor/glyph_spans.h"
#include "render/executor/image_cache.h"
#include "render/font/substitute.h"
#include "render/font/type3.h"
#include "render/image/image.h"
#include "render/raster/canvas.h"
#include "render/raster/coverage.h"
#include "render/raster/path.h"
#include "render/raster/pixmap.h"
#include "render/raster/stroke.h"
#include "render/render_cache.h"
#include "render/report.h"

namespace quorvel::render::executor {

using core::Matrix;
using SharedMask = std::shared_ptr<const raster::Mask>;
using SharedOps = std::shared_ptr<const std::vector<core::Op>>;
using SharedDict = std::shared_ptr<const core::Dict>;

// Deeper frames are refused by the frame openers, not by the loop.
inline constexpr std::uint32_t kMaxDepth = 16;
// q beyond this many saved states is ignored.
inline constexpr std::size_t kMaxSaved = 64;
inline constexpr std::size_t kMaxClipCache = 256;
inline constexpr std::size_t kMaxContentCache = 1024;
inline constexpr std::size_t kMaxPatternCache = 256;
inline constexpr std::size_t kMaxFormCache = 256;
inline constexpr std::uint64_t kMaxTileCopies = 65536;

// Per-render work budget. Depth bounds recursion, not work: a form that
// draws itself three times would open 3^16 frames. The busiest corpus page
// opens 6,894 frames and runs 43,204 operations.
inline constexpr std::uint64_t kMaxFrames = 100000;
inline constexpr std::uint64_t kMaxOperations = 2000000;
// Pixels of pattern-cell masks one render may rasterise: this many times
// the canvas (at least the floor), enough to tile any page with cells of
// every size but not to cover it with page-sized cells over and over.
inline constexpr std::uint64_t kCellMaskCanvases = 32;
inline constexpr std::uint64_t kMinCellMaskPixels = std::uint64_t{1} << 24;
// Bytes of group and soft-mask canvases alive at once, besides the page's.
inline constexpr std::uint64_t kMaxLiveCanvasBytes = std::uint64_t{512} << 20;

// Tests set this to give every group a page-sized canvas, to compare with
// the canvases bounded to the rows of the group's clip. Read per render.
inline std::atomic<bool> full_group_canvases{false};

struct TextParams {
  std::optional<FontEntry> font;
  std::shared_ptr<const type3::Type3Font> type3;
  // In "full" mode, the name of a font Tf selected but could not load; text
  // shown with it is reported as missing glyphs.
  std::shared_ptr<const std::string> unloaded;
  // Outside "full" mode, why a font Tf selected but could not load paints
  // nothing: text shown with it is counted under that reason.
  std::shared_ptr<const std::string> undrawn;
  float size = 0.0f;
  float char_spacing = 0.0f;
  float word_spacing = 0.0f;
  float horizontal_scale = 1.0f;
  float leading = 0.0f;
  float rise = 0.0f;
};

struct GState {
  std::vector<float> dash;
  std::optional<std::string> fill_pattern;
  std::optional<std::string> stroke_pattern;
  TextParams text;
  ColorSpace fill_space{ColorSpace::DeviceGray{}};
  ColorSpace stroke_space{ColorSpace::DeviceGray{}};
  Matrix ctm;
  SharedMask soft_mask;
  SharedMask clip;
  std::array<float, 3> fill_rgb{0.0f, 0.0f, 0.0f};
  std::array<float, 3> stroke_rgb{0.0f, 0.0f, 0.0f};
  float line_width = 1.0f;
  float miter_limit = 10.0f;
  float dash_phase = 0.0f;
  float fill_alpha = 1.0f;
  float stroke_alpha = 1.0f;
  std::uint32_t render_mode = 0;
  bool fill_is_pattern = false;
  bool stroke_is_pattern = false;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  raster::BlendMode blend_mode = raster::BlendMode::Normal;

  // The page frame's state: every default, the page-to-canvas matrix.
  static GState initial(const Matrix& ctm) {
    GState g;
    g.ctm = ctm;
    return g;
  }
};

struct FrameKind {
  struct Plain {};
  struct ColourLocked {
    bool previous = false;
  };
  struct SoftMask {
    std::optional<Pixmap> saved;
    std::optional<std::array<std::uint8_t, 256>> transfer;
    std::array<std::uint8_t, 4> backdrop{0, 0, 0, 0};
    bool luminosity = false;
  };
  struct Group {
    std::optional<Pixmap> saved;
    SharedMask soft_mask;
    SharedMask clip;
    float alpha = 1.0f;
    bool isolated = false;
    raster::BlendMode blend = raster::BlendMode::Normal;
  };
  std::variant<Plain, ColourLocked, SoftMask, Group> v = Plain{};
};

// One Type 3 glyph waiting for its procedure to run.
struct Type3Glyph {
  core::Object procedure;
  Matrix matrix;
};

// A frame's /DefaultGray, /DefaultRGB and /DefaultCMYK, looked up once.
struct DefaultSpaces {
  std::optional<ColorSpace> gray, rgb, cmyk;
};

// A tiling pattern as loaded: shared by the cache, paints and cell frames.
struct TilingPattern {
  SharedOps ops;
  SharedDict resources;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the cell box, normalised
  float x_step = 0, y_step = 0;
  bool uncoloured = false;
};

struct CachedPattern {
  Matrix matrix;  // the pattern's own /Matrix
  std::shared_ptr<const Shading> shading;  // one of the two
  std::shared_ptr<const TilingPattern> tiling;
};

// A resolved pattern: the pattern and the matrix from pattern space to device.
struct PatternPaint {
  Matrix matrix;
  std::shared_ptr<const Shading> shading;
  std::shared_ptr<const TilingPattern> tiling;
};

// The copies of a tiling pattern's cell that a paint needs, planned one
// copy at a time as the previous one ends: rows j, columns i, ascending.
struct TilePlan {
  std::shared_ptr<const TilingPattern> pattern;
  Matrix matrix;
  SharedMask area;
  std::shared_ptr<const GState> painting;    // the painter's state
  std::vector<SharedDict> resources;             // the pattern's, then the painter's
  std::int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;  // inclusive
  std::int64_t i = 0, j = 0;                    // the next copy
  std::uint32_t depth = 0;                      // the painter's
  bool colour_lock = false;                     // the executor's flag at planning
  std::array<float, 3> colour{0.0f, 0.0f, 0.0f};  // an uncoloured pattern's colour
};

// A form's /Group as far as rendering reads it.
struct GroupAttributes {
  bool transparency = false;  // /S /Transparency
  bool isolated = false;
  bool knockout = false;
};

// The forms open on a frame's chain, innermost first: a form met again on
// its own chain would only draw itself until the nesting limit.
struct OpenForm {
  core::ObjRef ref;
  std::shared_ptr<const OpenForm> outer;
};
using OpenForms = std::shared_ptr<const OpenForm>;

bool is_open(const OpenForms& chain, const core::ObjRef& ref);

// What a form XObject holds for its frames, read once.
struct FormInfo {
  std::optional<core::ObjRef> ref;  // the object it was read from, when known
  SharedOps ops;
  std::optional<Matrix> matrix;
  std::optional<std::array<float, 4>> bbox;
  SharedDict resources;
  GroupAttributes group;
  std::optional<core::Object> oc;  // /OC as written
};

// A pending clip rule set by W or W*.
enum class PendingClip : std::uint8_t { NonZero = 0, EvenOdd = 1, None = 2 };

// Fill rule of a painting operator; None paints no fill.
enum class FillRule : std::uint8_t { None, NonZero, EvenOdd };

struct Frame {
  std::vector<SharedDict> resources;  // innermost first
  GState gstate;
  std::vector<GState> saved;
  std::vector<Type3Glyph> glyphs;  // taken from `next_glyph` on
  std::size_t next_glyph = 0;
  std::vector<TilePlan> tiles;  // pattern cells still to run, from `next_plan` on
  std::size_t next_plan = 0;
  std::vector<bool> hidden;
  std::size_t hidden_count = 0;  // entries of `hidden` that are true
  std::optional<path::PathBuilder> path;
  std::optional<std::vector<path::Subpath>> text_clip;
  FrameKind kind;
  std::optional<DefaultSpaces> default_spaces;
  SharedOps ops;
  std::unordered_map<std::string, OptionalFont, core::FxHash, std::equal_to<>> fonts;
  std::size_t pc = 0;
  Matrix text_matrix;
  Matrix line_matrix;
  std::unique_ptr<Frame> soft_mask_frame;
  std::shared_ptr<const type3::Type3Font> type3_font;
  Matrix base_matrix;
  OpenForms open_forms;  // this frame's form, if it is one, and those it runs in
  std::uint32_t depth = 0;
  bool in_text = false;
  PendingClip pending_clip = PendingClip::None;

  bool is_hidden() const { return hidden_count != 0; }
  bool has_pending_work() const {
    return soft_mask_frame || next_plan < tiles.size() || next_glyph < glyphs.size();
  }
};

// The exact device geometry of a clip path and its rule.
struct ClipKey {
  bool even_odd = false;
  std::vector<std::uint32_t> words;  // per subpath: closed, point count, then x and y bits

  static ClipKey make(std::span<const path::Subpath> subpaths, bool even_odd);
  bool operator==(const ClipKey&) const = default;
};

struct ClipKeyHash {
  std::size_t operator()(const ClipKey& key) const;
};

// A glyph placed on the canvas: its outline relative to the device origin.
struct PlacedGlyph {
  FaceId face;
  std::uint8_t source = 0;  // 0 the font's own program, 1 its substitute fallback
  std::uint16_t gid = 0;
  const std::vector<path::Subpath>* outline = nullptr;
  const raster::EdgeSet* edges = nullptr;  // the outline's edges at the origin, when built
  Matrix transform;  // glyph units to device space, no translation
  float x = 0.0f, y = 0.0f;
  // For a fill: the span cache's key and its entry, none when it has none
  // and counts no more keys.
  SpanKey key;
  SpanEntry* entry = nullptr;
  GlyphPlace place;  // where a fill's coverage goes, set with `key`
};

// How the glyphs of one string are painted.
struct GlyphPaint {
  bool fill = false;
  bool stroke = false;
  raster::Colour fill_colour{};
  const raster::Mask* mask = nullptr;               // clip and soft mask combined
  std::vector<path::Subpath>* text_clip = nullptr;  // collecting outlines, when present
};

// Plans one string of a Type 3 font: the glyphs to run, each with its glyph
// space to device matrix, and the text matrix advanced in place.
std::vector<Type3Glyph> type3_glyph_plan(const TextParams& text, Matrix& text_matrix, const type3::Type3Font& font,
                                         core::ByteSpan bytes, const Matrix& ctm, bool paint);

// Everything one render is given.
struct ExecutorInit {
  core::ObjectSource* source = nullptr;
  Pixmap canvas;
  std::unique_ptr<substitute::SubstituteProvider> substitutes;
  std::shared_ptr<const core::oc::OcState> oc;
  std::shared_ptr<RenderCache> render_cache;
  std::shared_ptr<IccCache> icc;
  FontSource font_source;
  glyph::FontsMode fonts_mode = glyph::FontsMode::AllEmbedded;
  bool exact = false;  // RenderOptions::exact
  // Working memory an earlier render handed back (its cells all zero).
  raster::RasterScratch scratch;
};

class Executor {
 public:
  explicit Executor(ExecutorInit init);

  // Runs the frame and everything it opens until the stack is empty.
  void run(Frame frame);

  // The frame a content stream starts in: no saved states, no path, the
  // state given, identity text matrices, the state's matrix as pattern space.
  static Frame fresh_frame(SharedOps ops, std::vector<SharedDict> resources, GState gstate, FrameKind kind,
                           std::uint32_t depth);

  // Paints the annotations' appearances above the page content.
  void paint_annotations(const core::PageRec& page, const Matrix& page_matrix);
  // The /N appearance an annotation's /AP selects (by /AS among states), or
  // none, with an entry when /AP is there but unusable.
  std::optional<std::pair<core::Stream, std::optional<core::ObjRef>>> normal_appearance(const core::Dict& annot);
  // The frame of one appearance: its /BBox mapped onto the annotation's
  // rectangle (a generated appearance comes without one), a fresh state.
  std::optional<Frame> appearance_frame(const core::Stream& appearance, std::optional<core::ObjRef> ref,
                                        const std::vector<SharedDict>& page_resources,
                                        const std::optional<std::array<float, 4>>& rect, const Matrix& page_matrix);

  // Path painting and clipping.
  void paint_frame(Frame& frame, bool close, bool stroke, FillRule fill);
  SharedMask rasterize_clip(std::span<const path::Subpath> subpaths, bool even_odd);
  void intersect_clip(GState& gstate, std::span<const path::Subpath> subpaths, bool even_odd);
  void translate_into_blit_scratch(std::span<const path::Subpath> subpaths, float dx, float dy);

  // effective_mask, remembered for the last clip and soft mask: content in a
  // soft-masked state paints through the same combination again and again.
  SharedMask effective(const GState& gs);

  // Colour operators, Do, inline images and marked content; a form XObject
  // comes back as the frame to run next.
  std::optional<Frame> run_color_or_misc(const core::Op& op, Frame& frame);
  // Text showing for Tj, TJ strings, ' and ".
  void show_text(Frame& frame, core::ByteSpan text);
  void report_unloaded_text(const Frame& frame, core::ByteSpan text);
  void report_undrawn_text(const Frame& frame, core::ByteSpan text);
  // Tf: the font selection into the text state.
  void select_font(Frame& frame, const core::Name& name);
  // The drawing font of a Tf operand, through the frame map and the shared cache.
  OptionalFont glyph_font(Frame& frame, std::string_view name);
  // A Type 3 font of a Tf operand, read afresh each time; none in "embedded-only".
  std::shared_ptr<const type3::Type3Font> type3_font(const Frame& frame, std::string_view name);
  // Paints one placed glyph: fill through the span cache, stroke, and the
  // outline added to the text clip when one is collecting.
  void paint_glyph(const PlacedGlyph& glyph, const GState& gs, const GlyphPaint& paint);
  // paint_glyph for a glyph of `font`: from captured spans when it can, else
  // with the font's outline (an empty one paints nothing).
  void paint_glyph_of(const glyph::GlyphFont& font, PlacedGlyph& glyph, const GState& gs, const GlyphPaint& paint);
  // The glyph's outline and edges at its transform; `kept` tells whether
  // the render keeps them for its later sightings.
  std::shared_ptr<const GlyphShape> glyph_shape(const glyph::GlyphFont& font, const PlacedGlyph& glyph, bool& kept);
  const GlyphSpans& glyph_spans() const { return glyph_spans_; }
  void apply_ext_gstate_op(const core::Name& name, Frame& frame);

  // Resources and colour spaces of the frame's chain.
  std::optional<core::Object> find_res(const Frame& frame, std::string_view category, std::string_view name);
  // A cs / CS operand: the space and whether it is a pattern space.
  std::pair<ColorSpace, bool> resolve_colorspace(const Frame& frame, std::string_view name);
  // The frame's /DefaultGray, /DefaultRGB or /DefaultCMYK for a device space.
  ColorSpace device_or_default(Frame& frame, ColorSpace space);
  std::optional<ColorSpace> default_space(const Frame& frame, std::string_view name, std::uint64_t n);
  std::optional<std::pair<core::Object, ColorSpace>> default_space_entry(const Frame& frame, std::string_view name,
                                                                         std::uint64_t n);
  std::optional<core::Object> image_colorspace(const Frame& frame, const core::Dict& image);
  // Draws one image with its masks; what cannot be drawn is reported.
  // `ref`, when the image came by reference, keys the render's image cache.
  void blit_image(Frame& frame, const core::Dict& image, const core::Bytes& data, const core::Object* colour_space,
                  const GState& gs, std::optional<core::ObjRef> ref = std::nullopt);
  // A form XObject's frame, or none with the reason in the report. `ref`,
  // when the form came by reference, keys the parsed-content cache.
  // `open` is the caller's chain of open forms: a form already on it is
  // refused like one past the nesting limit.
  std::optional<Frame> form_frame(const core::Stream& form, const GState& gs, const std::vector<SharedDict>& resources,
                                  std::uint32_t depth, std::optional<core::ObjRef> ref = std::nullopt,
                                  const OpenForms& open = nullptr);
  // /Group: a transparency group's kind, taking the state's opacity, blend
  // mode and soft mask for the compositing.
  FrameKind group_kind(const core::Dict& stream_dict, GState& gs);
  FrameKind group_kind(const GroupAttributes& group, GState& gs);
  GroupAttributes read_group(const core::Dict& stream_dict);
  // A form's summary, from the render's cache when it came by reference;
  // none (with the reason reported) when its content cannot be read.
  std::shared_ptr<const FormInfo> form_info(const core::Stream& form, std::optional<core::ObjRef> ref,
                                            ContentKind kind = ContentKind::FormXObject);
  std::optional<Frame> form_frame(const FormInfo& info, const GState& gs, const std::vector<SharedDict>& resources,
                                  std::uint32_t depth, const OpenForms& open = nullptr);
  bool group_flag(const core::Dict& group, std::string_view key);
  // Counts one frame against the per-render budget; false (and one report
  // entry of `kind` the first time) once the budget is spent.
  bool admit_frame(ContentKind kind);

  // Patterns and shadings.
  std::optional<PatternPaint> resolve_pattern(const std::optional<std::string>& name,
                                              const std::vector<SharedDict>& resources, const Matrix& base);
  // `colour` is the colour given with the pattern: the fill colour for a
  // fill, the stroke colour for a stroke.
  std::optional<TilePlan> plan_tiles(std::span<const path::Subpath> subpaths, bool even_odd,
                                     std::shared_ptr<const TilingPattern> pattern, const Matrix& matrix,
                                     const GState& gs, const std::vector<SharedDict>& resources, std::uint32_t depth,
                                     const std::array<float, 3>& colour);
  // The plan's next copy that has pixels, or none when the plan is spent.
  std::optional<Frame> next_tile(TilePlan& plan);
  void paint_shading_through(std::span<const path::Subpath> subpaths, bool even_odd, const Shading& shading,
                             const Matrix& matrix, const GState& gs, float alpha);
  void paint_shading_op(const core::Name& name, Frame& frame);

  // One operation of the current frame; a form XObject comes back as the
  // frame to run next.
  std::optional<Frame> step(const core::Op& op, Frame& frame);

  Pixmap take_canvas() && { return std::move(canvas_); }
  raster::RasterScratch take_scratch() && { return std::move(raster_scratch_); }
  RenderReport take_report() && { return std::move(report_); }
  RenderReport& report() { return report_; }
  const Pixmap& canvas() const { return canvas_; }
  std::size_t clip_cache_size() const { return clip_cache_.size(); }
  std::uint64_t frames_opened() const { return frames_opened_; }
  std::uint64_t operations_run() const { return operations_run_; }
  std::uint64_t annotations_painted() const { return annotations_painted_; }
  std::uint64_t cell_mask_pixels() const { return cell_mask_pixels_; }
  std::uint64_t clip_rasterizations() const { return clip_rasterizations_; }
  const std::vector<path::Subpath>& blit_scratch() const { return blit_scratch_; }

 private:
  // False when the frame must not run (its canvas could not be had).
  bool start_frame(Frame& frame);
  void soft_mask_group(Frame& frame, const core::Dict& smask);
  std::optional<Pixmap> group_canvas(std::uint32_t width, std::uint32_t height, std::uint8_t fill, ContentKind kind);
  void release_canvas(const Pixmap& canvas);
  std::optional<std::pair<CachedPattern, bool>> load_pattern(const core::Object& object, const Matrix& base,
                                                              Matrix& paint);
  void end_frame(Frame& frame, std::vector<Frame>& stack);
  bool serve_pending(Frame& frame, std::vector<Frame>& stack);
  std::optional<Frame> glyph_frame(Frame& frame, const Type3Glyph& glyph);
  void show_adjusted(Frame& frame, const std::vector<core::TextItem>& items);
  void set_device_colour(Frame& frame, bool stroke, ColorSpace device, std::span<const float> components);
  std::optional<Frame> do_xobject(Frame& frame, std::string_view name);
  // The cached form a Do names, found without copying any dictionary; none
  // when the name's entry is not a form this render has read.
  std::shared_ptr<const FormInfo> cached_form(const Frame& frame, std::string_view name);
  void draw_inline_image(Frame& frame, const core::ImageParams& image);
  void paint_path(std::span<const path::Subpath> subpaths, bool even_odd, const GState& gs, bool stroke_paint,
                  const raster::Mask* mask);

  Pixmap canvas_;
  std::uint32_t page_height_ = 0;  // rows of the page canvas; group canvases may hold fewer
  bool full_group_canvases_ = false;
  std::vector<path::Subpath> blit_scratch_;
  raster::RasterScratch raster_scratch_;
  RenderReport report_;
  FontSource font_source_;
  core::ObjectSource& source_;
  std::shared_ptr<IccCache> icc_;
  std::unordered_map<ClipKey, SharedMask, ClipKeyHash> clip_cache_;
  std::unordered_map<core::ObjRef, SharedOps, core::ObjRefHash> content_cache_;
  std::unique_ptr<substitute::SubstituteProvider> substitutes_;
  std::shared_ptr<const core::oc::OcState> oc_;
  std::shared_ptr<RenderCache> render_cache_;
  std::vector<path::Subpath> stroke_scratch_;
  GlyphSpans glyph_spans_;
  ImageCache images_;
  std::unordered_map<core::ObjRef, CachedPattern, core::ObjRefHash> pattern_cache_;
  std::unordered_map<core::ObjRef, std::shared_ptr<const FormInfo>, core::ObjRefHash> form_cache_;
  SharedMask memo_clip_, memo_soft_, memo_mask_;
  std::uint64_t clip_rasterizations_ = 0;
  std::uint64_t frames_opened_ = 0;
  std::uint64_t operations_run_ = 0;
  std::uint64_t annotations_painted_ = 0;
  std::uint64_t curve_budget_ = path::kCurvePointBudget;
  std::uint64_t dash_budget_ = stroke::kRenderDashBoundaries;
  std::uint64_t cell_mask_pixels_ = 0;
  std::uint64_t live_canvas_bytes_ = 0;
  bool budget_spent_ = false;
  bool cells_spent_ = false;
  bool colour_lock_ = false;
  glyph::FontsMode fonts_mode_ = glyph::FontsMode::AllEmbedded;
  bool exact_ = false;
};

// The mask every paint of a state goes through: clip and soft mask combined.
SharedMask effective_mask(const GState& gstate);
// The state's pen as the stroker takes it; unknown caps and joins read as 0.
stroke::StrokeStyle style_of(const GState& gs);
// Two masks intersected (either may be none, meaning unmasked).
SharedMask meet(const SharedMask& a, const SharedMask& b);

// The packed paint colour: channels rounded from 0..1, alpha 0 for a
// Separation /None space (such paint leaves no mark).
raster::Colour paint_colour(const std::array<float, 3>& rgb, const ColorSpace& space);

// A 256-byte table from a transfer function list: identity without functions.
std::array<std::uint8_t, 256> transfer_lut(const Functions& functions);

bool finite_matrix(const Matrix& m);

// /BM: a name, or an array's first element when that is a name; none leaves
// the blend mode as it was.
std::optional<raster::BlendMode> blend_mode_entry(core::ObjectSource& source, const core::Object& value);

// An image's mask plane, shared with the image cache, and the matte a soft
// mask gives it in the masked image's colour space.
struct MaskPlane {
  std::shared_ptr<const ImageAlpha> alpha;
  std::optional<Rgb8> matte;
};

// An image's /SMask, or else its /Mask, as an alpha plane; drops go to the
// report under ContentKind::Mask. Mask objects are read and decoded once per
// cache.
std::optional<MaskPlane> image_alpha_mask(core::ObjectSource& source, const core::Dict& image,
                                          const core::Bytes& data, const ImageMeta& meta, IccCache* icc,
                                          RenderReport& report, ImageCache* cache = nullptr);

// The coverage of a finished soft-mask group: its luminosity or its alpha,
// through the transfer table when there is one.
raster::Mask mask_from_group(const Pixmap& group, bool luminosity, const std::array<std::uint8_t, 256>* transfer);

}  // namespace quorvel::render::executor
