// Images to embed: a JPEG passed through for DCTDecode after a walk of its
// markers up to the frame header; a PNG whose compressed rows PDF reads
// directly passed through as Flate data with PNG predictors; any other PNG
// decoded to 8-bit samples with its alpha split off as a soft mask.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "core/bytes.h"
#include "core/object.h"
#include "write/error.h"

namespace quorvel::write {

struct JpegImage {
  bool gray = false;
  core::Bytes data;  // the whole file, unchanged
};
struct PngImage {
  enum class Color : uint8_t { Gray, Rgb, Indexed };
  uint8_t bit_depth = 8;
  Color color = Color::Gray;
  core::Bytes palette;  // RGB triples of an indexed image
  core::Bytes data;     // the IDAT payloads: one zlib stream of filtered rows
};
struct PixelImage {
  bool rgb = false;
  std::optional<core::Bytes> alpha;
  core::Bytes samples;  // 8 bits a component, rows top to bottom
};

struct ImageData {
  using Jpeg = JpegImage;
  using Png = PngImage;
  using Pixels = PixelImage;

  std::variant<Jpeg, Png, Pixels> kind;
  uint32_t width = 0;
  uint32_t height = 0;

  // Sniffed by content: the PNG signature, else FF D8, else refused.
  static Result<ImageData> decode(core::Bytes bytes);
  static Result<ImageData> png(core::Bytes bytes);
  static Result<ImageData> jpeg(core::Bytes bytes);
  // << /Type /XObject /Subtype /Image /Width w /Height h >>
  static core::Dict base_dict(uint32_t width, uint32_t height);
};

// The frame header whose length field starts at p.
Result<ImageData> sniff_sof(const core::Bytes& bytes, size_t p);

// Colour samples and alpha samples of interleaved pixels with c colour
// components and one alpha; a trailing partial pixel is dropped.
std::pair<core::ByteVec, core::ByteVec> split_alpha(core::ByteSpan samples, size_t c);

// Decoded PNG output larger than this is refused before anything is allocated.
inline constexpr uint64_t kMaxDecodedImageBytes = 256ull << 20;

// An image file above this is refused before it is read: an image within
// the decoded limit needs no more (PNG's filter bytes at most double one-byte
// rows, and stored deflate blocks add 5 bytes per 65,535).
inline constexpr uint64_t kMaxImageFileBytes = 2 * kMaxDecodedImageBytes;
// The bytes an image file needs before it is read whole.
inline constexpr size_t kImageHeadBytes = 8;

// What a file's first bytes and its size tell before it is read whole: a
// PNG or JPEG signature (else the error decode gives), and at most
// kMaxImageFileBytes.
Result<void> check_image_file(core::ByteSpan head, uint64_t size);

}  // namespace quorvel::write
