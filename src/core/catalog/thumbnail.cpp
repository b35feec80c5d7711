/*
 * Describes a page's /Thumb stream without decoding it. thumbnail_with resolves the entry, gives
 * up unless it is a stream with both dimensions, then fills the optional fields from the stream's
 * dictionary.
 */
#include "core/catalog/thumbnail.h"

#include "core/immediate.h"

namespace quorvel::core {

namespace {

std::optional<uint32_t> direct_u32(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  if (!v) return std::nullopt;
  auto i = v->as_int();
  // The range test comes before the cast, which would otherwise wrap: -1 would become 4294967295.
  if (!i || *i < 0 || *i > 4294967295LL) return std::nullopt;
  return static_cast<uint32_t>(*i);
}

}  // namespace

std::optional<Thumbnail> thumbnail_with(ObjectSource& source, const Dict& page_dict) {
  const Object* entry = page_dict.get("Thumb");
  if (!entry) return std::nullopt;
  auto resolved = source.resolve(*entry);
  if (!resolved) return std::nullopt;
  Stream* stream = resolved->as_stream();
  if (!stream) return std::nullopt;
  Thumbnail t;
  const Dict& d = stream->dict;
  auto w = direct_u32(d, "Width");
  auto h = direct_u32(d, "Height");
  if (!w || !h) return std::nullopt;
  t.width = *w;
  t.height = *h;
  t.bits_per_component = direct_u32(d, "BitsPerComponent");
  if (const Object* cs = d.get("ColorSpace")) t.color_space = *cs;
  if (const Array* decode = d.get_array("Decode")) {
    std::vector<double> nums;
    for (const Object& e : *decode) {
      // Non-numbers are dropped, so the result can be shorter than the array, and empty when it
      // holds no number.
      if (auto n = e.as_number()) nums.push_back(*n);
    }
    t.decode = std::move(nums);
  }
  // Moved last, because d refers to the dictionary inside this stream.
  t.stream = std::move(*stream);
  return t;
}

std::optional<Thumbnail> thumbnail(Document& document, const PageRec& page) {
  Immediate source(document);
  return thumbnail_with(source, page.dict);
}

}  // namespace quorvel::core
