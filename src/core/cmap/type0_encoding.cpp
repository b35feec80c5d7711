/*
 * Turns a font's /Encoding entry into a character map, a writing direction and a flag for whether
 * it was understood. A name goes to the predefined maps; a stream is followed through /UseCMap
 * into a chain, which is parsed from the far end back so that each map finds its parent already
 * built.
 */
#include "core/cmap/type0_encoding.h"

#include <vector>

#include "core/cmap/predefined.h"

namespace quorvel::core::cmap {
namespace {

// An embedded chain of more streams than this is cut: the last ones are
// never read.
constexpr size_t kMaxStreams = 4;

struct ChainLink {
  Bytes program;
  std::optional<int64_t> wmode;
};

}  // namespace

std::optional<Object> rv(ObjectSource& source, const Dict& dict, std::string_view key) {
  const Object* v = dict.get(key);
  if (!v) return std::nullopt;
  auto resolved = source.resolve(*v);
  if (!resolved || resolved->is_null()) return std::nullopt;
  return std::move(*resolved);
}

Type0Encoding embedded_cmap(ObjectSource& source, const Stream& font_stream) {
  std::vector<ChainLink> chain;
  SharedCmap base;
  std::optional<Object> next_holder;
  const Stream* stream = &font_stream;
  for (;;) {
    auto data = source.stream_data(*stream);
    if (!data) return {};
    ChainLink link{std::move(*data), std::nullopt};
    if (auto w = rv(source, stream->dict, "WMode")) link.wmode = w->as_int();
    chain.push_back(std::move(link));
    auto use = rv(source, stream->dict, "UseCMap");
    if (!use) break;
    if (const Name* n = use->as_name()) {
      base = predefined(n->view());
      break;
    }
    if (!use->as_stream() || chain.size() >= kMaxStreams) break;
    // `stream` points into the holder, so the object must be moved there before the pointer is
    // taken, and stay until the next round has read its dictionary.
    next_holder = std::move(use);
    stream = next_holder->as_stream();
  }

  CmapResolver resolve = [](std::string_view name) { return predefined(name); };
  SharedCmap built = std::move(base);
  // The last stream is built first, on the named base if there is one, and the font's own stream
  // last.
  for (size_t i = chain.size(); i-- > 0;) {
    CidCmap m = CidCmap::parse_with(chain[i].program, std::move(built), resolve);
    // A /WMode in the stream dictionary overrides what parsing set; values other than 1 mean
    // horizontal.
    if (chain[i].wmode) m.set_vertical(*chain[i].wmode == 1);
    built = std::make_shared<const CidCmap>(std::move(m));
  }
  // Codespaces and notdef ranges alone map nothing.
  if (!built || (built->single_count() == 0 && built->cid_ranges().empty() && !built->parent())) return {};
  return Type0Encoding{built, built->vertical(), true};
}

Type0Encoding type0_encoding(ObjectSource& source, const Dict& font) {
  auto enc = rv(source, font, "Encoding");
  if (!enc) return {};
  if (const Name* n = enc->as_name()) {
    std::string_view name = n->view();
    if (name == "Identity-H") return {nullptr, false, true};
    if (name == "Identity-V") return {nullptr, true, true};
    if (SharedCmap m = predefined(name)) return {m, m->vertical(), true};
    // An unknown name still yields a writing direction from its suffix.
    return {nullptr, name.ends_with("-V"), false};
  }
  if (const Stream* s = enc->as_stream()) return embedded_cmap(source, *s);
  return {};
}

}  // namespace quorvel::core::cmap
