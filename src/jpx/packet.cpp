/*
 * Turns a tile's packet headers into lists of codeword segments per code-block, each an offset and
 * length into the tile body; the coded bytes themselves are neither copied nor decoded. run()
 * calls set_up() first, then sends the default progression or each POC volume in turn through
 * walk_volume(), which calls packet() for every packet that is due. packet() has read_header()
 * fill the pending lists, and commit() applies them to the block state and the output only once
 * the lengths fit the body. Layer progress, read positions and the iteration budget carry over
 * from volume to volume. Errors go through soften(), which either ends the decode or keeps the
 * packets read so far.
 */
#include "jpx/packet.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "jpx/tagtree.h"

namespace quorvel::jpx {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Saturating arithmetic: a result that would wrap sticks at the maximum, so a huge count cannot
// turn into a small budget or slip under a limit.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > kMaxU64 / b ? kMaxU64 : a * b; }

// The blocks of a precinct lie together in the band's block list, row by row. With first_block 6
// and across 3, the block at x 1, y 2 is number 6 + 2 * 3 + 1 = 13.
struct PrecinctState {
  TagTree inclusion;
  TagTree zero_planes;
  size_t first_block = 0;
  uint32_t across = 0;
  uint32_t down = 0;
};

// Lasts from layer to layer: lblock only grows, passes adds up over the packets, and p is set
// once, when the block is first included.
struct BlockParseState {
  uint32_t lblock = 3;
  uint32_t passes = 0;
  uint32_t p = 0;
  bool included = false;
};

struct BandParseState {
  uint8_t mb = 0;
  std::vector<PrecinctState> precincts;
  std::vector<BlockParseState> blocks;
};

struct Slot {
  uint16_t component;
  uint8_t resolution;
  uint32_t precinct;
};

// One block's share of the packet being read, entered only when the whole packet is sound.
struct PendingBlock {
  size_t band;  // index in the component's band list
  size_t block;
  uint32_t p;
  uint32_t lblock;
  uint32_t new_passes;
  bool first;
  // A range in pending_segments_, kept as indexes because that vector may reallocate while the
  // header is still being read.
  size_t first_segment;
  size_t segment_count;
};

struct PendingSegment {
  uint64_t length;
  uint32_t passes;
  // False when only the end of the packet cut the segment, in which case a later packet may carry
  // on the same codeword.
  bool terminated;
};

// Resolution 0 has one band and each higher one three, stored in a single list per component. Band
// 1 of resolution 2 is at 1 + 3 * 1 + 1 = 5. The order must match the one in which set_up()
// appends the bands.
size_t band_index(uint8_t r, size_t k) { return r == 0 ? 0 : 1 + 3 * (size_t{r} - 1) + k; }

class Tier2 {
 public:
  Tier2(const TileDecodeContext& ctx, const Limits& limits, bool continuation)
      : ctx_(ctx), limits_(limits), continuation_(continuation) {}

  JpxResult<TilePackets> run();

 private:
  void set_up();
  JpxResult<void> walk_volume(uint16_t cs, uint16_t ce, uint8_t rs, uint8_t re, uint16_t lye, uint8_t order);
  JpxResult<void> charge(uint64_t units);
  JpxResult<void> packet(const Slot& s, uint32_t layer);
  JpxResult<void> read_header(const Slot& s, uint32_t layer, HeaderBitReader& bits);
  JpxResult<void> commit(const Slot& s);
  // Ok when the tile should simply stop; the error when the decode ends.
  JpxResult<void> soften(const JpxError& error, std::string where);

  // The first layer not yet read for this precinct. The counters of all components and resolutions
  // share one flat vector, and layer_base_ gives the start of each resolution's run.
  uint32_t& next_layer(const Slot& s) { return next_layer_[layer_base_[s.component][s.resolution] + s.precinct]; }

  const TileDecodeContext& ctx_;
  const Limits& limits_;
  bool continuation_;
  TilePackets out_;
  std::vector<std::vector<BandParseState>> bands_;  // per component, per band
  std::vector<std::vector<size_t>> layer_base_;
  std::vector<uint32_t> next_layer_;
  std::vector<Slot> slots_;
  std::vector<PendingBlock> pending_;
  std::vector<PendingSegment> pending_segments_;
  ByteSpan header_src_;
  // Equal to body_pos_ between packets when headers are in the body; with packed headers the two
  // positions advance independently.
  size_t header_pos_ = 0;
  size_t body_pos_ = 0;
  uint64_t budget_ = 0;
  uint64_t segment_records_ = 0;
  uint32_t sop_counter_ = 0;
  bool sop_noted_ = false;
  bool eph_noted_ = false;
  bool stopped_ = false;
};

}  // namespace

// Gives Mb, the number of magnitude bit-planes of a band. An exponent listed for the band is used
// directly; a derived style or a list that is too short falls back to the first exponent, adjusted
// by nb - levels. With first exponent 10, 5 levels, nb 4 and 2 guard bits, eps is 9 and Mb is 9 +
// 2 - 1 = 10; an ROI shift of 8 raises it to 18.
uint8_t band_magnitude_planes(const ComponentContext& c, uint8_t r, uint8_t orientation, uint8_t nb) {
  const size_t b = r == 0 ? 0 : 3 * size_t{r} - 3 + orientation;  // 3r - 2 + k with k = orientation - 1
  int64_t eps = 0;
  std::optional<uint8_t> listed;
  uint8_t first = 0;
  const Quantization* q = c.quant;
  if (q != nullptr) {
    if (auto* n = std::get_if<quant::NoQuantization>(&q->style)) {
      if (!n->exponents.empty()) first = n->exponents[0];
      if (b < n->exponents.size()) listed = n->exponents[b];
    } else if (auto* e = std::get_if<quant::ScalarExpounded>(&q->style)) {
      if (!e->steps.empty()) first = e->steps[0].exponent;
      if (b < e->steps.size()) listed = e->steps[b].exponent;
    } else if (auto* d = std::get_if<quant::ScalarDerived>(&q->style)) {
      first = d->step.exponent;
    }
  }
  if (listed) eps = *listed;
  else eps = std::max<int64_t>(0, int64_t{first} + nb - c.levels);
  const int64_t guard = q != nullptr ? q->guard_bits : 0;
  // Without this case, zero exponent and zero guard bits would give -1, which would wrap in the
  // narrowing cast at the end.
  int64_t mb = eps + guard == 0 ? 0 : eps + guard - 1;
  if (c.roi_shift) mb += *c.roi_shift;
  return static_cast<uint8_t>(std::min<int64_t>(mb, 255));
}

// Builds the parse state and the output side by side, so one band index and one block index
// address the same block in both bands_ and out_. commit() relies on this. It must run before any
// packet is read.
void Tier2::set_up() {
  const size_t nc = ctx_.components.size();
  out_.components.resize(nc);
  bands_.resize(nc);
  layer_base_.resize(nc);
  uint64_t precinct_total = 0;
  for (size_t c = 0; c < nc; ++c) {
    const ComponentContext& cc = ctx_.components[c];
    const uint8_t style = cc.coding != nullptr ? cc.coding->style : 0;
    for (size_t r = 0; r < cc.resolutions.size(); ++r) {
      const ResolutionGeometry& res = cc.resolutions[r];
      const size_t count = size_t{res.precincts_across} * res.precincts_down;
      layer_base_[c].push_back(next_layer_.size());
      next_layer_.resize(next_layer_.size() + count, 0);
      precinct_total += count;
      for (const BandGeometry& bg : res.bands) {
        BandBlocks bb;
        bb.rect = bg.rect;
        bb.orientation = bg.orientation;
        bb.nb = bg.nb;
        BandParseState st;
        st.mb = band_magnitude_planes(cc, static_cast<uint8_t>(r), bg.orientation, bg.nb);
        st.precincts.reserve(bg.precincts.size());
        for (const PrecinctBlocks& pb : bg.precincts) {
          PrecinctState ps;
          ps.inclusion = TagTree(pb.across, pb.down);
          ps.zero_planes = TagTree(pb.across, pb.down);
          ps.first_block = bb.blocks.size();
          ps.across = pb.across;
          ps.down = pb.down;
          st.precincts.push_back(std::move(ps));
          for (const geometry::Rect& br : pb.blocks) {
            CodeBlockInput in;
            in.x0 = br.x0;
            in.y0 = br.y0;
            in.x1 = br.x1;
            in.y1 = br.y1;
            in.orientation = bg.orientation;
            in.mb = st.mb;
            in.style = style;
            bb.blocks.push_back(std::move(in));
          }
        }
        st.blocks.resize(bb.blocks.size());
        bands_[c].push_back(std::move(st));
        out_.components[c].bands.push_back(std::move(bb));
      }
    }
  }
  header_src_ = ctx_.packed_headers ? *ctx_.packed_headers : ctx_.body;
  // The budget bounds the walking, not the bytes read: a progression can name far more slots than
  // there are packets. For 100 precincts and 1000 header bytes it is 4194304 + 6400 + 512000 =
  // 4712704 units.
  budget_ = sat_add(sat_add(4'194'304, sat_mul(64, precinct_total)), sat_mul(512, header_src_.size()));
}

// A charge that does not fit empties the budget, so later charges fail as well instead of using up
// the remainder.
JpxResult<void> Tier2::charge(uint64_t units) {
  if (budget_ < units) {
    budget_ = 0;
    return malformed("progression order volume exceeds the iteration budget (B.12.2)");
  }
  budget_ -= units;
  return {};
}

// An exceeded limit is returned as an error in every case. Other errors are returned only if no
// packet has been committed and this is not a continuation; otherwise they become a loss warning
// and stopped_ ends the walk. An error returned from here can pass through again in run() with the
// same outcome, since neither condition has changed.
JpxResult<void> Tier2::soften(const JpxError& error, std::string where) {
  if (error.get_if<jpxerr::LimitExceeded>() != nullptr || (out_.packets == 0 && !continuation_))
    return std::unexpected(error);
  out_.warnings.push_back(
      JpxWarning::loss(cat(where, ": ", error.display(), "; the remaining packets of this tile are treated as empty")));
  stopped_ = true;
  return {};
}

// Reads one packet header into the pending lists and leaves the block states untouched. The tag
// trees do advance as they are read, so a packet that fails midway cannot be read again and the
// tile must not go on after it. A first bit of 0 means an empty packet: the lists stay empty and
// commit() still counts it.
JpxResult<void> Tier2::read_header(const Slot& s, uint32_t layer, HeaderBitReader& bits) {
  auto present = bits.bit();
  if (!present) return std::unexpected(present.error());
  if (*present == 0) return {};
  const ComponentContext& cc = ctx_.components[s.component];
  const ResolutionGeometry& res = cc.resolutions[s.resolution];
  const uint8_t style = cc.coding != nullptr ? cc.coding->style : 0;
  for (size_t k = 0; k < res.bands.size(); ++k) {
    const size_t bi = band_index(s.resolution, k);
    BandParseState& band = bands_[s.component][bi];
    PrecinctState& prec = band.precincts[s.precinct];
    for (uint32_t y = 0; y < prec.down; ++y) {
      for (uint32_t x = 0; x < prec.across; ++x) {
        const size_t block_index = prec.first_block + size_t{y} * prec.across + x;
        const BlockParseState& bs = band.blocks[block_index];
        bool included = false;
        // A block that was included before spends one plain bit per packet. Until then its first
        // layer comes from the tag tree, asked whether the value lies below layer + 1.
        if (bs.included) {
          auto b = bits.bit();
          if (!b) return std::unexpected(b.error());
          included = *b != 0;
        } else {
          auto inc = prec.inclusion.decode(x, y, layer + 1, bits);
          if (!inc) return std::unexpected(inc.error());
          included = *inc;
        }
        if (!included) continue;
        PendingBlock pb{bi, block_index, bs.p, bs.lblock, 0, !bs.included, pending_segments_.size(), 0};
        if (pb.first) {
          // The threshold rises until the tree's value falls below it, so p is one less than the
          // last threshold. For 3 missing bit-planes, t = 1, 2 and 3 answer no, t = 4 answers yes,
          // and p = 3. The cap keeps a damaged header from raising t without end.
          uint32_t t = 1;
          for (;; ++t) {
            if (t > 292) return malformed("zero bit-plane count exceeds the (E-2) plane budget (B.10.5)");
            auto below = prec.zero_planes.decode(x, y, t, bits);
            if (!below) return std::unexpected(below.error());
            if (*below) break;
          }
          pb.p = t - 1;
        }
        // Number of coding passes, T.800 Table B.4.
        auto read = [&](unsigned n) { return bits.bits(n); };
        // Each all-ones field leads on to a longer one, giving 1, 2, 3 to 5, 6 to 36 and 37 to 164
        // passes. The bits 11 11 00010 mean 6 + 2 = 8.
        uint32_t n = 1;
        auto b1 = read(1);
        if (!b1) return std::unexpected(b1.error());
        if (*b1) {
          auto b2 = read(1);
          if (!b2) return std::unexpected(b2.error());
          n = 2;
          if (*b2) {
            auto v2 = read(2);
            if (!v2) return std::unexpected(v2.error());
            n = 3 + *v2;
            if (*v2 == 3) {
              auto v5 = read(5);
              if (!v5) return std::unexpected(v5.error());
              n = 6 + *v5;
              if (*v5 == 31) {
                auto v7 = read(7);
                if (!v7) return std::unexpected(v7.error());
                n = 37 + *v7;
              }
            }
          }
        }
        // 874 is 3 * 292 - 2, the pass count for the largest plane count accepted above.
        if (uint64_t{bs.passes} + n > 874) return malformed("cumulative coding passes exceed 3 * Mb - 2 (B.10.6)");
        pb.new_passes = n;
        // Each 1 bit raises Lblock by one and a 0 ends the run. The new value goes into pb and
        // reaches the block state only on commit.
        for (;;) {
          auto b = bits.bit();
          if (!b) return std::unexpected(b.error());
          if (*b == 0) break;
          if (++pb.lblock > 35) return malformed("Lblock grew beyond any 32-bit length (B.10.7.1)");
        }
        // Codeword segments of B.10.7.
        const uint32_t last_pass =
            pb.p < band.mb ? 3 * (uint32_t{band.mb} - pb.p) - 2 : std::numeric_limits<uint32_t>::max();
        // Counts the passes this packet adds to the current segment, starting afresh in each
        // packet even if the codeword began in an earlier one. With selective bypass alone, a
        // block's passes split as 0 to 9, 10 to 11, 12, 13 to 14 and so on.
        uint32_t in_segment = 0;
        for (uint32_t k2 = bs.passes; k2 < bs.passes + n; ++k2) {
          ++in_segment;
          const bool by_style = code_block_style::segment_ends_after(style, k2);
          const bool last = k2 + 1 == bs.passes + n;
          if (!by_style && !last) continue;
          // The length field has Lblock bits plus the floor of log2 of the passes covered. With
          // Lblock 3 and 6 passes, that is 3 + 2 = 5 bits.
          const uint32_t width = pb.lblock + static_cast<uint32_t>(std::bit_width(in_segment) - 1);
          if (width > 32) return malformed("codeword segment length exceeds 32 bits (B-19)");
          auto len = bits.bits(width);
          if (!len) return std::unexpected(len.error());
          // The block's final pass also ends its codeword, whatever the style. With Mb 8 and p 3
          // there are 3 * 5 - 2 = 13 passes, so the segment that ends with the thirteenth counts
          // as terminated.
          pending_segments_.push_back({*len, in_segment, by_style || (pb.p < band.mb && k2 + 1 == last_pass)});
          in_segment = 0;
        }
        pb.segment_count = pending_segments_.size() - pb.first_segment;
        pending_.push_back(pb);
      }
    }
  }
  return {};
}

// Makes every check before changing any block state or output, so a failing packet leaves no
// partial segments behind. Segment bytes follow each other in the order the header listed them,
// which is why the offset simply runs on through the pending list.
JpxResult<void> Tier2::commit(const Slot& slot) {
  uint64_t sum = 0;
  for (const PendingSegment& s : pending_segments_) {
    if (s.length > kMaxU64 - sum) return malformed("packet body length overflows");
    sum += s.length;
  }
  if (sum > kMaxU64 - body_pos_) return malformed("packet body length overflows");
  if (body_pos_ + sum > ctx_.body.size()) return malformed("packet body overruns the tile bit stream (B.9/B.11)");
  const uint64_t records = segment_records_ + pending_segments_.size();
  const uint64_t bytes = sat_mul(records, 24);
  if (bytes > limits_.max_decoded_bytes)
    return std::unexpected(JpxError::limit("max_decoded_bytes", bytes, limits_.max_decoded_bytes));
  // The count is for the whole tile, so the limit applies to all segment records together and not
  // to each packet.
  segment_records_ = records;
  uint64_t offset = body_pos_;
  for (const PendingBlock& pb : pending_) {
    BlockParseState& bs = bands_[slot.component][pb.band].blocks[pb.block];
    CodeBlockInput& in = out_.components[slot.component].bands[pb.band].blocks[pb.block];
    if (pb.first) {
      in.p = pb.p;
      bs.p = pb.p;
      bs.included = true;
    }
    bs.lblock = pb.lblock;
    bs.passes += pb.new_passes;
    for (size_t i = 0; i < pb.segment_count; ++i) {
      const PendingSegment& seg = pending_segments_[pb.first_segment + i];
      in.segments.push_back({offset, seg.length, seg.passes, seg.terminated});
      offset += seg.length;
    }
  }
  body_pos_ = static_cast<size_t>(offset);
  // With headers in the body, the next header starts where this packet's data ends.
  if (!ctx_.packed_headers) header_pos_ = body_pos_;
  ++out_.packets;
  return {};
}

// Reads one packet in its order in the stream: optional SOP, header, optional EPH, then the body
// through commit(). The SOP is looked for in the body even when headers are packed, while the EPH
// follows the header in whichever source holds it.
JpxResult<void> Tier2::packet(const Slot& s, uint32_t layer) {
  pending_.clear();
  pending_segments_.clear();
  const ByteSpan body = ctx_.body;
  // An absent SOP is accepted, as the marker is allowed but not required before each packet.
  if (ctx_.sop && body.size() - body_pos_ >= 6 && body[body_pos_] == 0xFF && body[body_pos_ + 1] == 0x91) {
    const uint32_t lsop = uint32_t{body[body_pos_ + 2]} << 8 | body[body_pos_ + 3];
    if (lsop != 4) return malformed("SOP marker segment with Lsop != 4 (A.8.1)");
    const uint32_t nsop = uint32_t{body[body_pos_ + 4]} << 8 | body[body_pos_ + 5];
    // Nsop has 16 bits, so the counter is masked: after 65535 the expected number is 0. A mismatch
    // adopts the number found, and only the first one is reported.
    if (nsop != (sop_counter_ & 0xFFFF)) {
      if (!sop_noted_)
        out_.warnings.push_back(JpxWarning::note(cat("SOP sequence number ", nsop, " where ", sop_counter_ & 0xFFFF,
                                                     " was expected; resynchronizing (A.8.1)")));
      sop_noted_ = true;
      sop_counter_ = nsop;
    }
    body_pos_ += 6;
    if (!ctx_.packed_headers) header_pos_ = body_pos_;
  }
  ++sop_counter_;
  HeaderBitReader bits(header_src_, header_pos_);
  if (auto h = read_header(s, layer, bits); !h) return h;
  // A header is padded to a whole byte, so the EPH test and the body position must wait for the
  // alignment.
  bits.align();
  size_t pos = bits.pos();
  if (ctx_.eph) {
    if (header_src_.size() - pos >= 2 && header_src_[pos] == 0xFF && header_src_[pos + 1] == 0x92) {
      pos += 2;
    } else if (!eph_noted_) {
      out_.warnings.push_back(JpxWarning::note("EPH marker signalled but missing after a packet header (A.8.2)"));
      eph_noted_ = true;
    }
  }
  header_pos_ = pos;
  if (!ctx_.packed_headers) body_pos_ = pos;
  return commit(s);
}

// Walks one progression volume; ce, re and lye are exclusive bounds. Slots are listed in the
// order's sequence, and walk() then decides how layers interleave with them. The opening charge
// makes even an empty volume cost something, so a long list of them still uses up the budget.
JpxResult<void> Tier2::walk_volume(uint16_t cs, uint16_t ce, uint8_t rs, uint8_t re, uint16_t lye, uint8_t order) {
  if (auto c = charge(2); !c) return c;
  slots_.clear();
  auto levels_of = [&](uint16_t c) { return ctx_.components[c].resolutions.size(); };
  auto add_precincts = [&](uint16_t c, uint8_t r) -> JpxResult<void> {
    const ResolutionGeometry& res = ctx_.components[c].resolutions[r];
    const uint64_t count = uint64_t{res.precincts_across} * res.precincts_down;
    for (uint64_t p = 0; p < count; ++p) {
      if (auto ch = charge(1); !ch) return ch;
      slots_.push_back({c, r, static_cast<uint32_t>(p)});
    }
    return {};
  };
  // Walks groups of consecutive slots, each group with its layers outermost.
  auto walk = [&](size_t first, size_t end) -> JpxResult<void> {
    for (uint32_t l = 0; l < lye; ++l) {
      for (size_t i = first; i < end; ++i) {
        if (auto ch = charge(1); !ch) return ch;
        const Slot& s = slots_[i];
        uint32_t& next = next_layer(s);
        // Skips layers an earlier volume has read, and precincts whose previous layer is still
        // missing. If one volume stopped at lye 2 and the next has lye 5, layers 0 and 1 pass
        // without reading and packets resume at layer 2.
        if (next != l) continue;
        if (auto p = packet(s, l); !p)
          return soften(p.error(), cat("packet (layer ", l, ", component ", s.component, ", resolution ",
                                       unsigned{s.resolution}, ", precinct ", s.precinct, ")"));
        next = l + 1;
      }
      if (stopped_) return {};
    }
    return {};
  };
  // Orders 0 and 1 list the same slots by resolution, component and precinct. Order 0 walks them
  // as one group, so layers are outermost; order 1 walks each resolution by itself, so layers run
  // inside it.
  if (order == 0 || order == 1) {
    for (unsigned r = rs; r < re; ++r) {
      const size_t group_start = slots_.size();
      for (uint16_t c = cs; c < ce; ++c) {
        if (r >= levels_of(c)) continue;
        if (auto a = add_precincts(c, static_cast<uint8_t>(r)); !a) return a;
      }
      if (order == 1) {
        if (auto w = walk(group_start, slots_.size()); !w || stopped_) return w;
        slots_.clear();
      }
    }
    if (order == 0) return walk(0, slots_.size());
    return {};
  }
  // Position-driven orders (B.12.1.3 to B.12.1.5): one group per precinct, sorted by key.
  struct Keyed {
    uint64_t a;
    unsigned __int128 y, x;
    uint64_t b;
    Slot slot;
  };
  std::vector<Keyed> keyed;
  for (uint16_t c = cs; c < ce; ++c) {
    const ComponentContext& cc = ctx_.components[c];
    for (unsigned r = rs; r < re && r < levels_of(c); ++r) {
      const ResolutionGeometry& res = cc.resolutions[r];
      // Scales precinct indexes to the reference grid, where components with different subsampling
      // can be compared. With yrsiz 1, 5 levels, r 3 and ppy 7 the shift is 2 + 7 = 9, so precinct
      // row 1 of a resolution starting at 0 lies at y = 512. With 32 levels and exponent 15 the
      // shift reaches 47, hence the 128-bit type.
      const unsigned shift_x = cc.levels - r + res.ppx, shift_y = cc.levels - r + res.ppy;
      for (uint32_t py = 0; py < res.precincts_down; ++py) {
        for (uint32_t px = 0; px < res.precincts_across; ++px) {
          if (auto ch = charge(1); !ch) return ch;
          unsigned __int128 y = (unsigned __int128)cc.yrsiz * ((res.rect.y0 >> res.ppy) + uint64_t{py}) << shift_y;
          // A first row cut by the tile edge would get a position above the tile, so it takes the
          // tile's own edge instead; the first column is handled likewise.
          if (py == 0 && (res.rect.y0 & ((uint64_t{1} << res.ppy) - 1)) != 0) y = ctx_.tile.y0;
          unsigned __int128 x = (unsigned __int128)cc.xrsiz * ((res.rect.x0 >> res.ppx) + uint64_t{px}) << shift_x;
          if (px == 0 && (res.rect.x0 & ((uint64_t{1} << res.ppx) - 1)) != 0) x = ctx_.tile.x0;
          Keyed k{0, y, x, 0, {c, static_cast<uint8_t>(r), py * res.precincts_across + px}};
          // The keys a, y, x, b spell out the order: resolution, position, component for 2;
          // position, component, resolution for 3; component, position, resolution otherwise. The
          // factor 256 keeps any 8-bit resolution from spilling into the component.
          if (order == 2) k.a = r, k.b = c;
          else if (order == 3) k.b = 256 * uint64_t{c} + r;
          else k.a = c, k.b = r;
          keyed.push_back(k);
        }
      }
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& l, const Keyed& r) {
    if (l.a != r.a) return l.a < r.a;
    if (l.y != r.y) return l.y < r.y;
    if (l.x != r.x) return l.x < r.x;
    return l.b < r.b;
  });
  slots_.reserve(keyed.size());
  for (const Keyed& k : keyed) slots_.push_back(k.slot);
  // Groups of one slot put the layers innermost: all layers of a precinct are read before the next
  // precinct starts.
  for (size_t i = 0; i < slots_.size(); ++i)
    if (auto w = walk(i, i + 1); !w || stopped_) return w;
  return {};
}

JpxResult<TilePackets> Tier2::run() {
  set_up();
  const uint16_t nc = static_cast<uint16_t>(ctx_.components.size());
  size_t max_levels = 0;
  for (const ComponentContext& c : ctx_.components) max_levels = std::max(max_levels, c.resolutions.size());
  // Clamps the bounds to what the tile has, since POC values may reach past its components,
  // resolutions or layers. max_levels is the largest resolution count; walk_volume() passes over
  // components that have fewer.
  auto as_volume = [&](uint16_t cs, uint16_t ce, unsigned rs, unsigned re, uint16_t lye, uint8_t order) {
    return walk_volume(cs, std::min(ce, nc), static_cast<uint8_t>(std::min<unsigned>(rs, 255)),
                       static_cast<uint8_t>(std::min<size_t>(re, max_levels)), std::min(lye, ctx_.layers), order);
  };
  auto fail_or_stop = [&](const JpxError& e) { return soften(e, "packet progression"); };
  if (ctx_.poc.empty()) {
    if (auto v = as_volume(0, nc, 0, max_levels, ctx_.layers, ctx_.progression); !v) {
      if (auto s = fail_or_stop(v.error()); !s) return std::unexpected(s.error());
    }
  } else {
    for (const PocSegment& seg : ctx_.poc) {
      if (auto v = as_volume(seg.cspoc, seg.cepoc, seg.rspoc, seg.repoc, seg.lyepoc, seg.ppoc); !v) {
        if (auto s = fail_or_stop(v.error()); !s) return std::unexpected(s.error());
      }
      if (stopped_) break;
    }
  }
  // Leftover bytes are noted only after a full walk; a stopped tile already has its loss warning.
  if (!stopped_ && body_pos_ < ctx_.body.size())
    out_.warnings.push_back(JpxWarning::note(cat(ctx_.body.size() - body_pos_,
                                                 " tile-body byte(s) after the last expected packet left unread "
                                                 "(the progression description ends early; A.6.6/B.12)")));
  out_.header_pos = header_pos_;
  out_.body_pos = body_pos_;
  return std::move(out_);
}


// Set continuation when packets of this tile were already delivered elsewhere, as an error in the
// very first packet here then becomes a warning instead of failing the call. Segment offsets in
// the result count from the start of ctx.body.
JpxResult<TilePackets> decode_tile_packets(const TileDecodeContext& ctx, const Limits& limits, bool continuation) {
  return Tier2(ctx, limits, continuation).run();
}

}  // namespace quorvel::jpx
