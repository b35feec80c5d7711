// Incremental updates over a hostile base: the metadata merge (with the
// base's XMP packet edited in place), pages turned and a watermark placed.
// The first byte picks the edits; with its top bit the next bytes are also
// a packet refreshed on its own. An update that is built must begin with
// the base bytes and load again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "write/update.h"
#include "write/watermark.h"
#include "write/xmp.h"

using namespace quorvel;

namespace {

write::pdf::Metadata metadata(uint8_t mode) {
  write::pdf::Metadata m;
  m.title = "T\xC3\xA9 <&> \x01\"";
  if (mode & 2) m.author = "A ]]> --";
  if (mode & 4) m.keywords = "";
  m.producer = "p";
  return m;
}

void reloads(const core::ByteVec& out, core::ByteSpan base) {
  if (out.size() < base.size() || !std::equal(base.begin(), base.end(), out.begin())) __builtin_trap();
  auto again = core::Document::load_with_password(core::Bytes(out), "");
  if (!again) __builtin_trap();
  (void)again->page_count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  core::ByteSpan rest(data + 1, size - 1);
  if (mode & 0x80) {
    const size_t cut = std::min<size_t>(rest.size(), static_cast<size_t>(rest[0]) * 16);
    std::string_view packet(reinterpret_cast<const char*>(rest.data()), cut);
    if (auto once = write::xmp::refresh(packet, metadata(mode))) {
      // What we wrote parses again.
      if (!write::xmp::refresh(*once, metadata(mode))) __builtin_trap();
    }
    rest = rest.subspan(cut);
  }
  auto base = core::Document::load_with_password(core::Bytes(core::ByteVec(rest.begin(), rest.end())), "");
  if (!base) return 0;
  const size_t pages = base->page_count();
  {
    auto u = write::update::Update::create(*base);
    if (u) {
      bool changed = false;
      if (mode & 1) changed = u->set_metadata(metadata(mode)).has_value();
      if (pages > 0 && (mode & 8)) {
        std::vector<size_t> which{0, pages - 1};
        changed = write::update::rotate_pages(*u, which, (mode & 16) ? 90 : -270).has_value() || changed;
      }
      if (changed) {
        if (auto out = u->bytes()) reloads(*out, rest);
      }
    }
  }
  if (mode & 32) {
    auto overlay = core::Document::load_with_password(core::Bytes(core::ByteVec(rest.begin(), rest.end())), "");
    if (overlay) {
      if (auto out = write::watermark_placed(*base, *overlay, (mode & 64) != 0)) reloads(*out, rest);
    }
  }
  return 0;
}
