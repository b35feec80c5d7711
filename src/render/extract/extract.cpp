/*
 * Walks the operators of a page and of the forms it draws, and decodes the images met on the way.
 * extract_page_images_with keeps its own stack of Levels instead of recursing: a form pushes a
 * Level, and the Level beneath resumes when that one runs out of operators. Image XObjects and
 * inline images both go to collect_image, which page_thumbnail_with also uses for its single
 * picture. One Budget is shared by a whole walk, and once its exhausted flag is set the walk ends
 * with the images gathered so far.
 */
#include "render/extract/extract.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/catalog/thumbnail.h"
#include "core/content.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/stream_data.h"
#include "render/executor/executor.h"
#include "render/image/image.h"
#include "render/report.h"

namespace quorvel::render::extract {

namespace {

using SharedOps = std::shared_ptr<const std::vector<core::Op>>;

// One content stream being walked.
struct Level {
  SharedOps ops;
  std::vector<SharedDict> resources;
  std::size_t next = 0;
  std::uint32_t depth = 0;
  std::vector<core::ObjRef> open_forms;  // outermost first, this level's form last
};

// Data that could not be read and content that does not parse give the same none, so the walk
// passes over such a form and a page in that state yields an empty result.
std::optional<SharedOps> parsed(const core::Result<core::Bytes>& data) {
  if (!data) return std::nullopt;
  auto ops = core::parse_content(data->span());
  if (!ops) return std::nullopt;
  return std::make_shared<const std::vector<core::Op>>(std::move(*ops));
}

}  // namespace

void collect_image(core::ObjectSource& source, const core::Stream& image, std::span<const SharedDict> resources,
                   IccCache& icc, std::vector<Pixmap>& out, Budget& budget, executor::ImageCache* cache,
                   std::optional<core::ObjRef> ref) {
  if (budget.exhausted) return;
  // The flag goes up only when one more image is met after the limit is reached, so a page with
  // exactly kMaxImages images is not reported as cut short.
  if (out.size() >= kMaxImages) {
    budget.exhausted = true;
    return;
  }
  auto data = cache ? cache->stream_data(source, image, ref) : source.stream_data(image);
  if (!data) return;
  const std::optional<core::Object> cs = image_colorspace(source, image.dict, resources);
  const ImageMeta meta = ImageMeta::read_with(source, image.dict, cs ? &*cs : nullptr, &icc);
  // A stencil only lets the current fill colour through its shape, so it has no colours of its own
  // to extract.
  if (meta.image_mask) return;
  // Sizes are checked before anything is decoded: pixel_size keeps both
  // sides and their product within the image caps.
  const auto size = pixel_size(meta);
  if (!size) return;
  // Four bytes a pixel, so 1000 by 500 needs 2,000,000. This is tested before decoding; the budget
  // is charged further down, and only for a picture that is kept.
  const std::uint64_t bytes = size->first * size->second * 4;
  if (budget.bytes + bytes > kMaxImageBytes) {
    budget.exhausted = true;
    return;
  }
  // Whole pictures only: samples that stop short of the claimed size give no
  // image rather than a padded one (the codecs judge their own data).
  if (!meta.dct && !meta.jpx) {
    // Rows are padded to whole bytes. Ten pixels of one 1-bit component take 10 bits, and (10 + 7)
    // / 8 gives 2 bytes a row; with three 8-bit components the row is 240 bits, or 30 bytes.
    const std::uint64_t row_bits = size->first * sample_components(meta.color_space ? *meta.color_space
                                                                                    : ColorSpace{ColorSpace::DeviceGray{}}) *
                                   effective_bits(meta);
    if (data->size() < (row_bits + 7) / 8 * size->second) return;
  }
  RenderReport ignored;
  const std::optional<executor::MaskPlane> alpha =
      executor::image_alpha_mask(source, image.dict, *data, meta, &icc, ignored, cache);
  std::optional<Pixmap> pixmap = decode_native(meta, *data, alpha ? alpha->alpha.get() : nullptr);
  if (!pixmap) return;
  budget.bytes += pixmap->data.size();
  out.push_back(std::move(*pixmap));
}

ExtractedImages extract_page_images_with(core::ObjectSource& source, const core::PageRec& page) {
  ExtractedImages result;
  std::optional<SharedOps> page_ops = parsed(core::page_content_with(source, page));
  if (!page_ops) return result;
  IccCache icc;
  Budget budget;
  // An image or mask placed many times is read and decoded once.
  executor::ImageCache cache;
  std::vector<Level> stack;
  stack.push_back(Level{std::move(*page_ops), {std::make_shared<const core::Dict>(page.resources)}, 0, 0});
  while (!stack.empty() && !budget.exhausted) {
    Level& top = stack.back();
    if (top.next >= top.ops->size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before the operator is handled, so a Level resumes after the form it
    // drew and does not enter it again.
    const core::Op& op = (*top.ops)[top.next++];
    if (op.kind == core::OpKind::InlineImage) {
      const core::ImageParams& p = op.image();
      collect_image(source, core::Stream{p.dict, core::Bytes::copy_of(p.data)}, top.resources, icc, result.images,
                    budget, &cache);
      continue;
    }
    if (op.kind != core::OpKind::XObject) continue;
    std::optional<core::ObjRef> ref;
    std::optional<core::Object> found = find_res(source, top.resources, "XObject", op.name().view(), &ref);
    const core::Stream* stream = found ? found->as_stream() : nullptr;
    if (!stream) continue;
    std::optional<core::Object> subtype;
    if (const core::Object* s = stream->dict.get("Subtype")) {
      if (auto r = source.resolve(*s)) subtype = std::move(*r);
    }
    if (!subtype) continue;
    if (subtype->is_name("Image")) {
      collect_image(source, *stream, top.resources, icc, result.images, budget, &cache, ref);
      continue;
    }
    // The page is depth 0, so a form at depth kMaxFormDepth is still walked but the forms it draws
    // are passed over. That does not count as cutting the walk short.
    if (!subtype->is_name("Form") || top.depth >= kMaxFormDepth) continue;
    // A form already open on this chain would only repeat its own images.
    if (ref && std::find(top.open_forms.begin(), top.open_forms.end(), *ref) != top.open_forms.end()) continue;
    if (budget.forms == kMaxFormsEntered) {
      budget.exhausted = true;
      break;
    }
    // Counted before the content is read, so a form that fails to parse uses up budget too.
    ++budget.forms;
    std::optional<SharedOps> form_ops = parsed(core::content_stream_data_with(source, *stream));
    if (!form_ops) continue;
    std::vector<SharedDict> chain;
    if (const core::Object* r = stream->dict.get("Resources")) {
      if (auto res = source.resolve(*r); res && res->as_dict()) {
        chain.push_back(std::make_shared<const core::Dict>(*res->as_dict()));
      }
    }
    // The form's own resources come first and its callers' after them, so a name the form lacks is
    // still found further out.
    chain.insert(chain.end(), top.resources.begin(), top.resources.end());
    const std::uint32_t depth = top.depth + 1;
    std::vector<core::ObjRef> open = top.open_forms;
    if (ref) open.push_back(*ref);
    // Pushing may reallocate the stack and leave top dangling, so everything taken from it is
    // gathered beforehand and the loop fetches it afresh.
    stack.push_back(Level{std::move(*form_ops), std::move(chain), 0, depth, std::move(open)});
  }
  result.cut_short = budget.exhausted;
  result.forms_entered = budget.forms;
  return result;
}

ExtractedImages extract_page_images(core::Document& document, const core::PageRec& page) {
  core::Immediate source(document);
  return extract_page_images_with(source, page);
}

std::optional<Pixmap> page_thumbnail_with(core::ObjectSource& source, const core::PageRec& page) {
  std::optional<core::Thumbnail> thumb = core::thumbnail_with(source, page.dict);
  if (!thumb) return std::nullopt;
  IccCache icc;
  Budget budget;
  std::vector<Pixmap> out;
  const SharedDict resources[] = {std::make_shared<const core::Dict>(page.resources)};
  // collect_image appends at most one picture, so out holds either the thumbnail or nothing.
  collect_image(source, thumb->stream, resources, icc, out, budget);
  if (out.empty()) return std::nullopt;
  return std::move(out.front());
}

std::optional<Pixmap> page_thumbnail(core::Document& document, const core::PageRec& page) {
  core::Immediate source(document);
  return page_thumbnail_with(source, page);
}

}  // namespace quorvel::render::extract
