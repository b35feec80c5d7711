/*
 * Walks a byte stream once, turning each header and the data after it into a Segment, in stream
 * order. Field sizes depend on values read earlier, so the fields must be read in sequence.
 * Segment data is a span into the caller's buffer, which must outlive the result. One malformed or
 * truncated segment fails the whole parse. The region field at the head of a region's data is read
 * separately, on request.
 */
#include "core/filters/jbig2/segment.h"

namespace quorvel::core::filters::jbig2 {

namespace {

bool known_type(uint8_t t) {
  switch (t) {
    case 0: case 4: case 6: case 7: case 16: case 20: case 22: case 23: case 36: case 38: case 39: case 40:
    case 42: case 43: case 48: case 49: case 50: case 51: case 52: case 53: case 62:
      return true;
    default:
      return false;
  }
}

// T.88 7.2.7: an immediate generic region of unknown length ends at its
// end-of-region marker, followed by a 4-byte row count.
Jbig2Result<size_t> find_unknown_length(std::span<const uint8_t> rest) {
  if (rest.size() <= 17) return jbig2_fail(jerr::Truncated{});
  const uint8_t flags = rest[17];
  const bool mmr = flags & 1;
  // The search starts after the flags byte and the adaptive pixel bytes, which could otherwise
  // pass for the marker: template 0 has four pairs (18 + 8 = 26), the others one (20), MMR none
  // (18).
  const size_t start = mmr ? 18 : (((flags >> 1) & 3) == 0 ? 26 : 20);
  const uint8_t m0 = mmr ? 0x00 : 0xFF, m1 = mmr ? 0x00 : 0xAC;
  for (size_t i = start; i + 1 < rest.size(); ++i) {
    if (rest[i] == m0 && rest[i + 1] == m1) {
      if (rest.size() - i < 6) return jbig2_fail(jerr::Truncated{});
      // Two marker bytes and the four of the row count, so the count ends up as the last four
      // bytes of the segment's data.
      return i + 6;
    }
  }
  return jbig2_fail(jerr::Truncated{});
}

}  // namespace

Jbig2Result<std::vector<Segment>> parse_embedded(std::span<const uint8_t> bytes) {
  std::vector<Segment> out;
  size_t p = 0;
  // p never passes the end, so the subtraction cannot wrap, whereas p + n could.
  auto need = [&](size_t n) { return bytes.size() - p >= n; };
  while (p < bytes.size()) {
    Segment s;
    if (!need(6)) return jbig2_fail(jerr::Truncated{});
    s.number = read_be32(bytes, p);
    const uint8_t flags = bytes[p + 4];
    s.type = flags & 0x3F;
    if (!known_type(s.type)) return jbig2_fail(Jbig2Error::malformed("unknown segment type"));
    const bool long_page = flags & 0x40;
    const uint8_t rbyte = bytes[p + 5];
    // Stops on the count byte, since the long form reads its four bytes starting with that one.
    p += 5;
    uint32_t count = rbyte >> 5;
    if (count == 5 || count == 6) return jbig2_fail(Jbig2Error::malformed("reserved referred-to count form"));
    if (count == 7) {
      if (!need(4)) return jbig2_fail(jerr::Truncated{});
      count = read_be32(bytes, p) & 0x1FFFFFFF;
      if (count > 65536) return jbig2_fail(Jbig2Error::malformed("referred-to segment count too large"));
      p += 4;
      // One retention bit per referred segment and one for this segment, in whole bytes: 7
      // referred take 1 byte, 8 take 2.
      const size_t skip = count / 8 + 1;
      if (!need(skip)) return jbig2_fail(jerr::Truncated{});
      p += skip;
    } else {
      p += 1;
    }
    // The width follows from this segment's own number: 256 still means one-byte references, 257
    // two-byte ones.
    const size_t ref_size = s.number <= 256 ? 1 : (s.number <= 65536 ? 2 : 4);
    if (!need(static_cast<size_t>(count) * ref_size)) return jbig2_fail(jerr::Truncated{});
    s.referred.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      s.referred.push_back(ref_size == 1 ? bytes[p] : ref_size == 2 ? read_be16(bytes, p) : read_be32(bytes, p));
      p += ref_size;
    }
    const size_t page_size = long_page ? 4 : 1;
    if (!need(page_size + 4)) return jbig2_fail(jerr::Truncated{});
    s.page = long_page ? read_be32(bytes, p) : bytes[p];
    p += page_size;
    s.declared_length = read_be32(bytes, p);
    p += 4;
    size_t length = s.declared_length;
    if (s.declared_length == 0xFFFFFFFF) {
      if (s.type != 38) return jbig2_fail(Jbig2Error::malformed("unknown length on a non-generic segment"));
      s.length_known = false;
      auto found = find_unknown_length(bytes.subspan(p));
      if (!found) return jbig2_fail(found.error());
      length = *found;
    }
    if (!need(length)) return jbig2_fail(jerr::Truncated{});
    s.data = bytes.subspan(p, length);
    p += length;
    out.push_back(std::move(s));
  }
  return out;
}

Jbig2Result<RegionInfo> parse_region_info(std::span<const uint8_t> data) {
  if (data.size() < 17) return jbig2_fail(jerr::Truncated{});
  RegionInfo r{read_be32(data, 0), read_be32(data, 4), read_be32(data, 8), read_be32(data, 12), CombineOp::Or};
  const uint8_t flags = data[16];
  if (flags > 7) return jbig2_fail(Jbig2Error::malformed("reserved region flag bits"));
  // With 5 to 7 refused here, the cast below only sees the operators 0 to 4.
  if (flags > 4) return jbig2_fail(Jbig2Error::malformed("reserved combination operator"));
  r.op = static_cast<CombineOp>(flags);
  return r;
}

}  // namespace quorvel::core::filters::jbig2
