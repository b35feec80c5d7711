// The JPEG reader: the marker segments up to the first frame header
// (ISO/IEC 10918-1 B.1.1), then the rest of the file for at least one scan
// and the end of image. Entropy-coded data is only searched for the marker
// that ends it, never decoded.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "write/image.h"

namespace quorvel::write {
namespace {

std::string hex2(uint8_t b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

Error bad(std::string msg) { return Error::invalid_image(std::move(msg)); }

// The marker code after the FF at p and any fill bytes; p then points past
// it. None when the bytes end first.
std::optional<uint8_t> marker_at(core::ByteSpan b, size_t& p) {
  while (p < b.size() && b[p] == 0xFF) ++p;
  if (p >= b.size()) return std::nullopt;
  return b[p++];
}

// The end of the segment whose length field starts at p, or the error.
Result<size_t> segment_end(core::ByteSpan b, size_t p, uint8_t m) {
  if (b.size() - p < 2) return fail(bad("jpeg truncated in the length of marker 0xFF" + hex2(m)));
  size_t len = (size_t{b[p]} << 8) | b[p + 1];
  if (len < 2) {
    return fail(bad("jpeg marker 0xFF" + hex2(m) + " has segment length " + std::to_string(len) + ", minimum is 2"));
  }
  if (len > b.size() - p) return fail(bad("jpeg truncated inside the segment of marker 0xFF" + hex2(m)));
  return p + len;
}

// The position of the marker that ends the entropy-coded data from p: an FF
// that is neither a stuffed FF 00 nor a restart marker. None when the bytes
// end inside the data.
std::optional<size_t> scan_end(core::ByteSpan b, size_t p) {
  while (p < b.size()) {
    const void* hit = std::memchr(b.data() + p, 0xFF, b.size() - p);
    if (!hit) return std::nullopt;
    size_t q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
    size_t r = q + 1;
    while (r < b.size() && b[r] == 0xFF) ++r;
    if (r >= b.size()) return std::nullopt;
    if (b[r] != 0x00 && !(b[r] >= 0xD0 && b[r] <= 0xD7)) return r - 1;
    p = r + 1;
  }
  return std::nullopt;
}

// After the frame header whose length field starts at p: the file must hold
// a scan and reach its end of image, or a reader would get a stream it
// cannot decode. Bytes after the EOI are left alone.
Result<void> check_scans(core::ByteSpan b, size_t p, uint8_t sof) {
  auto end = segment_end(b, p, sof);
  if (!end) return std::unexpected(end.error());
  p = *end;
  bool scanned = false;
  while (true) {
    if (p >= b.size()) {
      return fail(bad(scanned ? "jpeg truncated before its EOI marker" : "jpeg has no scan data"));
    }
    if (b[p] != 0xFF) {
      return fail(bad("jpeg expected a marker at byte " + std::to_string(p) + ", found 0x" + hex2(b[p])));
    }
    auto m = marker_at(b, p);
    if (!m) return fail(bad("jpeg truncated inside a marker"));
    if (*m == 0xD9) {
      if (!scanned) return fail(bad("jpeg has no scan data"));
      return {};
    }
    if (*m == 0x00) return fail(bad("jpeg stray 0xFF00 outside a scan"));
    if (*m == 0x01 || (*m >= 0xD0 && *m <= 0xD7)) continue;
    auto seg = segment_end(b, p, *m);
    if (!seg) return std::unexpected(seg.error());
    p = *seg;
    if (*m == 0xDA) {
      auto stop = scan_end(b, p);
      if (!stop) return fail(bad("jpeg truncated before its EOI marker"));
      scanned = true;
      p = *stop;
    }
  }
}

}  // namespace

Result<ImageData> sniff_sof(const core::Bytes& bytes, size_t p) {
  core::ByteSpan b = bytes.span();
  if (p > b.size() || b.size() - p < 8) return fail(bad("jpeg truncated inside its SOF marker"));
  if (b[p + 2] != 8) return fail(bad("jpeg sample precision is " + std::to_string(b[p + 2]) + ", only 8 is supported"));
  uint32_t height = (uint32_t{b[p + 3]} << 8) | b[p + 4];
  uint32_t width = (uint32_t{b[p + 5]} << 8) | b[p + 6];
  if (width == 0 || height == 0) {
    return fail(bad("jpeg declares degenerate dimensions " + std::to_string(width) + "x" + std::to_string(height)));
  }
  uint8_t comps = b[p + 7];
  if (comps != 1 && comps != 3) {
    return fail(bad("jpeg has " + std::to_string(comps) + " components, only 1 or 3 are supported"));
  }
  // A reader decodes the whole frame however small the file is.
  uint64_t decoded = uint64_t{width} * height * comps;
  if (decoded > kMaxDecodedImageBytes) {
    return fail(bad("jpeg decoded image of " + std::to_string(decoded) + " bytes exceeds the limit of " +
                    std::to_string(kMaxDecodedImageBytes) + " bytes"));
  }
  ImageData img;
  img.kind = ImageData::Jpeg{comps == 1, bytes};
  img.width = width;
  img.height = height;
  return img;
}

Result<ImageData> ImageData::jpeg(core::Bytes bytes) {
  core::ByteSpan b = bytes.span();
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return fail(bad("jpeg missing SOI marker"));
  size_t p = 2;
  while (true) {
    if (p >= b.size()) return fail(bad("jpeg truncated before a SOF marker"));
    if (b[p] != 0xFF) {
      return fail(bad("jpeg expected a marker at byte " + std::to_string(p) + ", found 0x" + hex2(b[p])));
    }
    auto marker = marker_at(b, p);
    if (!marker) return fail(bad("jpeg truncated inside a marker"));
    uint8_t m = *marker;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2: {
        auto img = sniff_sof(bytes, p);
        if (!img) return img;
        if (auto r = check_scans(b, p, m); !r) return std::unexpected(r.error());
        return img;
      }
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE:
      case 0xCF:
        return fail(bad("jpeg SOF" + std::to_string(m - 0xC0) + " (marker 0xFF" + hex2(m) +
                        ") is not supported for passthrough"));
      case 0xD9: return fail(bad("jpeg ended (EOI) before a SOF marker"));
      case 0xDA: return fail(bad("jpeg scan started before a SOF marker"));
      case 0x00: return fail(bad("jpeg stray 0xFF00 outside a scan"));
      default: break;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    auto end = segment_end(b, p, m);
    if (!end) return std::unexpected(end.error());
    p = *end;
  }
}

namespace {

constexpr uint8_t kPngSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool png_sig(core::ByteSpan b) { return b.size() >= 8 && std::equal(kPngSig, kPngSig + 8, b.begin()); }
bool jpeg_sig(core::ByteSpan b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

}  // namespace

Result<ImageData> ImageData::decode(core::Bytes bytes) {
  core::ByteSpan b = bytes.span();
  if (png_sig(b)) return png(std::move(bytes));
  if (jpeg_sig(b)) return jpeg(std::move(bytes));
  return fail(bad("not a png or jpeg (by content)"));
}

Result<void> check_image_file(core::ByteSpan head, uint64_t size) {
  if (!png_sig(head) && !jpeg_sig(head)) return fail(bad("not a png or jpeg (by content)"));
  if (size > kMaxImageFileBytes) {
    return fail(bad("image file of " + std::to_string(size) + " bytes exceeds the limit of " +
                    std::to_string(kMaxImageFileBytes) + " bytes"));
  }
  return {};
}

core::Dict ImageData::base_dict(uint32_t width, uint32_t height) {
  core::Dict d;
  d.insert(core::Name("Type"), core::Object::name("XObject"));
  d.insert(core::Name("Subtype"), core::Object::name("Image"));
  d.insert(core::Name("Width"), core::Object(static_cast<int64_t>(width)));
  d.insert(core::Name("Height"), core::Object(static_cast<int64_t>(height)));
  return d;
}

std::pair<core::ByteVec, core::ByteVec> split_alpha(core::ByteSpan samples, size_t c) {
  size_t n = samples.size() / (c + 1);
  core::ByteVec color, alpha;
  color.reserve(n * c);
  alpha.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = samples.data() + i * (c + 1);
    color.insert(color.end(), px, px + c);
    alpha.push_back(px[c]);
  }
  return {std::move(color), std::move(alpha)};
}

}  // namespace quorvel::write
