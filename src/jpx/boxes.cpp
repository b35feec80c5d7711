#include "jpx/boxes.h"

#include <algorithm>
#include <cstring>

#include "jpx/markers.h"

namespace quorvel::jpx {

namespace {

constexpr uint8_t kSignature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

bool is(const BoxType& t, const char (&name)[5]) { return std::memcmp(t.data(), name, 4) == 0; }

uint64_t be(ByteSpan s, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | s[off + i];
  return v;
}

BoxType type_at(ByteSpan data, size_t pos) { return {data[pos + 4], data[pos + 5], data[pos + 6], data[pos + 7]}; }

// Depth field of a BPC-form byte (bits 0-6 hold depth minus 1; 38 bits at most).
std::optional<std::string> depth_error(uint8_t b, std::string_view what) {
  unsigned depth = (b & 0x7F) + 1u;
  if (depth > 38) return cat(what, " depth ", depth, " exceeds the 38-bit maximum");
  return std::nullopt;
}

}  // namespace

JpxResult<InputKind> input_kind(ByteSpan data) {
  if (data.size() >= 12 && std::equal(data.begin(), data.begin() + 12, kSignature)) return InputKind::Jp2;
  if (data.size() >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51)
    return InputKind::Codestream;
  return std::unexpected(JpxError::not_jpx());
}

std::string type_name(const BoxType& type) {
  if (std::all_of(type.begin(), type.end(), [](uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
    return std::string(type.begin(), type.end());
  return cat("[", type[0], ", ", type[1], ", ", type[2], ", ", type[3], "]");
}

std::expected<BoxView, std::string> read_box(ByteSpan data, size_t pos) {
  size_t n = pos <= data.size() ? data.size() - pos : 0;
  if (n < 8) return std::unexpected(cat("box header truncated: ", n, " bytes left, 8 needed"));
  BoxView box;
  box.type = type_at(data, pos);
  std::string name = type_name(box.type);
  uint64_t lbox = be(data, pos, 4);
  uint64_t length = lbox;
  size_t header = 8;
  if (lbox == 1) {
    if (n < 16) return std::unexpected(cat("box '", name, "' truncated inside its XLBox field"));
    length = be(data, pos + 8, 8);
    header = 16;
    if (length < 16) return std::unexpected(cat("box '", name, "' XLBox = ", length, " is shorter than its own header"));
  } else if (lbox == 0) {
    length = n;
  } else if (lbox < 8) {
    return std::unexpected(cat("box '", name, "' uses reserved length code ", lbox));
  }
  if (length > n) return std::unexpected(cat("box '", name, "' claims ", length, " bytes but only ", n, " remain"));
  box.payload = data.subspan(pos + header, static_cast<size_t>(length) - header);
  box.next = pos + static_cast<size_t>(length);
  return box;
}

std::optional<ByteSpan> jp2c_payload_to_eof(ByteSpan data, size_t pos) {
  if (pos > data.size() || data.size() - pos < 8) return std::nullopt;
  size_t n = data.size() - pos;
  if (!is(type_at(data, pos), "jp2c")) return std::nullopt;
  uint64_t lbox = be(data, pos, 4);
  if (lbox == 1) {
    if (n < 16 || be(data, pos + 8, 8) <= n) return std::nullopt;
    return data.subspan(pos + 16);
  }
  if (lbox >= 8 && lbox > n) return data.subspan(pos + 8);
  return std::nullopt;
}

JpxResult<std::vector<uint8_t>> parse_bpcc(ByteSpan payload, uint16_t nc) {
  if (payload.size() != nc) return malformed(cat("bpcc holds ", payload.size(), " depth bytes for ", nc, " components"));
  for (uint8_t b : payload)
    if (auto e = depth_error(b, "bpcc component")) return malformed(*e);
  return std::vector<uint8_t>(payload.begin(), payload.end());
}

JpxResult<Palette> parse_pclr(ByteSpan payload) {
  if (payload.size() < 3) return malformed("pclr box shorter than NE and NPC");
  Palette p;
  p.entries = static_cast<uint16_t>(be(payload, 0, 2));
  if (p.entries == 0 || p.entries > 1024) return malformed(cat("pclr NE = ", p.entries, " outside 1..=1024"));
  p.columns = payload[2];
  if (p.columns == 0) return malformed("pclr NPC = 0");
  if (payload.size() < 3u + p.columns) return malformed("pclr truncated inside its depth bytes");
  p.depth_bytes.assign(payload.begin() + 3, payload.begin() + 3 + p.columns);
  for (uint8_t b : p.depth_bytes) {
    if (auto e = depth_error(b, "pclr column")) return malformed(*e);
    if ((b & 0x7F) > 31) return std::unexpected(JpxError::unsupported("palette column wider than 32 bits"));
  }
  size_t pos = 3u + p.columns;
  p.values.reserve(size_t{p.entries} * p.columns);
  for (unsigned e = 0; e < p.entries; ++e) {
    for (uint8_t b : p.depth_bytes) {
      unsigned depth = (b & 0x7F) + 1u;
      size_t width = (depth + 7) / 8;
      if (payload.size() - pos < width) return malformed("pclr truncated inside its palette values");
      uint64_t raw = be(payload, pos, width) & ((uint64_t{1} << depth) - 1);
      pos += width;
      int64_t v = static_cast<int64_t>(raw);
      if ((b & 0x80) && (raw >> (depth - 1)) & 1) v -= int64_t{1} << depth;
      if (v < INT32_MIN || v > INT32_MAX)
        return std::unexpected(JpxError::unsupported("palette value outside the 32-bit signed range"));
      p.values.push_back(static_cast<int32_t>(v));
    }
  }
  if (pos != payload.size()) return malformed(cat("pclr has ", payload.size() - pos, " bytes after its last palette value"));
  return p;
}

JpxResult<std::vector<ComponentMapping>> parse_cmap(ByteSpan payload, uint16_t nc, Warnings& warnings) {
  if (payload.empty() || payload.size() % 4 != 0)
    return malformed(cat("cmap payload of ", payload.size(), " bytes is not a run of 4-byte entries"));
  std::vector<ComponentMapping> out;
  out.reserve(payload.size() / 4);
  for (size_t i = 0; i < payload.size(); i += 4) {
    ComponentMapping m{static_cast<uint16_t>(be(payload, i, 2)), payload[i + 2], payload[i + 3]};
    if (m.cmp >= nc) return malformed(cat("cmap references component ", m.cmp, " of ", nc));
    if (m.mtyp > 1) return malformed(cat("cmap MTYP ", m.mtyp, " is reserved"));
    if (m.mtyp == 0 && m.pcol != 0)
      warnings.push_back(JpxWarning::note(cat("cmap direct-use entry carries PCOL = ", m.pcol)));
    out.push_back(m);
  }
  return out;
}

JpxResult<std::vector<ChannelDefinition>> parse_cdef(ByteSpan payload) {
  if (payload.size() <= 1) return malformed("cdef box shorter than its channel count");
  size_t n = static_cast<size_t>(be(payload, 0, 2));
  if (n == 0) return malformed("cdef declares zero channel descriptions");
  if (payload.size() != 2 + 6 * n)
    return malformed(cat("cdef declares ", n, " descriptions in a ", payload.size(), "-byte payload"));
  std::vector<ChannelDefinition> out;
  out.reserve(n);
  for (size_t i = 2; i < payload.size(); i += 6)
    out.push_back({static_cast<uint16_t>(be(payload, i, 2)), static_cast<uint16_t>(be(payload, i + 2, 2)),
                   static_cast<uint16_t>(be(payload, i + 4, 2))});
  return out;
}

JpxResult<std::optional<ColourSpec>> parse_colr(ByteSpan payload, uint64_t max_decoded_bytes, Warnings& warnings) {
  if (payload.size() < 3) return malformed("colr box shorter than METH/PREC/APPROX");
  uint8_t meth = payload[0];
  if (meth == 1) {
    if (payload.size() < 7) return malformed("colr METH 1 is missing its EnumCS field");
    if (payload.size() > 7) warnings.push_back(JpxWarning::note("colr METH 1 has trailing bytes after EnumCS"));
    return std::optional<ColourSpec>{colour::Enumerated{static_cast<uint32_t>(be(payload, 3, 4))}};
  }
  if (meth == 2) {
    ByteSpan profile = payload.subspan(3);
    if (profile.size() > max_decoded_bytes) {
      warnings.push_back(JpxWarning::note(
          cat("colr ICC profile of ", profile.size(), " bytes exceeds max_decoded_bytes; profile not carried")));
      return std::optional<ColourSpec>{colour::Icc{}};
    }
    return std::optional<ColourSpec>{colour::Icc{std::vector<uint8_t>(profile.begin(), profile.end())}};
  }
  warnings.push_back(JpxWarning::note(cat("colr METH ", meth, " is reserved; box ignored")));
  return std::optional<ColourSpec>{};
}

JpxResult<Jp2Header> parse_jp2h(ByteSpan payload, const Limits& limits, Warnings& warnings) {
  auto first = read_box(payload, 0);
  if (!first) return malformed(first.error());
  if (!is(first->type, "ihdr")) return malformed(cat("jp2h must start with ihdr, found '", type_name(first->type), "'"));
  ByteSpan ih = first->payload;
  if (ih.size() != 14) return malformed(cat("ihdr payload is ", ih.size(), " bytes, must be 14"));
  Jp2Header h;
  h.height = static_cast<uint32_t>(be(ih, 0, 4));
  h.width = static_cast<uint32_t>(be(ih, 4, 4));
  h.nc = static_cast<uint16_t>(be(ih, 8, 2));
  h.bpc = ih[10];
  uint8_t c = ih[11], unkc = ih[12], ipr = ih[13];
  if (h.height == 0 || h.width == 0) return malformed("ihdr image size is zero");
  if (h.nc == 0 || h.nc > 16384) return malformed(cat("ihdr NC = ", h.nc, " outside 1..=16384"));
  if (c != 7) return malformed(cat("ihdr compression type ", c, ", only 7 is defined"));
  if (h.bpc != 255)
    if (auto e = depth_error(h.bpc, "ihdr BPC")) return malformed(*e);
  if (unkc > 1) warnings.push_back(JpxWarning::note(cat("ihdr UnkC = ", unkc, " is reserved")));
  if (ipr > 1) warnings.push_back(JpxWarning::note(cat("ihdr IPR = ", ipr, " is reserved")));

  std::optional<ColourSpec> colour;
  bool seen_bpcc = false;
  for (size_t pos = first->next; pos < payload.size();) {
    auto box = read_box(payload, pos);
    if (!box) return malformed(box.error());
    pos = box->next;
    const BoxType& t = box->type;
    auto duplicate = [&] { warnings.push_back(JpxWarning::note(cat("duplicate ", type_name(t), " box skipped"))); };
    if (is(t, "bpcc")) {
      if (seen_bpcc) { duplicate(); continue; }
      seen_bpcc = true;
      auto b = parse_bpcc(box->payload, h.nc);
      if (!b) return std::unexpected(b.error());
      h.bpcc = std::move(*b);
    } else if (is(t, "pclr")) {
      if (h.palette) { duplicate(); continue; }
      auto p = parse_pclr(box->payload);
      if (!p) return std::unexpected(p.error());
      h.palette = std::move(*p);
    } else if (is(t, "cmap")) {
      if (h.mapping) { duplicate(); continue; }
      auto m = parse_cmap(box->payload, h.nc, warnings);
      if (!m) return std::unexpected(m.error());
      h.mapping = std::move(*m);
    } else if (is(t, "cdef")) {
      if (h.channels) { duplicate(); continue; }
      auto d = parse_cdef(box->payload);
      if (!d) return std::unexpected(d.error());
      h.channels = std::move(*d);
    } else if (is(t, "colr")) {
      if (colour) continue;
      auto spec = parse_colr(box->payload, limits.max_decoded_bytes, warnings);
      if (!spec) return std::unexpected(spec.error());
      colour = std::move(*spec);
    } else if (is(t, "res ")) {
    } else if (is(t, "ihdr")) {
      warnings.push_back(JpxWarning::note("extra ihdr box skipped"));
    } else {
      warnings.push_back(JpxWarning::note(cat("unknown box '", type_name(t), "' inside jp2h skipped")));
    }
  }

  if (h.bpc == 255 && !h.bpcc) return malformed("ihdr BPC = 255 but no bpcc box present");
  if (h.bpc != 255 && h.bpcc) {
    warnings.push_back(JpxWarning::note("bpcc box present although ihdr BPC is uniform"));
    h.bpcc.reset();
  }
  if (!colour) return malformed("jp2h has no usable colr box");
  h.colour = std::move(*colour);
  if (!h.palette && h.mapping) {
    bool palette_use = std::any_of(h.mapping->begin(), h.mapping->end(), [](auto& m) { return m.mtyp == 1; });
    if (palette_use) return malformed("cmap palette mapping without a pclr box");
    warnings.push_back(JpxWarning::note("cmap box present without a pclr box"));
  }
  if (h.palette && h.mapping) {
    for (const auto& m : *h.mapping)
      if (m.mtyp == 1 && m.pcol >= h.palette->columns)
        return malformed(cat("cmap references palette column ", m.pcol, " of ", h.palette->columns));
  }
  if (h.palette && !h.mapping) return malformed("pclr box without a cmap box");
  return h;
}

JpxResult<Jp2File> scan_jp2(ByteSpan data, const Limits& limits, Warnings& warnings) {
  auto ftyp = read_box(data, 12);
  if (!ftyp) return malformed(ftyp.error());
  if (!is(ftyp->type, "ftyp"))
    return malformed(cat("expected the ftyp box after the signature, found '", type_name(ftyp->type), "'"));
  ByteSpan f = ftyp->payload;
  if (f.size() < 8) return malformed("ftyp box too short for its brand and minor version");
  BoxType brand{f[0], f[1], f[2], f[3]};
  if (be(f, 4, 4) != 0) warnings.push_back(JpxWarning::note("ftyp minor version is not zero"));
  bool compatible = false;
  for (size_t i = 8; i + 4 <= f.size(); i += 4) {
    BoxType cl{f[i], f[i + 1], f[i + 2], f[i + 3]};
    compatible |= is(cl, "jp2 ") || is(cl, "jpx ") || is(cl, "jpxb");
  }
  if (f.size() % 4 != 0)
    warnings.push_back(JpxWarning::note(cat("ftyp compatibility list has ", f.size() % 4, " trailing bytes")));
  if (is(brand, "jp2 ")) {
  } else if (is(brand, "jpx ") || is(brand, "jpxb")) {
    warnings.push_back(JpxWarning::note(cat("JPX brand '", type_name(brand), "': reading the JP2-compatible subset")));
  } else if (compatible) {
    warnings.push_back(
        JpxWarning::note(cat("unknown brand '", type_name(brand), "' with a JP2-compatible entry: reading as JP2")));
  } else {
    return malformed(cat("ftyp brand '", type_name(brand), "' with no JP2-compatible entry"));
  }
  if (ftyp->next >= data.size()) return malformed("missing jp2h box");

  std::optional<Jp2Header> header;
  std::optional<ByteSpan> codestream;
  for (size_t pos = ftyp->next; pos < data.size();) {
    auto box = read_box(data, pos);
    if (!box) {
      if (!codestream) {
        if (auto salvaged = jp2c_payload_to_eof(data, pos)) {
          codestream = *salvaged;
          warnings.push_back(JpxWarning::loss("jp2c box length overruns the file; codestream truncated to EOF"));
          break;
        }
        return malformed(box.error());
      }
      if (!header) return malformed(box.error());
      warnings.push_back(JpxWarning::note(
          cat("trailing garbage after the codestream: ", JpxError::malformed(box.error()).display())));
      break;
    }
    pos = box->next;
    const BoxType& t = box->type;
    if (is(t, "jp2c")) {
      if (codestream) {
        warnings.push_back(JpxWarning::note("extra jp2c box ignored"));
        continue;
      }
      if (!header) warnings.push_back(JpxWarning::note("jp2c box appears before the jp2h box"));
      codestream = box->payload;
    } else if (is(t, "jp2h")) {
      if (header) {
        warnings.push_back(JpxWarning::note("duplicate jp2h box skipped"));
        continue;
      }
      auto h = parse_jp2h(box->payload, limits, warnings);
      if (!h) return std::unexpected(h.error());
      header = std::move(*h);
    } else if (is(t, "rreq")) {
      warnings.push_back(JpxWarning::note("reader-requirements (rreq) box skipped"));
    } else {
      warnings.push_back(JpxWarning::note(cat("unknown box '", type_name(t), "' skipped")));
    }
  }
  if (!header) return malformed("missing jp2h box");
  if (!codestream) return malformed("missing jp2c box");
  return Jp2File{std::move(*header), *codestream};
}

void check_header_against_siz(const Jp2Header& h, const Siz& siz, Warnings& notes) {
  uint32_t w = siz.xsiz > siz.xosiz ? siz.xsiz - siz.xosiz : 0;
  uint32_t hh = siz.ysiz > siz.yosiz ? siz.ysiz - siz.yosiz : 0;
  if (h.width != w || h.height != hh)
    notes.push_back(JpxWarning::note(
        cat("ihdr claims ", h.width, "x", h.height, " but the SIZ image region is ", w, "x", hh, "; SIZ wins")));
  if (h.nc != siz.components.size())
    notes.push_back(JpxWarning::note(cat("ihdr NC = ", h.nc, " but SIZ Csiz = ", siz.components.size(), "; SIZ wins")));
  bool differs = false;
  for (size_t i = 0; i < siz.components.size() && !differs; ++i) {
    uint8_t s = siz.components[i].ssiz();
    if (h.bpc != 255) differs = s != h.bpc;
    else if (h.bpcc && h.bpcc->size() == siz.components.size()) differs = s != (*h.bpcc)[i];
  }
  if (differs) notes.push_back(JpxWarning::note("ihdr/bpcc bit depth disagrees with SIZ Ssiz; SIZ wins"));
}

}  // namespace quorvel::jpx
