// What the renders of one document share: fonts loaded for drawing, keyed
// by font object, substitute-face source and fonts mode, and the parsed
// ICC colour spaces. Every render of the document's pages, on any thread,
// reads and fills the same cache.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/object.h"
#include "render/color/color.h"
#include "render/font/glyph_font.h"
#include "render/font/substitute.h"

namespace quorvel::render {

// Where substitute faces come from: nowhere, a directory of font files, or
// a source that carries no data of its own.
struct FontSource {
  struct None {};
  struct Directory {
    std::string path;
  };
  struct Other {};
  std::variant<None, Directory, Other> v = None{};

  const std::string* directory() const {
    const auto* d = std::get_if<Directory>(&v);
    return d ? &d->path : nullptr;
  }
};

// Same kind, and for directories the same bytes or the same path
// components (repeated and trailing separators and "." do not count).
bool same_source(const FontSource& a, const FontSource& b);

struct FontKey {
  FontSource source;
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  std::uint8_t mode = 0;

  bool operator==(const FontKey& o) const {
    return num == o.num && gen == o.gen && mode == o.mode && same_source(source, o.source);
  }
};

struct FontKeyHash {
  std::size_t operator()(const FontKey& key) const;
};

// A loaded face in the glyph caches: the font object it came from, or a
// process-unique number for a font given directly in the resources.
struct FaceId {
  std::variant<core::ObjRef, std::uint64_t> v;
  bool operator==(const FaceId&) const = default;
};

// Local face numbers: never reused within the process.
std::uint64_t next_local_face();

// A drawing font as Tf selects it.
struct FontEntry {
  std::shared_ptr<const glyph::GlyphFont> font;
  std::shared_ptr<const std::string> name;  // /BaseFont, else the resource name
  std::shared_ptr<const glyph::GlyphFallback> fallback;
  FaceId face;
};

// None records a font that did not load; it is remembered like a success.
using OptionalFont = std::optional<FontEntry>;

class RenderCache {
 public:
  RenderCache() : icc_(std::make_shared<IccCache>()) {}

  // A render's right to load one key that is not stored yet. Renders that
  // miss the same key meanwhile wait for its value instead of parsing the
  // same font again; letting the claim go without storing wakes them to
  // load it themselves.
  class Claim {
   public:
    Claim() = default;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }
    void release();

   private:
    friend class RenderCache;
    RenderCache* cache_ = nullptr;
    FontKey key_;
  };

  // None when the key is not stored.
  std::optional<OptionalFont> font(const FontKey& key) const;
  // The stored value, waiting first while another claim holds the key;
  // none when the key is not stored, and `claim` (its earlier key let go
  // first) then holds this key until the value is stored or the claim ends.
  std::optional<OptionalFont> font_or_claim(const FontKey& key, Claim& claim);
  // The first stored value for a key wins.
  void store(const FontKey& key, OptionalFont value);
  std::size_t font_count() const;
  // Renders waiting for a key another render is loading.
  std::size_t waiting() const;

  const std::shared_ptr<IccCache>& icc() const { return icc_; }

 private:
  // Held for one lookup or insertion, never while a font loads.
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::unordered_map<FontKey, OptionalFont, FontKeyHash> fonts_;
  std::unordered_set<FontKey, FontKeyHash> loading_;
  std::size_t waiting_ = 0;
  std::shared_ptr<IccCache> icc_;
};

}  // namespace quorvel::render
